// Throughput of every keystream kernel and of the reference over one 256 KiB chunk, and of a
// key preparation. A kernel the CPU lacks is reported as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

constexpr std::string_view bench_password = "benchmark-password";

std::span<const std::uint8_t> password_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(bench_password.data()), bench_password.size()};
}

// Page aligned, as the program's own buffers are.
template <class T>
struct AlignedChunk {
    explicit AlignedChunk(std::size_t count)
        : data(static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t{4096}))), size(count) {
        std::fill(data, data + size, T{});
    }
    ~AlignedChunk() { ::operator delete[](data, std::align_val_t{4096}); }
    AlignedChunk(const AlignedChunk&) = delete;
    AlignedChunk& operator=(const AlignedChunk&) = delete;
    [[nodiscard]] std::span<T> span() const { return {data, size}; }
    T* data;
    std::size_t size;
};

// The clock the core runs at now, from a chain of dependent additions (one cycle each): what
// turns the time of a block into cycles in the same run. Zero where there is no such chain.
double measured_ghz() {
#if defined(__x86_64__)
    constexpr std::uint64_t additions = 40'000'000;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        std::uint64_t left = additions;
        std::uint64_t sum = 0;
        const auto start = std::chrono::steady_clock::now();
        asm volatile(
            "1:\n\t"
            "add $1, %[sum]\n\t"
            "add $1, %[sum]\n\t"
            "add $1, %[sum]\n\t"
            "add $1, %[sum]\n\t"
            "sub $4, %[left]\n\t"
            "jnz 1b"
            : [sum] "+r"(sum), [left] "+r"(left));
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(additions) / took.count());
    }
    return best;
#else
    return 0;
#endif
}

// The time of a block, also in cycles at the clock measured just before, and the throughput.
void per_block_counters(benchmark::State& st, std::chrono::duration<double, std::nano> took, double ghz) {
    const double blocks = static_cast<double>(st.iterations()) * static_cast<double>(blocks_per_chunk);
    const double ns_per_block = took.count() / blocks;
    st.counters["ns_per_block"] = ns_per_block;
    st.counters["GHz"] = ghz;
    st.counters["cycles_per_block"] = ns_per_block * ghz;
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(chunk_size));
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
    const KeyedKernel keyed(state, kernel);
    const AlignedChunk<std::uint8_t> chunk(chunk_size);
    const double ghz = measured_ghz();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
        keyed.transform(state, chunk.span());
        benchmark::DoNotOptimize(chunk.data);
    }
    per_block_counters(st, std::chrono::steady_clock::now() - start, ghz);
}
// BM_TransformChunk/<name> for every kernel of the list, in its order.
const bool transform_chunk_registered = [] {
    for (const KernelId kernel : all_kernels) {
        const std::string name = "BM_TransformChunk/" + std::string(kernel_name(kernel));
        benchmark::RegisterBenchmark(name.c_str(),
                                     [kernel](benchmark::State& st) { BM_TransformChunk(st, kernel); });
    }
    return true;
}();

// What one batch pays once per key for the tables of each kernel.
void BM_BuildKernelTables(benchmark::State& st, KernelId kernel) {
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, password_bytes(), sink, {}) != KeyOutcome::ready) {
        st.SkipWithError("password refused");
        return;
    }
    for (auto _ : st) {
        const KeyedKernel keyed(state, kernel);
        benchmark::DoNotOptimize(&keyed);
    }
}
BENCHMARK_CAPTURE(BM_BuildKernelTables, portable, KernelId::portable);
BENCHMARK_CAPTURE(BM_BuildKernelTables, avx2, KernelId::avx2);
BENCHMARK_CAPTURE(BM_BuildKernelTables, gfni, KernelId::gfni);

void BM_PrepareFileKey(benchmark::State& st) {
    CipherState state;
    NullSink sink;
    for (auto _ : st) {
        benchmark::DoNotOptimize(prepare_file_key(state, password_bytes(), sink, {}));
    }
}
BENCHMARK(BM_PrepareFileKey);

// Each stage of the kernel that has two (avx2), alone, on 256 KiB chunks: keystream made with
// the stages on two threads comes at the pace of the slower one, the out_state chain.
void BM_Stage(benchmark::State& st, bool chain) {
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, password_bytes(), sink, {}) != KeyOutcome::ready) {
        st.SkipWithError("password refused");
        return;
    }
    const KeyedKernel keyed(state, KernelId::avx2);
    if (keyed.kernel() != KernelId::avx2 || !keyed.has_stages()) {
        st.SkipWithError("avx2 not supported on this CPU or not built in");
        return;
    }
    // One state for both stages: each is timed alone.
    StageState regs;
    StageState same_start;
    start_stages(state, regs, same_start);
    const AlignedChunk<std::uint16_t> offsets(blocks_per_chunk * stage_offsets_per_block);
    const AlignedChunk<std::uint8_t> chunk(chunk_size);
    keyed.registers_stage(regs, offsets.data, blocks_per_chunk);
    const double ghz = measured_ghz();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : st) {
        if (chain) {
            keyed.chain_stage(regs, offsets.data, chunk.data, blocks_per_chunk);
        } else {
            keyed.registers_stage(regs, offsets.data, blocks_per_chunk);
        }
        benchmark::DoNotOptimize(chunk.data);
        benchmark::DoNotOptimize(offsets.data);
    }
    per_block_counters(st, std::chrono::steady_clock::now() - start, ghz);
}
BENCHMARK_CAPTURE(BM_Stage, registers, false);
BENCHMARK_CAPTURE(BM_Stage, chain, true);

}  // namespace
