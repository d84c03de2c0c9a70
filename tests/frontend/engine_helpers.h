#pragma once
// What the engine itself gives for a password, computed through the engine library so that
// the tests compare the front end with it instead of with numbers copied from a run.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../support/bytes.h"
#include "cipher/engine.h"

namespace vok::testing {

class CaptureTrace final : public cipher::TraceSink {
public:
    std::string lines;
    void trace(std::string_view text) override { lines += text; }
};

// The engine's lines of one file's key preparation, with `stamp` where the stamp line goes.
inline std::string key_lines(std::string_view password, std::string_view stamp) {
    CaptureTrace trace;
    cipher::CipherState state;
    (void)cipher::prepare_file_key(state, as_bytes(password), trace, [&] {
        trace.lines += "\n=";
        trace.lines += stamp;
        trace.lines += "\n";
    });
    return trace.lines;
}

// The whole input transformed in one call, as if it were one long chunk.
inline std::vector<std::uint8_t> one_shot(std::string_view password, const std::vector<std::uint8_t>& data) {
    CaptureTrace trace;
    cipher::CipherState state;
    (void)cipher::prepare_file_key(state, as_bytes(password), trace, [] {});
    std::vector<std::uint8_t> blocks(data);
    blocks.resize((data.size() + cipher::block_size - 1) / cipher::block_size * cipher::block_size);
    cipher::transform_blocks(state, blocks);
    blocks.resize(data.size());
    return blocks;
}

// Bytes that differ from position to position and from one chunk to the next.
inline std::vector<std::uint8_t> sample_data(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = seed;
    for (auto& byte : data) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

}  // namespace vok::testing
