#pragma once
// How many threads the pipeline uses, and where they come from.

#include <functional>
#include <thread>

namespace vok::pipeline {

// Runs the body on a new thread; throws std::system_error when none can be had. The program
// passes platform::start_thread, which keeps the interrupt signals off the thread.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct ThreadPlan {
    // 0: the reading thread makes the keystream itself; 1: one worker runs the whole kernel
    // ahead of the data; 2: with a kernel in two stages, the register stage and the out_state
    // chain on a worker each (one worker where the kernel has no stages).
    int keystream_threads = 0;

    friend bool operator==(const ThreadPlan&, const ThreadPlan&) = default;
};

// A worker pays only where it gets a processor of its own: on one processor nothing runs beside
// the reading thread, from two on the keystream is made ahead, from four on the kernel's two
// stages run apart. The writes stay on the reading thread.
[[nodiscard]] ThreadPlan plan_for(unsigned processors);

}  // namespace vok::pipeline
