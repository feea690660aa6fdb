#include "system/io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "panic.hpp"

// Python installs its signal handlers without SA_RESTART, so any handled
// signal ends a waiting call with EINTR.

int open_file(const std::string& path, int flags, mode_t mode, const InterruptCheck& on_interrupt) {
    for (;;) {
        int fd = ::open(path.c_str(), flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
        if (on_interrupt) on_interrupt();
    }
}

int lock_file(int fd, const InterruptCheck& on_interrupt) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return errno;
        if (on_interrupt) on_interrupt();
    }
    return 0;
}

int write_all(int fd, const char* bytes, size_t n, const InterruptCheck& on_interrupt, size_t* written) {
    size_t done = 0;
    int error = 0;
    while (done < n) {
        size_t request = std::min(n - done, size_t(1) << 30);
        ssize_t step = ::write(fd, bytes + done, request);
        if (step < 0 && errno == EINTR) {
            if (on_interrupt) on_interrupt();
            continue;
        }
        if (step <= 0) {
            error = step < 0 ? errno : EIO;
            break;
        }
        done += size_t(step);
        // A signal that comes once some bytes are written cuts the write
        // short instead of failing it.
        if (size_t(step) < request && on_interrupt) on_interrupt();
    }
    if (written != nullptr) *written = done;
    return error;
}

void write_stderr(std::string_view text) noexcept { write_all(STDERR_FILENO, text.data(), text.size()); }

#if defined(__APPLE__)
// fsync leaves the bytes in the drive's cache there; F_FULLFSYNC empties it,
// where the file system supports it.
int sync_file_data(int fd) {
    if (::fcntl(fd, F_FULLFSYNC) != -1) return 0;
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

bool set_direct_io(int fd, bool on) { return ::fcntl(fd, F_NOCACHE, on ? 1 : 0) != -1; }

void start_writeback(int, uint64_t, uint64_t) {}  // only a request; the sync writes all
#else
int sync_file_data(int fd) {
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

bool set_direct_io(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

void start_writeback(int fd, uint64_t from, uint64_t length) {
    ::sync_file_range(fd, off64_t(from), off64_t(length), SYNC_FILE_RANGE_WRITE);
}
#endif

std::string os_error(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

void refuse_nul(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        throw Panic("file name contained an unexpected NUL byte: " + path.substr(0, path.find('\0')));
}
