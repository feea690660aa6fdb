#include "model/file/replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "model/file/target.hpp"
#include "switches.hpp"

namespace {

void warn_write_failed(const std::string& path, int error, bool previous_kept) {
    std::string line = "brenik: warning: could not write model file " + path + ": " +
                       os_error(error) +
                       (previous_kept ? "; the previous file is unchanged\n" : "\n");
    write_stderr(line);
}

// The temporary name of saves to `target`: "<target>.brenik-tmp", the same
// for every save, so that a save that was killed leaves at most this one file
// and the next save takes it over. A target whose name leaves no room for the
// suffix gets a hidden name made from a hash of its own.
std::string fixed_temp_name(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr std::string_view suffix = ".brenik-tmp";
    if (base.size() + suffix.size() <= NAME_MAX) return target + std::string(suffix);
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : base) hash = (hash ^ c) * 0x100000001b3ull;
    char name[40];
    std::snprintf(name, sizeof name, "/.brenik-%016llx.tmp", (unsigned long long)hash);
    return directory_of(target) + name;
}

bool same_file(int fd, const std::string& name) {
    struct stat open_file, named;
    return ::fstat(fd, &open_file) == 0 && ::stat(name.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Every save holds an exclusive lock on its temporary file until it is done,
// so that a leftover of a killed save (unlocked) is told from a save under
// way in another process (locked), which this one waits for: saves to one
// target take the fixed name by turns, and no other name is ever made.
// Opens and locks `name` (creating it when flags say so); -1 with errno set.
int open_locked(const std::string& name, int flags, const InterruptCheck& on_interrupt) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open_file(name, flags | O_CLOEXEC | O_NOFOLLOW, 0666, on_interrupt);
        if (fd < 0) return -1;
        int error = 0;
        try {
            error = lock_file(fd, on_interrupt);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // While this save waited, the other may have renamed that file over
        // its target; the lock must be on what the name names now.
        if (error == 0 && same_file(fd, name)) return fd;
        ::close(fd);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// Frees `name` of a killed save's leftover, or of a save under way once that
// one has renamed it; 0 or the errno of the failure.
int remove_leftover(const std::string& name, const InterruptCheck& on_interrupt) {
    int fd = open_locked(name, O_RDONLY, on_interrupt);
    if (fd < 0) return errno == ENOENT ? 0 : errno;  // gone already
    int error = ::unlink(name.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    ::close(fd);
    return error;
}

// The file a save writes before it takes the target's place: unnamed
// (O_TMPFILE) where the file system allows, so that a process killed while
// writing leaves nothing behind (it is named only for the instant between its
// link and the rename); else the fixed temporary name.
struct TempFile {
    int fd = -1;
    std::string name;  // empty while unnamed
};

// An unnamed file gets its name through /proc/self/fd.
bool unnamed_files_can_be_linked() {
    static const bool proc_mounted = ::access("/proc/self/fd", X_OK) == 0;
    return proc_mounted && !test_switches.named_temp_files_only;
}

// Creates the temporary file for `target`; -1 in fd with errno set when it
// cannot be created.
TempFile create_temp(const std::string& target, const InterruptCheck& on_interrupt) {
    TempFile temp;
    if (unnamed_files_can_be_linked()) {  // never without /proc, so not on macOS
#if defined(O_TMPFILE)
        temp.fd = open_file(directory_of(target), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666, on_interrupt);
        if (temp.fd >= 0) {
            ::flock(temp.fd, LOCK_EX);  // nobody else can reach it yet
            return temp;
        }
        // A file system without unnamed files (EOPNOTSUPP), or a kernel that
        // opens the directory instead (EISDIR): the named way below.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return temp;
#endif
    }
    temp.name = fixed_temp_name(target);
    temp.fd = open_locked(temp.name, O_WRONLY | O_CREAT, on_interrupt);
    if (temp.fd >= 0 && ::ftruncate(temp.fd, 0) != 0) {  // a leftover's bytes must not survive
        int error = errno;
        ::unlink(temp.name.c_str());
        ::close(temp.fd);
        temp.fd = -1;
        errno = error;
    }
    return temp;
}

// Gives an unnamed temporary file the fixed name, once no other save's file
// holds it; 0 or the errno of the failure.
int name_temp(TempFile& temp, const std::string& target, const InterruptCheck& on_interrupt) {
    std::string proc_path = "/proc/self/fd/" + std::to_string(temp.fd);
    std::string name = fixed_temp_name(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp.name = name;
            return 0;
        }
        if (errno != EEXIST) return errno;
        if (int error = remove_leftover(name, on_interrupt)) return error;
    }
    return EEXIST;
}

void discard_temp(TempFile& temp) {
    if (!temp.name.empty()) ::unlink(temp.name.c_str());
    ::close(temp.fd);
    temp.fd = -1;
}

// The new file keeps the replaced one's permissions, and its owner and group
// where this process may give them (root; a group of its own).
void keep_owner_and_mode(int fd, const SaveTarget& target) {
    if (::fchown(fd, target.uid, target.gid) != 0) (void)::fchown(fd, uid_t(-1), target.gid);
    ::fchmod(fd, target.mode);
}

// After a rename: the directory entry reaches the disk too. Some file
// systems cannot sync a directory (EINVAL); the file itself is synced.
void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the whole text to the open file and syncs a regular one to disk;
// 0, or the errno of the failed write or sync. Anything else the text's
// writer throws (Ctrl-C, a Panic) passes on, the writer thread stopped.
int write_synced(int fd, bool regular, const TextWriter& write_text, const InterruptCheck& on_interrupt) {
    {
        FileOutput out;
        out.fd = fd;
        out.regular = regular;
        out.on_interrupt = on_interrupt;
        try {
            write_text(out);
            finish_output(out);
        } catch (const WriteFailed& failed) {
            return failed.error;
        }
    }
    if (!regular) return 0;
    int error = sync_file_data(fd);
    return error == EINVAL ? 0 : error;  // a file that cannot be synced (in /proc)
}

// Truncates the file and writes it where it is: no temporary file, so a
// failure or a kill part-way leaves it incomplete until the next save.
bool write_in_place(const SaveTarget& target, const std::string& path, const TextWriter& write_text,
                    const InterruptCheck& on_interrupt) {
    int fd = open_file(target.path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0, on_interrupt);
    if (fd < 0) fail_create(path, errno);
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int error = 0;
    try {
        error = write_synced(fd, regular, write_text, on_interrupt);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 && errno != EINTR && error == 0) error = errno;
    if (error == 0) return true;
    warn_write_failed(path, error, false);
    return false;
}

}  // namespace

// Temporary file, text, fdatasync, name, rename over the target, directory
// sync: at every moment the target is the previous file or the new one,
// whole, also on disk after a crash.
bool replace_file(const std::string& path, const TextWriter& write_text, const InterruptCheck& on_interrupt) {
    SaveTarget target = save_target(path);
    if (target.in_place) return write_in_place(target, path, write_text, on_interrupt);
    TempFile temp = create_temp(target.path, on_interrupt);
    int error = temp.fd < 0 ? errno : 0;
    if (error == 0) {
        if (target.exists) keep_owner_and_mode(temp.fd, target);
        try {
            error = write_synced(temp.fd, true, write_text, on_interrupt);
            if (error == 0 && temp.name.empty()) error = name_temp(temp, target.path, on_interrupt);
        } catch (...) {
            discard_temp(temp);
            throw;
        }
        if (error == 0 && ::rename(temp.name.c_str(), target.path.c_str()) != 0) {
            error = errno;
            // A rule that save_target could not foresee (a security module,
            // a user namespace) refuses the rename: the file itself may
            // still take the text.
            if (target.exists && (error == EPERM || error == EACCES || error == EBUSY)) {
                discard_temp(temp);
                return write_in_place(target, path, write_text, on_interrupt);
            }
        }
    }
    if (error != 0) {
        if (temp.fd >= 0) discard_temp(temp);
        warn_write_failed(path, error, target.exists);
        return false;
    }
    sync_directory(directory_of(target.path));
    ::close(temp.fd);  // releases the lock
    return true;
}

void check_replaceable(const std::string& path, const InterruptCheck& on_interrupt) {
    SaveTarget target = save_target(path);
    if (!target.in_place) {
        TempFile temp = create_temp(target.path, on_interrupt);
        if (temp.fd < 0) fail_create(path, errno);
        discard_temp(temp);
    } else if (target.regular) {
        int fd = open_file(target.path, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0, on_interrupt);
        if (fd < 0) fail_create(path, errno);
        ::close(fd);
    } else if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
        // A pipe is not opened: that would wait for its reader, and hand it an empty file.
        fail_create(path, errno);
    }
}
