// vok_kernel_count KERNEL WHAT CHUNKS: runs one kernel over CHUNKS chunks of 256 KiB and
// nothing else, for an instruction counter (callgrind, perf stat) to count. Two runs with
// different CHUNKS give the instructions a block by their difference, free of the start-up and
// the key preparation. WHAT: transform (the data XORed in place), keystream (the keystream
// alone, as the workers make it), registers or chain (one stage of a kernel with two).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "cipher/cipher.h"

namespace {

using namespace vok::cipher;

class NullSink final : public TraceSink {
public:
    void trace(std::string_view /*text*/) override {}
};

int usage() {
    std::fprintf(stderr, "usage: vok_kernel_count KERNEL transform|keystream|registers|chain CHUNKS\n");
    return 2;
}

template <class T>
T* page_aligned(std::size_t count) {
    return static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t{4096}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return usage();
    }
    const auto kernel = kernel_from_name(argv[1]);
    const std::string_view what = argv[2];
    const long chunks = std::strtol(argv[3], nullptr, 10);
    if (!kernel || chunks < 0) {
        return usage();
    }
    if (!kernel_supported(*kernel)) {
        std::fprintf(stderr, "vok_kernel_count: %s does not run here\n", argv[1]);
        return 1;
    }
    static constexpr std::string_view password = "benchmark-password";
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                         sink, {}) != KeyOutcome::ready) {
        return 1;
    }
    const KeyedKernel keyed(state, *kernel);
    std::uint8_t* const chunk = page_aligned<std::uint8_t>(chunk_size);
    std::uint16_t* const offsets = page_aligned<std::uint16_t>(blocks_per_chunk * stage_offsets_per_block);
    const std::span<std::uint8_t> data(chunk, chunk_size);
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    StageState registers;
    StageState chain;
    start_stages(state, registers, chain);
    if ((what == "registers" || what == "chain") && !keyed.has_stages()) {
        std::fprintf(stderr, "vok_kernel_count: %s has no stages\n", argv[1]);
        return 1;
    }
    if (what == "chain") {
        keyed.registers_stage(registers, offsets, blocks_per_chunk);  // once: the chain is counted alone
    }
    for (long n = 0; n < chunks; ++n) {
        if (what == "transform") {
            keyed.transform(state, data);
        } else if (what == "keystream") {
            keyed.make_keystream(state, data);
        } else if (what == "registers") {
            keyed.registers_stage(registers, offsets, blocks_per_chunk);
        } else if (what == "chain") {
            keyed.chain_stage(chain, offsets, chunk, blocks_per_chunk);
        } else {
            return usage();
        }
    }
    // Something of the result leaves the process, so that no run is optimised away.
    std::printf("%02x\n", static_cast<unsigned>(chunk[0]));
    return 0;
}
