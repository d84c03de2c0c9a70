// Known-answer vectors: any change to the bytes a password gives fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/engine.h"
#include "kat_passwords.h"
#include "test_support.h"

namespace vok::cipher {
namespace {

struct KatVector {
    std::string_view name;
    std::string_view password_hex;
    std::string_view trace;
    std::string_view keystream_near_hex;  // bytes 0..63
    std::string_view keystream_far_hex;   // bytes 262112..262175
};

constexpr KatVector kat_vectors[] = {
#include "kat_vectors.inc"
};

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
    }
    return out;
}

class KnownAnswer : public ::testing::TestWithParam<KatVector> {};

TEST_P(KnownAnswer, TraceAndKeystreamMatch) {
    const KatVector& v = GetParam();
    const std::vector<std::uint8_t> password = from_hex(v.password_hex);
    CipherState state;
    testing::RecordingSink sink;
    ASSERT_EQ(prepare_file_key(state, password, sink, {}), KeyOutcome::ready);
    EXPECT_EQ(sink.text(), v.trace);

    // The way the driver feeds it: one full chunk, then the next chunk.
    std::vector<std::uint8_t> first(chunk_size, 0);
    std::vector<std::uint8_t> second(chunk_size, 0);
    transform_blocks(state, first);
    transform_blocks(state, second);
    const auto far = testing::kat_far_offset;
    const std::vector<std::uint8_t> near_bytes(first.begin(), first.begin() + testing::kat_span);
    std::vector<std::uint8_t> far_bytes(first.begin() + static_cast<std::ptrdiff_t>(far), first.end());
    far_bytes.insert(far_bytes.end(), second.begin(),
                     second.begin() + static_cast<std::ptrdiff_t>(far + testing::kat_span - chunk_size));
    EXPECT_EQ(near_bytes, from_hex(v.keystream_near_hex));
    EXPECT_EQ(far_bytes, from_hex(v.keystream_far_hex));
}

TEST(KnownAnswerSet, CoversTheIntendedPasswords) {
    ASSERT_EQ(std::size(kat_vectors), std::size(testing::kat_passwords) + 1);
    for (std::size_t i = 0; i < std::size(testing::kat_passwords); ++i) {
        const std::string_view text = testing::kat_passwords[i].text;
        EXPECT_EQ(from_hex(kat_vectors[i].password_hex), std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    EXPECT_NE(kat_vectors[std::size(kat_vectors) - 1].trace.find("l=1\n"), std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(Cipher, KnownAnswer, ::testing::ValuesIn(kat_vectors),
                         [](const ::testing::TestParamInfo<KatVector>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vok::cipher
