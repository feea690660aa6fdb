#pragma once
// Replacing a file's contents as a whole. Where the directory allows it, the
// text goes to a temporary file in the target's directory, which is synced
// to disk and renamed over the target, so neither a failed write nor a killed
// process nor a crash destroys the previous file. Elsewhere (see save_target)
// the file is truncated, written and synced in place.

#include <functional>
#include <string>

#include "model/file/output.hpp"
#include "system/io.hpp"

// Puts the whole text into an open file through write_output; throws WriteFailed.
using TextWriter = std::function<void(FileOutput& out)>;

// Writes the text to `path`. Panics (OS error) when the target cannot be
// written at all (see save_target) or cannot be opened in place. Any other
// failure (creating, writing, syncing or renaming the temporary file: a full
// disk, no inodes left, no descriptors left) warns on standard error and
// returns false; a temporary file is removed, the previous file stays.
// Signals that interrupt a wait (opening a pipe, writing to one, another
// save's lock) go to on_interrupt, which may throw to end the save.
bool replace_file(const std::string& path, const TextWriter& write_text,
                  const InterruptCheck& on_interrupt = nullptr);

// Panics as replace_file would when `path` cannot be written, trying the way
// that saves will take: creating the temporary file, or opening the file for
// writing without truncating it. Leaves everything as it was.
void check_replaceable(const std::string& path, const InterruptCheck& on_interrupt = nullptr);
