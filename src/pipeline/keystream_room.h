#pragma once
// The keystream of a batch: every file of one password has the same keystream (block n depends
// only on the password and n), so the first bytes of it are made once and kept for every later
// file, and the state after them is kept to go on from.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "cipher/block_transformer.h"
#include "cipher/cipher_state.h"
#include "pipeline/threads.h"

namespace vok::pipeline {

// Kept for the batch: the first 4 MiB of keystream, 16 chunks.
inline constexpr std::size_t cache_chunks = 16;
// The workers hand over 1 MiB of keystream at a time, so that a wake-up costs little next to the
// work, and may be two such units ahead of the data.
inline constexpr std::size_t unit_chunks = 4;
inline constexpr std::size_t ring_chunks = 2 * unit_chunks;
// The register stage's values, one chunk per slot (512 KiB each).
inline constexpr std::size_t offset_slots = 4;
inline constexpr std::size_t chunk_offsets = cipher::blocks_per_chunk * cipher::stage_offsets_per_block;

// Every state a worker moves on, in one record so that one region covers them all.
struct WorkerStates {
    cipher::CipherState after_cache;  // the state at chunk cached_chunks of the cache
    cipher::CipherState beyond;       // a file's own state past the cache
    cipher::StageState registers;
    cipher::StageState chain;
    cipher::StageState made;  // the registers after the chunk the chain made last
    std::array<cipher::StageState, offset_slots> registers_after;  // per offsets slot
};

// A buffer left as allocated: a large one's pages are mapped only once they are written, so that
// a batch of small files pays for the little of it that it uses. Never read before written.
template <class T>
class LazyBuffer {
public:
    explicit LazyBuffer(std::size_t size) : data_(size > 0 ? new T[size] : nullptr), size_(size) {}
    [[nodiscard]] T* data() { return data_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::span<T> span() { return {data_.get(), size_}; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_;
};

// All the memory the keystream of a batch takes, allocated once, before any secret is in it.
class KeystreamRoom {
public:
    // keystream_threads as in ThreadPlan: the ring is one chunk without workers, the offsets
    // only for two.
    explicit KeystreamRoom(int keystream_threads);
    ~KeystreamRoom();  // wipes every byte of it that was written
    KeystreamRoom(const KeystreamRoom&) = delete;
    KeystreamRoom& operator=(const KeystreamRoom&) = delete;

    // Starts the cache from the key state of the first file (at block 0); later calls keep it.
    void start(const cipher::CipherState& key);
    [[nodiscard]] std::size_t cached_chunks() const { return cached_chunks_; }
    [[nodiscard]] std::uint8_t* cache_chunk(std::uint64_t chunk) {
        return cache_.data() + chunk * cipher::chunk_size;
    }
    // Where chunk `chunk` (at or past the cache) is made.
    [[nodiscard]] std::uint8_t* ring_chunk(std::uint64_t chunk) {
        const std::size_t slots = ring_.size() / cipher::chunk_size;
        return ring_.data() + ((chunk - cache_chunks) % slots) * cipher::chunk_size;
    }
    [[nodiscard]] std::uint8_t* chunk_keystream(std::uint64_t chunk) {
        return chunk < cache_chunks ? cache_chunk(chunk) : ring_chunk(chunk);
    }
    [[nodiscard]] std::span<std::uint16_t> offsets() { return offsets_.span(); }
    [[nodiscard]] WorkerStates& states() { return *states_; }
    // `count` more chunks were made into the cache; states().after_cache is the state after them.
    void cached(std::size_t count) { cached_chunks_ += count; }
    // Makes into `keystream` the keystream of whole blocks from the start of chunk `from` on, the
    // chunks before it made already: within the cache from the cache's own state, past it from
    // the file's own state, which starts where the cache ends (the cache stays as it is).
    void make(const cipher::BlockTransformer& transformer, std::uint64_t from,
              std::span<std::uint8_t> keystream);

    // The states, the cache, the ring and the register stage's values, for wiping from a signal
    // handler. The small states first: they are locked in memory before the limit on locked
    // memory can run out.
    [[nodiscard]] std::array<std::span<std::byte>, 4> secret_regions();

private:
    LazyBuffer<std::uint8_t> cache_;
    LazyBuffer<std::uint8_t> ring_;
    LazyBuffer<std::uint16_t> offsets_;
    std::unique_ptr<WorkerStates> states_;
    std::size_t cached_chunks_ = 0;
    bool started_ = false;
};

// The keystream of one file from chunk `first` on, made ahead on workers: the chunks that fall
// in the cache go there (for the later files), the others into the ring. `first` is the first
// chunk the cache lacks. The workers wait by sleeping, never spinning.
class KeystreamWorkers {
public:
    // threads: 1 or 2 (2 only for a transformer with stages). Throws std::system_error when
    // a thread cannot be had; nothing is then running.
    KeystreamWorkers(KeystreamRoom& room, const cipher::BlockTransformer& transformer, int threads,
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

    KeystreamRoom& room_;
    const cipher::BlockTransformer& transformer_;
    const std::uint64_t first_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t made_;      // chunks before this one are made
    std::uint64_t consumed_;  // chunks before this one are used
    std::uint64_t offsets_made_ = 0;
    std::uint64_t offsets_taken_ = 0;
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
