#include "platform/posix/temporary_names.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vok::platform {

namespace {

constexpr std::string_view temporary_suffix = ".vok-tmp";
constexpr std::size_t random_length = 6;

// Bits for the random part of a name: a seed from the kernel's randomness, taken once, runs
// through a mixer with a counter (one getrandom call per process, not per file). Others cannot
// guess the names; the exclusive creation, not the name, keeps two files apart.
std::uint64_t next_name_bits() {
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
        if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
            // Without the kernel's randomness (very early at boot) any varying value will do.
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            value = static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^
                    (static_cast<std::uint64_t>(getpid()) << 40U);
        }
        return value;
    }();
    static std::atomic<std::uint64_t> counter{0};
    // splitmix64
    std::uint64_t z = seed + (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15U;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31U);
}

}  // namespace

std::string temporary_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    constexpr std::size_t name_room = NAME_MAX - 2 - random_length - temporary_suffix.size();
    const std::string_view name = std::string_view(path).substr(name_start, name_room);

    std::uint64_t mixed = next_name_bits();
    std::array<std::uint8_t, random_length> random{};
    for (std::uint8_t& byte : random) {
        byte = static_cast<std::uint8_t>(mixed);
        mixed >>= 8U;
    }
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string result = path.substr(0, name_start);
    result += '.';
    result += name;
    result += '.';
    for (const std::uint8_t byte : random) result += letters[byte % letters.size()];
    result += temporary_suffix;
    return result;
}

}  // namespace vok::platform
