#include "platform/threads.h"

#include <sched.h>

#include <utility>

#include "platform/posix/interrupts.h"

namespace vok::platform {

std::thread start_thread(std::function<void()> body) {
    // A signal that comes meanwhile stays pending and is taken by the caller once its mask is
    // restored: no other thread of the program accepts it.
    const InterruptsDeferred blocked;
    return std::thread([body = std::move(body)] {
        const SecretThreadRegistration registered;  // frozen by the interrupt cleanup
        body();
    });
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        return count > 0 ? static_cast<unsigned>(count) : 1U;
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1U;
}

}  // namespace vok::platform
