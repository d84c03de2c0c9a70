#pragma once
// The keystream of a batch: every file of one password has the same keystream (block n depends
// only on the password and n), so the first bytes of it are made once and kept for every later
// file, and the state after them is kept to go on from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "cipher/cipher_state.h"
#include "cipher/keyed_kernel.h"
#include "pipeline/uninitialised_buffer.h"

namespace vok::pipeline {

// Kept for the batch: the first 4 MiB of keystream, 16 chunks.
inline constexpr std::size_t cache_chunks = 16;
// The workers hand over 1 MiB of keystream at a time, so that a wake-up costs little next to the
// work, and may be two such units ahead of the data.
inline constexpr std::size_t unit_chunks = 4;
inline constexpr std::size_t ring_chunks = 2 * unit_chunks;
// The register stage's row offsets, one chunk per slot (512 KiB each).
inline constexpr std::size_t stage_offset_slots = 4;
inline constexpr std::size_t stage_offsets_per_chunk =
    cipher::blocks_per_chunk * cipher::stage_offsets_per_block;

// Every state the keystream is made from, by the reading thread or the workers, in one record
// so that one region covers them all.
struct KeystreamStates {
    cipher::CipherState after_cache;  // the state at chunk cached_chunks of the cache
    cipher::CipherState past_cache;   // a file's own state past the cache
    cipher::StageState register_stage;
    cipher::StageState chain_stage;
    cipher::StageState registers_at_chain;  // the registers after the chunk the chain made last
    std::array<cipher::StageState, stage_offset_slots> registers_by_slot;  // after each slot's chunk
};

// All the memory the keystream of a batch takes, allocated once, before any secret is in it.
class KeystreamMemory {
public:
    // keystream_threads as in ThreadPlan: the ring is one chunk without workers, the stage
    // offsets only for two.
    explicit KeystreamMemory(int keystream_threads);
    ~KeystreamMemory();  // wipes every byte of it that was written
    KeystreamMemory(const KeystreamMemory&) = delete;
    KeystreamMemory& operator=(const KeystreamMemory&) = delete;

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
    [[nodiscard]] std::span<std::uint16_t> stage_offsets() { return stage_offsets_.span(); }
    [[nodiscard]] KeystreamStates& states() { return *states_; }
    // `count` more chunks were made into the cache; states().after_cache is the state after them.
    void cached(std::size_t count) { cached_chunks_ += count; }
    // Makes into `keystream` the keystream of whole blocks from the start of chunk `from` on, the
    // chunks before it made already: within the cache from the cache's own state, past it from
    // the file's own state, which starts where the cache ends (the cache stays as it is).
    void make(const cipher::KeyedKernel& keyed, std::uint64_t from, std::span<std::uint8_t> keystream);

    // The states, the cache, the ring and the register stage's offsets, for wiping from a signal
    // handler. The small states first: they are locked in memory before the limit on locked
    // memory can run out.
    [[nodiscard]] std::array<std::span<std::byte>, 4> secret_regions();

private:
    UninitialisedBuffer<std::uint8_t> cache_;
    UninitialisedBuffer<std::uint8_t> ring_;
    UninitialisedBuffer<std::uint16_t> stage_offsets_;
    std::unique_ptr<KeystreamStates> states_;
    std::size_t cached_chunks_ = 0;
    bool started_ = false;
};

}  // namespace vok::pipeline
