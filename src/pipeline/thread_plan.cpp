#include "pipeline/thread_plan.h"

namespace vok::pipeline {

ThreadPlan plan_for(unsigned processors) {
    ThreadPlan plan;
    if (processors >= 2) {
        plan.keystream_threads = processors >= 4 ? 2 : 1;
    }
    return plan;
}

}  // namespace vok::pipeline
