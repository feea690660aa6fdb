#pragma once
// Opening, locking and writing files: the one loop that gets all bytes out,
// and calls that a signal may interrupt while they wait.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Called when a signal interrupts a call that waits (an open of a pipe
// without a reader, a write to a full one, a lock held by another process);
// it may throw to end the call instead (Ctrl-C), else the call is retried.
using InterruptCheck = std::function<void()>;

// open(2) that waits through signals, asking on_interrupt at each one;
// the descriptor, or -1 with errno set.
int open_file(const std::string& path, int flags, mode_t mode, const InterruptCheck& on_interrupt);

// Takes an exclusive flock(2) on the open file, waiting while another open
// file holds one; 0, or the errno of the failure.
int lock_file(int fd, const InterruptCheck& on_interrupt);

// Writes bytes [0, n) to fd, continuing after partial writes and through
// signals (see InterruptCheck; a write that a signal cuts short asks too).
// Returns 0 once every byte is written, else the errno of the write that
// failed (EIO for one that took nothing without an error); *written, when
// given, counts the bytes that went out.
int write_all(int fd, const char* bytes, size_t n, const InterruptCheck& on_interrupt = nullptr,
              size_t* written = nullptr);

// One line on standard error, in one write where possible so that it does not
// interleave with other lines; a failing standard error is not worth a second
// failure.
void write_stderr(std::string_view text) noexcept;

// Flushes the file's data (and what is needed to read it back) to the disk,
// retrying when a signal interrupts; 0 or the errno of the failure.
int sync_file_data(int fd);

// Turns writes around the page cache on or off for an open file; false when
// the file system refuses.
bool set_direct_io(int fd, bool on);

// Asks the kernel to start writing [from, from + length) of the file back to
// disk now, without waiting; errors show up at the next sync_file_data.
void start_writeback(int fd, uint64_t from, uint64_t length);

// "No such file or directory (os error 2)"
std::string os_error(int error);

// Panics when a path holds a NUL byte, which no system call can take.
void refuse_nul(const std::string& path);
