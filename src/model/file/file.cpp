// Saving and loading model files: the text of text.hpp, written through
// replace_file, and read back from the whole file in memory.

#include "model/file/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "model/file/replace.hpp"
#include "model/file/text.hpp"
#include "panic.hpp"
#include "pool/thread_pool.hpp"
#include "system/io.hpp"
#include "system/limits.hpp"

namespace {

template <class Model>
bool save(const Model& model, const std::string& path, std::span<const StoredArrays> stored,
          const InterruptCheck& on_interrupt) {
    auto write_text = [&](FileOutput& out) {
        JsonSink sink;
        sink.format_threads = pool_thread_count();
        sink.flush = [&out](const char* bytes, size_t n) { write_output(out, bytes, n); };
        write_model_json(sink, model, stored);
    };
    return replace_file(path, write_text, on_interrupt);
}

struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
};

struct FileBytes {
    std::unique_ptr<char, FreeBytes> data;
    size_t size = 0;
};

[[noreturn]] void fail_read(const std::string& path, int error) {
    throw Panic("cannot read model file " + path + ": " + os_error(error));
}

// Grows (or first allocates) the buffer; a size beyond this machine's memory
// is bad_alloc before it reaches an allocator that might end the process.
void reserve_bytes(FileBytes& bytes, size_t capacity) {
    if (capacity > memory_ceiling_bytes()) throw std::bad_alloc();
    char* grown = static_cast<char*>(std::realloc(bytes.data.get(), capacity));
    if (grown == nullptr) throw std::bad_alloc();
    bytes.data.release();
    bytes.data.reset(grown);
}

// Whether bytes[from, n) still allow a model text: its first byte after
// whitespace must open an object or an array. `from` moves past the whitespace.
bool may_be_model_text(const char* bytes, size_t& from, size_t n) {
    while (from < n && (bytes[from] == ' ' || bytes[from] == '\t' || bytes[from] == '\n' ||
                        bytes[from] == '\r'))
        ++from;
    return from == n || bytes[from] == '{' || bytes[from] == '[';
}

// The whole file in one buffer, read in blocks of up to 1 GiB; the buffer
// is sized from the file's length so a regular file is read without copying.
// A stream (a pipe, a device) that cannot hold a model text is read no
// further: /dev/zero would never end, and the parser reports the same fault
// from the bytes already read.
FileBytes read_file(const std::string& path, const InterruptCheck& on_interrupt) {
    refuse_nul(path);
    int fd = open_file(path, O_RDONLY | O_CLOEXEC, 0, on_interrupt);
    if (fd < 0) fail_read(path, errno);
    FileBytes bytes;
    try {
        struct stat st;
        size_t capacity = size_t(1) << 16;
        bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular) capacity = size_t(st.st_size) + 1;
        reserve_bytes(bytes, capacity);
        size_t checked = 0;
        for (;;) {
            if (bytes.size == capacity) {
                capacity *= 2;
                reserve_bytes(bytes, capacity);
            }
            ssize_t n = ::read(fd, bytes.data.get() + bytes.size,
                               std::min(capacity - bytes.size, size_t(1) << 30));
            if (n < 0) {
                if (errno != EINTR) fail_read(path, errno);
                if (on_interrupt) on_interrupt();
                continue;
            }
            if (n == 0) break;
            bytes.size += size_t(n);
            if (!regular && !may_be_model_text(bytes.data.get(), checked, bytes.size)) break;
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return bytes;
}

template <class Model>
Model load(const std::string& path, Model (*parse)(std::string_view), const InterruptCheck& on_interrupt) {
    FileBytes bytes = read_file(path, on_interrupt);
    try {
        return parse(std::string_view(bytes.data.get(), bytes.size));
    } catch (const Panic& e) {
        throw Panic("cannot load model file " + path + ": " + e.what());
    }
}
}  // namespace

void check_model_file_creatable(const std::string& path, const InterruptCheck& on_interrupt) {
    check_replaceable(path, on_interrupt);
}

void warn_save_failed(const char* message) noexcept {
    char line[4096];
    int n = std::snprintf(line, sizeof line, "brenik: warning: %s\n", message);
    write_stderr(std::string_view(line, std::min(size_t(n), sizeof line - 1)));
}

bool save_model_file(const LinearModel& model, const std::string& path, std::span<const StoredArrays> stored,
                     const InterruptCheck& on_interrupt) {
    return save(model, path, stored, on_interrupt);
}
bool save_model_file(const CategoricalModel& model, const std::string& path,
                     std::span<const StoredArrays> stored, const InterruptCheck& on_interrupt) {
    return save(model, path, stored, on_interrupt);
}

LinearModel load_linear_model_file(const std::string& path, const InterruptCheck& on_interrupt) {
    return load(path, parse_linear_model, on_interrupt);
}

CategoricalModel load_categorical_model_file(const std::string& path, const InterruptCheck& on_interrupt) {
    return load(path, parse_categorical_model, on_interrupt);
}
