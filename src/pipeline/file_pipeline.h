#pragma once
// One file through the cipher: read a chunk, XOR it with its keystream, write it, while workers
// make the keystream ahead. The only part of the program that asks for worker threads, through
// the platform's starter (beside them, the POSIX interrupt cleanup runs on a thread of its
// own, which touches no secret until every worker is frozen). The writes stay
// on the reading thread: handing each chunk to a writer thread was measured to cost more in
// wake-ups than the overlap gained, on tmpfs and on a disk-backed directory alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "cipher/cipher_state.h"
#include "cipher/keyed_kernel.h"
#include "pipeline/keystream_memory.h"
#include "pipeline/keystream_workers.h"
#include "pipeline/thread_plan.h"
#include "platform/platform.h"
#include "platform/secret_regions.h"
#include "platform/threads.h"

namespace vok::pipeline {

enum class FileOutcome { done, read_failed, write_failed };

struct FileResult {
    FileOutcome outcome = FileOutcome::done;
    platform::Error error;  // what failed, unless done
};

// The files of one batch, one password, one after the other. Keeps the keystream's first chunks
// for the later files.
class FilePipeline {
public:
    // data: chunk_size bytes, owned (and wiped) by the caller. Everything else is allocated here,
    // before any secret.
    explicit FilePipeline(std::span<std::uint8_t> data,
                          ThreadPlan plan = plan_for(platform::usable_processors()),
                          ThreadStarter start_thread = {});
    FilePipeline(const FilePipeline&) = delete;
    FilePipeline& operator=(const FilePipeline&) = delete;

    // Reads `input` to its first end (a chunk that comes back short ends it: whatever a growing
    // file brings after that would meet another chunk's keystream), writes every byte XORed with
    // the keystream of `state` to `output`, and calls `progress` with the count of each read.
    // A failure leaves the output incomplete, never committed (the caller commits). `state`: the key of the
    // batch at block 0, the same for every file; it is not moved on. Throws
    // cipher::KeyNotReady, with no byte of the chunk under way written, when `state` stops
    // being a ready key.
    [[nodiscard]] FileResult run(const cipher::CipherState& state, const cipher::KeyedKernel& keyed,
                                 platform::ByteSource& input, platform::ByteSink& output,
                                 const std::function<void(std::size_t)>& progress = {});

    // The keystream kept and made, for wiping from a signal handler.
    [[nodiscard]] std::array<std::span<std::byte>, 4> secret_regions() { return keystream_.secret_regions(); }
    // Holds them in `record` for as long as this pipeline lives.
    void hold_secrets(platform::SecretRegions& record) { held_secrets_.emplace(record, secret_regions()); }
    [[nodiscard]] std::size_t cached_chunks() const { return keystream_.cached_chunks(); }

private:
    // The keystream of chunk `chunk` made on this thread, for a chunk of `count` bytes.
    const std::uint8_t* make_here(std::uint64_t chunk, std::size_t count, const cipher::KeyedKernel& keyed);
    // The keystream of chunk `chunk`, `count` bytes of data: from the workers, from the cache, or
    // made here. The first full chunk past the cache starts the workers where the plan has them.
    const std::uint8_t* keystream_of(std::uint64_t chunk, std::size_t count, const cipher::KeyedKernel& keyed,
                                     std::optional<KeystreamWorkers>& workers);

    std::span<std::uint8_t> data_;
    ThreadPlan plan_;
    ThreadStarter start_thread_;
    KeystreamMemory keystream_;
    std::optional<platform::HeldSecretRegions> held_secrets_;  // given back before the keystream goes
};

}  // namespace vok::pipeline
