#pragma once
// Replacing a file's contents as a whole: the text goes to a temporary file
// in the target's directory, which is synced to disk and renamed over the
// target, so neither a failed write nor a killed process nor a crash destroys
// the previous file. A path that names no regular file (a device, a pipe, a
// dangling symbolic link) is written in place.

#include <functional>
#include <string>

#include "model/file/output.hpp"

// Puts the whole text into an open file through write_output; throws WriteFailed.
using TextWriter = std::function<void(FileOutput& out)>;

// Writes the text to `path`. Panics (OS error) when the file cannot be
// created or replaced; a later write error removes the temporary file, warns
// on standard error and returns false, leaving the previous file.
bool replace_file(const std::string& path, const TextWriter& write_text);

// Panics as replace_file would when `path` cannot be created or replaced;
// leaves nothing behind either way.
void check_replaceable(const std::string& path);
