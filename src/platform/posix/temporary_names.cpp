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

// Bits for the random part of a name, from the kernel's randomness for each name: others cannot
// guess the names; the exclusive creation, not the name, keeps two files apart.
std::uint64_t next_name_bits() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    // Without the kernel's randomness (very early at boot) any value that differs from the last
    // one will do.
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^
           (static_cast<std::uint64_t>(getpid()) << 40U) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15U);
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
