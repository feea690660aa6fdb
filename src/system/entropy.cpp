#include "system/entropy.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "panic.hpp"

void fill_from_os(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Panic(std::string("could not seed the random generator: getrandom failed: ") +
                        std::strerror(errno));
        }
        bytes += got;
        size -= size_t(got);
    }
}
