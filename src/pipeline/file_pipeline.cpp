#include "pipeline/file_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "cipher/batch_key.h"
#include "pipeline/keystream_workers.h"
#include "platform/secure_wipe.h"

namespace vok::pipeline {

using cipher::block_size;
using cipher::chunk_size;

namespace {

// Reads until the chunk is full or the input ends, so that short reads of pipes and FIFOs
// never shift the data against the keystream.
std::size_t fill_chunk(platform::ByteSource& input, std::span<std::uint8_t> chunk, platform::Error& error) {
    std::size_t filled = 0;
    while (filled < chunk.size()) {
        const std::size_t room = chunk.size() - filled;
        const std::size_t got = std::min(input.read(chunk.subspan(filled), error), room);
        filled += got;
        if (got == 0 || error.failed()) {
            break;
        }
    }
    return filled;
}

}  // namespace

FilePipeline::FilePipeline(std::span<std::uint8_t> data, ThreadPlan plan, ThreadStarter start_thread)
    : data_(data),
      plan_(start_thread ? plan : ThreadPlan{}),  // no starter, no threads
      start_thread_(std::move(start_thread)),
      keystream_(plan_.keystream_threads) {}

const std::uint8_t* FilePipeline::make_here(std::uint64_t chunk, std::size_t count,
                                            const cipher::KeyedKernel& keyed) {
    if (chunk < cache_chunks) {
        // The whole chunk, for the files after this one.
        keystream_.make(keyed, chunk, {keystream_.cache_chunk(chunk), chunk_size});
        keystream_.cached(1);
        return keystream_.cache_chunk(chunk);
    }
    // Past the cache, only the blocks that hold data: a short chunk is the file's last.
    keystream_.make(keyed, chunk,
                    {keystream_.ring_chunk(chunk), (count + block_size - 1) / block_size * block_size});
    return keystream_.ring_chunk(chunk);
}

const std::uint8_t* FilePipeline::keystream_of(std::uint64_t chunk, std::size_t count,
                                               const cipher::KeyedKernel& keyed,
                                               std::optional<KeystreamWorkers>& workers) {
    if (workers) {
        return workers->take(chunk);
    }
    if (chunk < keystream_.cached_chunks()) {
        return keystream_.cache_chunk(chunk);
    }
    if (count == chunk_size && plan_.keystream_threads > 0) {
        // More may follow: from here on the keystream is made ahead.
        try {
            workers.emplace(keystream_, keyed, plan_.keystream_threads, start_thread_);
        } catch (const std::system_error&) {
            plan_.keystream_threads = 0;  // no thread to be had: every chunk in turn
        }
    }
    return workers ? workers->take(chunk) : make_here(chunk, count, keyed);
}

FileResult FilePipeline::run(const cipher::CipherState& state, const cipher::KeyedKernel& keyed,
                             platform::ByteSource& input, platform::ByteSink& output,
                             const std::function<void(std::size_t)>& progress) {
    cipher::require_ready(state);
    keystream_.start(state);
    cipher::require_ready(keystream_.states().after_cache);  // the cache goes on from it

    // The state this file moved on past the cache is of no use to the next one.
    const platform::WipeOnExit wipe_past_cache(keystream_.states().past_cache);
    std::optional<KeystreamWorkers> workers;  // stopped before that wipe
    const std::span<std::uint8_t> chunk = data_;
    for (std::uint64_t index = 0;; ++index) {
        platform::Error read_error;
        const std::size_t count = fill_chunk(input, chunk, read_error);
        if (progress) {
            progress(count);
        }
        if (read_error.failed()) {
            return {FileOutcome::read_failed, read_error};
        }
        if (count == 0) {
            return {};
        }
        cipher::require_ready(state);
        const bool full = count == chunk_size;
        const std::uint8_t* keystream = keystream_of(index, count, keyed, workers);
        keyed.apply_keystream(chunk.first(count), keystream);
        if (workers) {
            workers->release(index);
        }
        // Again after: a wipe that came meanwhile (the interrupt cleanup clears the key state
        // before the keystream) shows here, before the chunk is written.
        cipher::require_ready(state);
        platform::Error write_error;
        if (!output.write(chunk.first(count), write_error)) {
            return {FileOutcome::write_failed, write_error};
        }
        if (!full) {
            return {};
        }
    }
}

}  // namespace vok::pipeline
