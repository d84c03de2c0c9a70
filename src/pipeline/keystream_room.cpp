#include "pipeline/keystream_room.h"

#include <algorithm>
#include <utility>

#include "cipher/batch_key.h"
#include "platform/secure_wipe.h"

namespace vok::pipeline {

using cipher::blocks_per_chunk;
using cipher::chunk_size;

KeystreamRoom::KeystreamRoom(int keystream_threads)
    : cache_(cache_chunks * chunk_size),
      ring_((keystream_threads > 0 ? ring_chunks : 1) * chunk_size),
      offsets_(keystream_threads > 1 ? offset_slots * chunk_offsets : 0),
      states_(std::make_unique<WorkerStates>()) {}

KeystreamRoom::~KeystreamRoom() {
    const auto regions = secret_regions();
    platform::secure_wipe(regions[0]);  // the states, small and always written
    for (std::size_t i = 1; i < regions.size(); ++i) {
        platform::secure_wipe_resident(regions[i]);
    }
}

void KeystreamRoom::start(const cipher::CipherState& key) {
    if (!started_) {
        states_->after_cache = key;
        cached_chunks_ = 0;
        started_ = true;
    }
}

void KeystreamRoom::make(const cipher::BlockTransformer& transformer, std::uint64_t from,
                         std::span<std::uint8_t> keystream) {
    if (from == cache_chunks) {
        states_->beyond = states_->after_cache;
    }
    transformer.make_keystream(from < cache_chunks ? states_->after_cache : states_->beyond, keystream);
}

std::array<std::span<std::byte>, 4> KeystreamRoom::secret_regions() {
    return {std::as_writable_bytes(std::span(states_.get(), 1)), std::as_writable_bytes(cache_.span()),
            std::as_writable_bytes(ring_.span()), std::as_writable_bytes(offsets_.span())};
}

KeystreamWorkers::KeystreamWorkers(KeystreamRoom& room, const cipher::BlockTransformer& transformer,
                                   int threads, const ThreadStarter& start_thread)
    : room_(room), transformer_(transformer), first_(room.cached_chunks()), made_(first_), consumed_(first_) {
    WorkerStates& states = room_.states();
    if (threads >= 2 && transformer_.has_stages() && !room_.offsets().empty()) {
        cipher::start_stages(states.after_cache, states.registers, states.chain);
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
    WorkerStates& states = room_.states();
    for (cipher::StageState* regs : {&states.registers, &states.chain, &states.made}) {
        platform::secure_wipe_object(*regs);
    }
    platform::secure_wipe_object(states.registers_after);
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
    return room_.chunk_keystream(chunk);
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
        room_.cached(static_cast<std::size_t>(end - made_));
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
        room_.make(transformer_, from,
                   {room_.chunk_keystream(from), static_cast<std::size_t>(end - from) * cipher::chunk_size});
        unit_made(end, from < cache_chunks);
        from = end;
    }
}

void KeystreamWorkers::make_registers() {
    WorkerStates& states = room_.states();
    for (std::uint64_t made = 0;; ++made) {
        {
            std::unique_lock lock(mutex_);
            // Once the slots are full, it waits for two to be free: half the wake-ups.
            if (offsets_made_ - offsets_taken_ >= offset_slots &&
                !wait_for(lock, registers_wake_, registers_wait_,
                          [&] { return offsets_made_ - offsets_taken_ <= offset_slots - 2; })) {
                return;
            }
            if (stopping_) {
                return;
            }
        }
        const std::size_t slot = made % offset_slots;
        transformer_.registers_stage(states.registers, room_.offsets().data() + slot * chunk_offsets,
                                     blocks_per_chunk);
        states.registers_after[slot] = states.registers;
        std::unique_lock lock(mutex_);
        ++offsets_made_;
        if (maker_waits_) {
            lock.unlock();
            maker_wakes_.notify_one();
        }
    }
}

void KeystreamWorkers::make_chain() {
    WorkerStates& states = room_.states();
    for (std::uint64_t from = first_;;) {
        const std::uint64_t end = unit_end(from);
        for (std::uint64_t chunk = from; chunk < end; ++chunk) {
            const std::uint64_t index = chunk - first_;  // the register stage's count for it
            {
                std::unique_lock lock(mutex_);
                if (!wait_for(lock, maker_wakes_, maker_waits_,
                              [&] { return room_for(end) && offsets_made_ > index; })) {
                    return;
                }
            }
            const std::size_t slot = index % offset_slots;
            transformer_.chain_stage(states.chain, room_.offsets().data() + slot * chunk_offsets,
                                     room_.chunk_keystream(chunk), blocks_per_chunk);
            states.made = states.registers_after[slot];
            std::unique_lock lock(mutex_);
            ++offsets_taken_;
            if (registers_wait_ && offsets_made_ - offsets_taken_ <= offset_slots - 2) {
                lock.unlock();
                registers_wake_.notify_one();
            }
        }
        const bool in_cache = from < cache_chunks;
        if (in_cache) {
            // The state after the unit: the registers as they stood after its last chunk, with
            // the chain's out_state.
            cipher::merge_stages(states.made, states.chain, states.after_cache);
        }
        unit_made(end, in_cache);
        from = end;
    }
}

}  // namespace vok::pipeline
