#include "pipeline/keystream_memory.h"

#include "platform/secure_wipe.h"

namespace vok::pipeline {

using cipher::chunk_size;

KeystreamMemory::KeystreamMemory(int keystream_threads)
    : cache_(cache_chunks * chunk_size),
      ring_((keystream_threads > 0 ? ring_chunks : 1) * chunk_size),
      stage_offsets_(keystream_threads > 1 ? stage_offset_slots * stage_offsets_per_chunk : 0),
      states_(std::make_unique<KeystreamStates>()) {}

KeystreamMemory::~KeystreamMemory() {
    const auto regions = secret_regions();
    platform::secure_wipe(regions[0]);  // the states, small and always written
    for (std::size_t i = 1; i < regions.size(); ++i) {
        platform::secure_wipe_resident(regions[i]);
    }
}

void KeystreamMemory::start(const cipher::CipherState& key) {
    if (!started_) {
        states_->after_cache = key;
        cached_chunks_ = 0;
        started_ = true;
    }
}

void KeystreamMemory::make(const cipher::KeyedKernel& keyed, std::uint64_t from,
                           std::span<std::uint8_t> keystream) {
    if (from == cache_chunks) {
        states_->past_cache = states_->after_cache;
    }
    keyed.make_keystream(from < cache_chunks ? states_->after_cache : states_->past_cache, keystream);
}

std::array<std::span<std::byte>, 4> KeystreamMemory::secret_regions() {
    return {std::as_writable_bytes(std::span(states_.get(), 1)), std::as_writable_bytes(cache_.span()),
            std::as_writable_bytes(ring_.span()), std::as_writable_bytes(stage_offsets_.span())};
}

}  // namespace vok::pipeline
