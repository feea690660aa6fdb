#include "model/file/target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "panic.hpp"
#include "system/io.hpp"
#include "system/paths.hpp"

namespace {

constexpr int max_link_hops = 40;  // as many as the kernel follows

// Where the symbolic link `link` leads: a relative text starts from the
// link's own directory.
std::string link_destination(const std::string& link, const std::string& path) {
    std::string text(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) fail_create(path, errno);
        if (size_t(n) < text.size()) {
            text.resize(size_t(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    if (!text.empty() && text[0] == '/') return text;
    return directory_of(link) + "/" + text;
}

// A file that is there: written in place when it lies in /proc
// (only_in_place) or is no regular file, else replaced where this process
// may rename another file over it.
SaveTarget existing_target(const std::string& path, const std::string& file, const struct stat& st,
                           bool only_in_place) {
    if (S_ISDIR(st.st_mode)) fail_create(path, EISDIR);
    if (S_ISSOCK(st.st_mode)) fail_create(path, ENXIO);  // as opening one fails
    SaveTarget target{file};
    target.exists = true;
    target.regular = S_ISREG(st.st_mode);
    target.mode = st.st_mode & 07777;
    target.uid = st.st_uid;
    target.gid = st.st_gid;
    if (only_in_place || !target.regular) {
        target.in_place = true;
        return target;
    }
    // Opening a read-only file for writing would fail; so does replacing it.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) fail_create(path, errno);
    target.in_place = !may_rename_over(directory_of(file), st) || is_mount_point(file);
    return target;
}

}  // namespace

[[noreturn]] void fail_create(const std::string& path, int error) {
    throw Panic("cannot create model file " + path + ": " + os_error(error));
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

SaveTarget save_target(const std::string& path) {
    refuse_nul(path);
    if (path.empty()) fail_create(path, ENOENT);
    std::string file = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (on_process_file_system(directory_of(file))) {
            if (::stat(file.c_str(), &st) != 0) fail_create(path, errno);  // what the descriptor names
            return existing_target(path, file, st, true);
        }
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno != ENOENT) fail_create(path, errno);
            // A new file: its directory must take it, as creating it in place would need.
            if (::faccessat(AT_FDCWD, directory_of(file).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
                fail_create(path, errno);
            return SaveTarget{file};
        }
        if (!S_ISLNK(st.st_mode)) return existing_target(path, file, st, false);
        if (hops == max_link_hops) fail_create(path, ELOOP);
        file = link_destination(file, path);
    }
}
