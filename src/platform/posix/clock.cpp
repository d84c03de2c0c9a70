#include "platform/posix/clock.h"

#include <time.h>

namespace vok::platform {

double PosixClock::now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long milliseconds = now.tv_nsec / 1'000'000;
    return static_cast<double>(now.tv_sec) + static_cast<double>(milliseconds) / 1000.0;
}

}  // namespace vok::platform
