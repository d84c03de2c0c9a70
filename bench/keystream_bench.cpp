// Throughput of the reference keystream kernel over one 256 KiB chunk, and of a key preparation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "cipher/engine.h"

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

void BM_TransformChunk(benchmark::State& st) {
    CipherState state;
    NullSink sink;
    if (prepare_file_key(state, password_bytes(), sink, {}) != KeyOutcome::ready) {
        st.SkipWithError("password refused");
        return;
    }
    std::vector<std::uint8_t> chunk(chunk_size);
    for (auto _ : st) {
        transform_blocks(state, chunk);
        benchmark::DoNotOptimize(chunk.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(chunk_size));
}
BENCHMARK(BM_TransformChunk);

void BM_PrepareFileKey(benchmark::State& st) {
    CipherState state;
    NullSink sink;
    for (auto _ : st) {
        benchmark::DoNotOptimize(prepare_file_key(state, password_bytes(), sink, {}));
    }
}
BENCHMARK(BM_PrepareFileKey);

}  // namespace
