#include "platform/windows/clock.h"

#include <windows.h>

#include <cstdint>

namespace vok::platform {

double WindowsClock::now_seconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // 100 ns steps since 1601; the Unix epoch is 11644473600 s later.
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32U) | now.dwLowDateTime;
    const std::uint64_t milliseconds = ticks / 10'000 - std::uint64_t{11'644'473'600'000};
    // Whole seconds and whole milliseconds, as on POSIX.
    const std::uint64_t seconds = milliseconds / 1000;
    const std::uint64_t millisecond = milliseconds % 1000;
    return static_cast<double>(seconds) + static_cast<double>(millisecond) / 1000.0;
}

}  // namespace vok::platform
