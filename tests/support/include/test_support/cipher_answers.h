#pragma once
// What the cipher itself gives for a password, computed through the cipher library so that
// the tests compare the front end and the program with it instead of with numbers copied
// from a run.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/cipher.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::test {

// The cipher's lines of one file's key preparation, with `stamp` where the stamp line goes.
inline std::string key_lines(std::string_view password, std::string_view stamp) {
    TraceRecorder trace;
    cipher::CipherState state;
    (void)cipher::prepare_file_key(state, as_bytes(password), trace, [&] {
        trace.trace("\n=");
        trace.trace(stamp);
        trace.trace("\n");
    });
    return trace.text();
}

// The whole input transformed in one call, as if it were one long chunk.
inline std::vector<std::uint8_t> one_shot(std::string_view password, const std::vector<std::uint8_t>& data) {
    TraceRecorder trace;
    cipher::CipherState state;
    (void)cipher::prepare_file_key(state, as_bytes(password), trace, [] {});
    std::vector<std::uint8_t> blocks(data);
    blocks.resize((data.size() + cipher::block_size - 1) / cipher::block_size * cipher::block_size);
    cipher::transform_blocks(state, blocks);
    blocks.resize(data.size());
    return blocks;
}

}  // namespace vok::test
