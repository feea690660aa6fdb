#pragma once
// The model's JSON file: written during training, read by the load functions.

#include <string>

#include "model/categorical.hpp"
#include "model/file/text.hpp"
#include "model/linear.hpp"
#include "system/io.hpp"

// Writes the whole model to `path` through a temporary file in the same
// directory, synced to disk and renamed over the target, so neither a failed
// write nor a killed process nor a crash destroys the previous file; a file
// whose directory allows no rename is written in place (see replace_file).
// Panics (OS error) when the file cannot be written at all; any later
// failure warns on stderr and returns false. Signals that interrupt a
// blocked open or write go to on_interrupt, which may throw.
// With `stored` (one per layer, see StoredArrays) the layers' stored arrays
// are taken from there.
bool save_model_file(const LinearModel& model, const std::string& path, std::span<const StoredArrays> stored = {},
                     const InterruptCheck& on_interrupt = nullptr);
bool save_model_file(const CategoricalModel& model, const std::string& path,
                     std::span<const StoredArrays> stored = {}, const InterruptCheck& on_interrupt = nullptr);

// Panics, as save_model_file would, when `path` cannot be written, trying
// the way later saves will take; leaves everything as it was.
void check_model_file_creatable(const std::string& path, const InterruptCheck& on_interrupt = nullptr);

// "brenik: warning: <message>" on standard error, for a save that could not
// be made while the call was already failing.
void warn_save_failed(const char* message) noexcept;

// Panics with the OS error, or with the reader's description and line:column.
// Signals that interrupt a blocked open or read (a pipe) go to on_interrupt.
LinearModel load_linear_model_file(const std::string& path, const InterruptCheck& on_interrupt = nullptr);
CategoricalModel load_categorical_model_file(const std::string& path,
                                             const InterruptCheck& on_interrupt = nullptr);
