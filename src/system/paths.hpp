#pragma once
// What a path names, and whether this process may replace it by a rename.

#include <sys/stat.h>

#include <string>

// Whether `dir` lies on the file system of process views (procfs): its files
// are windows on the kernel, and its links (/proc/self/fd/N, where /dev/fd
// and /dev/stdout lead) name open descriptors rather than files. Nothing
// there can be renamed over.
bool on_process_file_system(const std::string& dir);

// Whether the file at `path` is a mount point of its own (a single file
// bound into a container): it cannot be renamed over either.
bool is_mount_point(const std::string& path);

// Whether this process may rename another file over `file`, an entry of
// `dir`: the directory must be writable and searchable, and when it is sticky
// (/tmp) the process must own the file or the directory, or override file
// ownership (CAP_FOWNER).
bool may_rename_over(const std::string& dir, const struct stat& file);
