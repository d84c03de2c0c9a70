// Throughput of every keystream kernel and of the reference over one 256 KiB chunk, and of a
// key preparation. A kernel the CPU lacks is reported as skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "cipher/engine.h"
#include "cipher/keystream_kernels.h"

namespace {

using namespace vok::cipher;

class NullSink final : public TraceSink {
public:
    void trace(std::string_view /*text*/) override {}
};

constexpr std::string_view bench_password = "benchmark-password";

std::span<const std::uint8_t> password_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(bench_password.data()), bench_password.size()};
}

void BM_TransformChunk(benchmark::State& st, KernelId kernel) {
    if (!kernel_supported(kernel)) {
        st.SkipWithError("kernel not supported on this CPU or not built in");
        return;
    }
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, password_bytes(), sink, {}) != KeyOutcome::ready) {
        st.SkipWithError("password refused");
        return;
    }
    const BlockTransformer transformer(state, kernel);
    std::vector<std::uint8_t> chunk(chunk_size);
    for (auto _ : st) {
        transformer.transform(state, chunk);
        benchmark::DoNotOptimize(chunk.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(chunk_size));
}
BENCHMARK_CAPTURE(BM_TransformChunk, reference, KernelId::reference);
BENCHMARK_CAPTURE(BM_TransformChunk, portable, KernelId::portable);
BENCHMARK_CAPTURE(BM_TransformChunk, ssse3, KernelId::ssse3);
BENCHMARK_CAPTURE(BM_TransformChunk, avx2, KernelId::avx2);

// What one batch pays once per key for the tables of each kernel.
void BM_BuildKernelTables(benchmark::State& st, KernelId kernel) {
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, password_bytes(), sink, {}) != KeyOutcome::ready) {
        st.SkipWithError("password refused");
        return;
    }
    for (auto _ : st) {
        const BlockTransformer transformer(state, kernel);
        benchmark::DoNotOptimize(&transformer);
    }
}
BENCHMARK_CAPTURE(BM_BuildKernelTables, portable, KernelId::portable);
BENCHMARK_CAPTURE(BM_BuildKernelTables, avx2, KernelId::avx2);

void BM_PrepareFileKey(benchmark::State& st) {
    CipherState state;
    NullSink sink;
    for (auto _ : st) {
        benchmark::DoNotOptimize(prepare_file_key(state, password_bytes(), sink, {}));
    }
}
BENCHMARK(BM_PrepareFileKey);

// Each stage of a kernel that has two, alone, on 256 KiB chunks: the keystream thread of a large
// file runs only the chain stage, while a third thread runs the register stage.
void BM_Stage(benchmark::State& st, bool chain) {
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, password_bytes(), sink, {}) != KeyOutcome::ready) {
        st.SkipWithError("password refused");
        return;
    }
    const BlockTransformer transformer(state);
    if (!transformer.has_stages()) {
        st.SkipWithError("the active kernel has no stages");
        return;
    }
    kernels::KernelRegs regs{};
    detail::to_kernel_regs(state, regs);
    std::vector<std::uint16_t> offsets(blocks_per_chunk * kernels::block_offsets);
    std::vector<std::uint8_t> chunk(chunk_size);
    transformer.registers_stage(regs, offsets.data(), blocks_per_chunk);
    for (auto _ : st) {
        if (chain) {
            transformer.chain_stage(regs, offsets.data(), chunk.data(), blocks_per_chunk);
        } else {
            transformer.registers_stage(regs, offsets.data(), blocks_per_chunk);
        }
        benchmark::DoNotOptimize(chunk.data());
        benchmark::DoNotOptimize(offsets.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(chunk_size));
}
BENCHMARK_CAPTURE(BM_Stage, registers, false);
BENCHMARK_CAPTURE(BM_Stage, chain, true);

}  // namespace
