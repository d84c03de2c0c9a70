#include "pipeline/threads.h"

#include <sched.h>

namespace vok::pipeline {

ThreadPlan plan_for(unsigned processors) {
    ThreadPlan plan;
    if (processors >= 2) {
        plan.keystream_threads = processors >= 4 ? 2 : 1;
    }
    return plan;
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

}  // namespace vok::pipeline
