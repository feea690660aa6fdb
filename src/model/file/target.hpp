#pragma once
// Which file a save writes, and how: replaced through a temporary file
// renamed over it where its directory allows that, else written in place.

#include <sys/types.h>

#include <string>

struct SaveTarget {
    std::string path;       // the file itself: symbolic links followed (the last may dangle)
    bool in_place = false;  // truncated and written where it is
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;  // permissions, owner and group of an existing file
    uid_t uid = 0;
    gid_t gid = 0;
};

// Where and how a save to `path` writes. A file is replaced when this process
// may rename another over it; it is written in place when only the file
// itself is writable (a read-only directory, a sticky one owned by another
// user, a file mounted on its own), when it is no regular file (a device, a
// pipe), and when the path leads through /proc (/dev/stdout, /dev/fd/N name
// open descriptors, not files). A path that names nothing yet is a new file
// in the directory where its links lead.
// Panics, as opening the path for writing would, when it names a directory or
// a socket, a file that may not be written, a new file in a directory that
// may not be written, or cannot be looked up. What fails after this is the
// temporary file's failure alone.
SaveTarget save_target(const std::string& path);

[[noreturn]] void fail_create(const std::string& path, int error);

// "dir/name" -> "dir", "name" -> ".", "/name" -> "/"
std::string directory_of(const std::string& path);
