#include "platform/threads.h"

#include <windows.h>

#include <bit>
#include <utility>

#include "platform/windows/interrupts.h"

namespace vok::platform {

// Console control events come on a thread of the system's own, never on these: there is no
// signal mask to set. Each is registered so that the control handler suspends it before it
// wipes anything.
std::thread start_thread(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        const SecretThreadRegistration registered;
        body();
    });
}

unsigned usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        // Within one processor group; more than 64 processors are more than the plan uses.
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1U;
}

}  // namespace vok::platform
