#include "pipeline/keystream_workers.h"

#include <algorithm>

#include "platform/secure_wipe.h"

namespace vok::pipeline {

using cipher::blocks_per_chunk;

KeystreamWorkers::KeystreamWorkers(KeystreamMemory& memory, const cipher::KeyedKernel& keyed, int threads,
                                   const ThreadStarter& start_thread)
    : memory_(memory), keyed_(keyed), first_(memory.cached_chunks()), made_(first_), consumed_(first_) {
    KeystreamStates& states = memory_.states();
    if (threads >= 2 && keyed_.has_stages() && !memory_.stage_offsets().empty()) {
        cipher::start_stages(states.after_cache, states.register_stage, states.chain_stage);
        registers_worker_ = start_thread([this] { make_registers(); });
        try {
            maker_ = start_thread([this] { make_chain(); });
        } catch (...) {
            stop();
            throw;
        }
    } else {
        maker_ = start_thread([this] { make_whole(); });
    }
}

KeystreamWorkers::~KeystreamWorkers() { stop(); }

void KeystreamWorkers::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    reader_wakes_.notify_all();
    maker_wakes_.notify_all();
    registers_wake_.notify_all();
    for (std::thread* thread : {&registers_worker_, &maker_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    KeystreamStates& states = memory_.states();
    for (cipher::StageState* stage :
         {&states.register_stage, &states.chain_stage, &states.registers_at_chain}) {
        platform::secure_wipe_object(*stage);
    }
    platform::secure_wipe_object(states.registers_by_slot);
}

template <typename Ready>
bool KeystreamWorkers::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                bool& waiting, Ready ready) {
    while (!stopping_ && !ready()) {
        waiting = true;
        wake.wait(lock);
        waiting = false;
    }
    return !stopping_;
}

std::uint64_t KeystreamWorkers::unit_end(std::uint64_t from) const {
    // A unit never straddles the end of the cache, so that the cache ends at a unit's end.
    const std::uint64_t end = from + unit_chunks;
    return from < cache_chunks ? std::min<std::uint64_t>(end, cache_chunks) : end;
}

const std::uint8_t* KeystreamWorkers::take(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    wait_for(lock, reader_wakes_, reader_waits_, [&] { return made_ > chunk; });
    return memory_.chunk_keystream(chunk);
}

void KeystreamWorkers::release(std::uint64_t chunk) {
    std::unique_lock lock(mutex_);
    consumed_ = chunk + 1;
    // The maker waits for room for a whole unit: no wake-up before there is.
    if (maker_waits_ && room_for(unit_end(made_))) {
        lock.unlock();
        maker_wakes_.notify_one();
    }
}

void KeystreamWorkers::unit_made(std::uint64_t end, bool in_cache) {
    std::unique_lock lock(mutex_);
    if (in_cache) {
        memory_.cached(static_cast<std::size_t>(end - made_));
    }
    made_ = end;
    if (reader_waits_) {
        lock.unlock();
        reader_wakes_.notify_one();
    }
}

void KeystreamWorkers::make_whole() {
    for (std::uint64_t from = first_;;) {
        const std::uint64_t end = unit_end(from);
        {
            std::unique_lock lock(mutex_);
            if (!wait_for(lock, maker_wakes_, maker_waits_, [&] { return room_for(end); })) {
                return;
            }
        }
        memory_.make(
            keyed_, from,
            {memory_.chunk_keystream(from), static_cast<std::size_t>(end - from) * cipher::chunk_size});
        unit_made(end, from < cache_chunks);
        from = end;
    }
}

void KeystreamWorkers::make_registers() {
    KeystreamStates& states = memory_.states();
    for (std::uint64_t made = 0;; ++made) {
        {
            std::unique_lock lock(mutex_);
            // Once the slots are full, it waits for two to be free: half the wake-ups.
            if (stage_offsets_made_ - stage_offsets_taken_ >= stage_offset_slots &&
                !wait_for(lock, registers_wake_, registers_wait_, [&] {
                    return stage_offsets_made_ - stage_offsets_taken_ <= stage_offset_slots - 2;
                })) {
                return;
            }
            if (stopping_) {
                return;
            }
        }
        const std::size_t slot = made % stage_offset_slots;
        keyed_.registers_stage(states.register_stage,
                               memory_.stage_offsets().data() + slot * stage_offsets_per_chunk,
                               blocks_per_chunk);
        states.registers_by_slot[slot] = states.register_stage;
        std::unique_lock lock(mutex_);
        ++stage_offsets_made_;
        if (maker_waits_) {
            lock.unlock();
            maker_wakes_.notify_one();
        }
    }
}

void KeystreamWorkers::make_chain() {
    KeystreamStates& states = memory_.states();
    for (std::uint64_t from = first_;;) {
        const std::uint64_t end = unit_end(from);
        for (std::uint64_t chunk = from; chunk < end; ++chunk) {
            const std::uint64_t index = chunk - first_;  // the register stage's count for it
            {
                std::unique_lock lock(mutex_);
                if (!wait_for(lock, maker_wakes_, maker_waits_,
                              [&] { return room_for(end) && stage_offsets_made_ > index; })) {
                    return;
                }
            }
            const std::size_t slot = index % stage_offset_slots;
            keyed_.chain_stage(states.chain_stage,
                               memory_.stage_offsets().data() + slot * stage_offsets_per_chunk,
                               memory_.chunk_keystream(chunk), blocks_per_chunk);
            states.registers_at_chain = states.registers_by_slot[slot];
            std::unique_lock lock(mutex_);
            ++stage_offsets_taken_;
            if (registers_wait_ && stage_offsets_made_ - stage_offsets_taken_ <= stage_offset_slots - 2) {
                lock.unlock();
                registers_wake_.notify_one();
            }
        }
        const bool in_cache = from < cache_chunks;
        if (in_cache) {
            // The state after the unit: the registers as they stood after its last chunk, with
            // the chain's out_state.
            cipher::merge_stages(states.registers_at_chain, states.chain_stage, states.after_cache);
        }
        unit_made(end, in_cache);
        from = end;
    }
}

}  // namespace vok::pipeline
