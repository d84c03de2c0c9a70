// Known-answer vectors: any change to the bytes a password gives fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cipher/cipher.h"
#include "kat_passwords.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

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

using test::from_hex;

// Every kernel reproduces the vectors; one the CPU lacks is skipped.
class KnownAnswer : public ::testing::TestWithParam<std::tuple<KatVector, KernelId>> {};

TEST_P(KnownAnswer, TraceAndKeystreamMatch) {
    const KatVector& v = std::get<0>(GetParam());
    const KernelId kernel_id = std::get<1>(GetParam());
    if (!kernel_supported(kernel_id)) {
        GTEST_SKIP() << kernel_name(kernel_id) << " is not built in or this CPU lacks it";
    }
    const std::vector<std::uint8_t> password = from_hex(v.password_hex);
    CipherState state;
    test::TraceRecorder sink;
    ASSERT_EQ(prepare_file_key(state, password, sink, {}), KeyOutcome::ready);
    EXPECT_EQ(sink.text(), v.trace);

    // The way the driver feeds it: one full chunk, then the next chunk.
    std::vector<std::uint8_t> first(chunk_size, 0);
    std::vector<std::uint8_t> second(chunk_size, 0);
    const KeyedKernel kernel(state, kernel_id);
    ASSERT_EQ(kernel.kernel(), kernel_id);
    kernel.transform(state, first);
    kernel.transform(state, second);
    const auto far = test::kat_far_offset;
    const std::vector<std::uint8_t> near_bytes(first.begin(), first.begin() + test::kat_span);
    std::vector<std::uint8_t> far_bytes(first.begin() + static_cast<std::ptrdiff_t>(far), first.end());
    far_bytes.insert(far_bytes.end(), second.begin(),
                     second.begin() + static_cast<std::ptrdiff_t>(far + test::kat_span - chunk_size));
    EXPECT_EQ(near_bytes, from_hex(v.keystream_near_hex));
    EXPECT_EQ(far_bytes, from_hex(v.keystream_far_hex));
}

TEST(KnownAnswerSet, CoversTheIntendedPasswords) {
    ASSERT_EQ(std::size(kat_vectors), std::size(test::kat_passwords) + 1);
    for (std::size_t i = 0; i < std::size(test::kat_passwords); ++i) {
        const std::string_view text = test::kat_passwords[i].text;
        EXPECT_EQ(from_hex(kat_vectors[i].password_hex), std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    EXPECT_NE(kat_vectors[std::size(kat_vectors) - 1].trace.find("l=1\n"), std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(Cipher, KnownAnswer,
                         ::testing::Combine(::testing::ValuesIn(kat_vectors),
                                            ::testing::ValuesIn(all_kernels)),
                         [](const ::testing::TestParamInfo<std::tuple<KatVector, KernelId>>& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::string(kernel_name(std::get<1>(p.param)));
                         });

}  // namespace
}  // namespace vok::cipher
