/*
 * Fills a buffer from the operating system's random source, with getrandom on Linux and getentropy
 * elsewhere. It loops until every byte is in, and panics with the call's name and error text when
 * the call fails.
 */
#include "system/entropy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "panic.hpp"

namespace {

#if defined(__linux__)
constexpr const char* os_random_call = "getrandom";
ssize_t os_random(unsigned char* bytes, size_t size) { return getrandom(bytes, size, 0); }
#else
// getentropy fills at most 256 bytes a call, all of them or none.
constexpr const char* os_random_call = "getentropy";
ssize_t os_random(unsigned char* bytes, size_t size) {
    // The cap lets a longer buffer be filled over several calls of fill_from_os's loop.
    size = std::min<size_t>(size, 256);
    return getentropy(bytes, size) == 0 ? ssize_t(size) : -1;
}
#endif

}  // namespace

void fill_from_os(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = os_random(bytes, size);
        if (got < 0) {
            // A signal that interrupts the call is retried rather than reported.
            if (errno == EINTR) continue;
            throw Panic(std::string("could not seed the random generator: ") + os_random_call + " failed: " +
                        std::strerror(errno));
        }
        bytes += got;
        size -= size_t(got);
    }
}
