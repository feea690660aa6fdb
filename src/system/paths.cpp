/*
 * Decides whether a path can be replaced by renaming another file over it: procfs entries and
 * single-file mount points never can, and otherwise the directory's write and search access and
 * its sticky bit decide. Off Linux the procfs and mount checks answer false, and only root
 * overrides file ownership.
 */
#include "system/paths.hpp"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#endif

namespace {

bool overrides_file_ownership() {
#if defined(__linux__)
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_FOWNER's bit sits in word CAP_FOWNER / 32 of the version-3 capability sets; only the
    // effective set counts, and a failed capget counts as no override.
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
#else
    return ::geteuid() == 0;  // no capabilities (macOS): root alone
#endif
}

}  // namespace

bool on_process_file_system(const std::string& dir) {
#if defined(__linux__)
    struct statfs fs;
    return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)dir;
    return false;  // no procfs (macOS)
#endif
}

bool is_mount_point(const std::string& path) {
#if defined(__linux__)
    struct statx st;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &st) != 0) return false;
    // The mount-root bit counts only where stx_attributes_mask says the kernel reported it, so a
    // kernel that does not report it gives false.
    return (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)path;
    return false;  // no single files mounted on their own (macOS)
#endif
}

bool may_rename_over(const std::string& dir, const struct stat& file) {
    struct stat d;
    // AT_EACCESS checks against the effective IDs, the ones a rename is judged by.
    if (::stat(dir.c_str(), &d) != 0 || ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    if ((d.st_mode & S_ISVTX) == 0) return true;
    uid_t self = ::geteuid();
    return file.st_uid == self || d.st_uid == self || overrides_file_ownership();
}
