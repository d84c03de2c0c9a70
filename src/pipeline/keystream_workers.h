#pragma once
// The keystream of a file made ahead of the data, on worker threads.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "cipher/keyed_kernel.h"
#include "pipeline/keystream_memory.h"
#include "pipeline/thread_plan.h"

namespace vok::pipeline {

// The keystream of one file from chunk `first` on, made ahead on workers: the chunks that fall
// in the cache go there (for the later files), the others into the ring. `first` is the first
// chunk the cache lacks. The workers wait by sleeping, never spinning.
class KeystreamWorkers {
public:
    // threads: 1 or 2 (2 only for a keyed kernel with stages). Throws std::system_error when
    // a thread cannot be had; nothing is then running.
    KeystreamWorkers(KeystreamMemory& memory, const cipher::KeyedKernel& keyed, int threads,
                     const ThreadStarter& start_thread);
    ~KeystreamWorkers();  // stops the workers; a unit under way is finished, then dropped
    KeystreamWorkers(const KeystreamWorkers&) = delete;
    KeystreamWorkers& operator=(const KeystreamWorkers&) = delete;

    // The keystream of chunk `chunk` (the next one), once made: chunk_size bytes.
    [[nodiscard]] const std::uint8_t* take(std::uint64_t chunk);
    // That chunk's keystream is used: its place may be made again.
    void release(std::uint64_t chunk);

private:
    void stop();
    // Until `ready` holds or the workers stop; false when they stop.
    template <typename Ready>
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, bool& waiting,
                  Ready ready);
    [[nodiscard]] std::uint64_t unit_end(std::uint64_t from) const;
    [[nodiscard]] bool room_for(std::uint64_t end) const { return end <= consumed_ + ring_chunks; }
    void make_whole();
    void make_registers();
    void make_chain();
    void unit_made(std::uint64_t end, bool in_cache);

    KeystreamMemory& memory_;
    const cipher::KeyedKernel& keyed_;
    const std::uint64_t first_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t made_;                     // chunks before this one are made
    std::uint64_t consumed_;                 // chunks before this one are used
    std::uint64_t stage_offsets_made_ = 0;   // chunks the register stage has done
    std::uint64_t stage_offsets_taken_ = 0;  // chunks the chain has done
    std::condition_variable reader_wakes_;
    bool reader_waits_ = false;
    std::condition_variable maker_wakes_;  // the whole kernel's worker, or the chain
    bool maker_waits_ = false;
    std::condition_variable registers_wake_;
    bool registers_wait_ = false;

    std::thread registers_worker_;
    std::thread maker_;
};

}  // namespace vok::pipeline
