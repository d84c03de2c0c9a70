// Every fast kernel against the reference transform_block: the same bytes and the same final
// state, on seeded random states and at the lengths at the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/reference_transform.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::cipher {
namespace {

using test::as_bytes;
using test::TraceRecorder;

// Every kernel but the reference, which the list puts first.
static_assert(all_kernels[0] == KernelId::reference);
constexpr std::span<const KernelId> fast_kernels = std::span(all_kernels).subspan<1>();

void expect_same_state(const CipherState& got, const CipherState& want, const std::string& where) {
    EXPECT_EQ(got.key_words, want.key_words) << where;
    EXPECT_EQ(got.reg_a, want.reg_a) << where;
    EXPECT_EQ(got.reg_b, want.reg_b) << where;
    EXPECT_EQ(got.block_counter, want.block_counter) << where;
    EXPECT_EQ(got.out_state, want.out_state) << where;
    EXPECT_EQ(got.ks_x, want.ks_x) << where;
    EXPECT_EQ(got.ks_y, want.ks_y) << where;
    EXPECT_EQ(got.reg_c, want.reg_c) << where;
    EXPECT_EQ(got.reg_d, want.reg_d) << where;
    EXPECT_EQ(got.lane_masks, want.lane_masks) << where;
}

template <typename Array>
void fill_random(Array& a, std::mt19937_64& rng) {
    for (auto& v : a) {
        v = static_cast<typename Array::value_type>(rng());
    }
}

// The tap tables of a real accepted polynomial, or random ones (zeros included) with random
// lane masks.
enum class Taps { accepted, random };

// Random running fields over tap tables of either kind: kernels must not lean on either.
CipherState random_state(std::uint64_t seed, Taps taps) {
    std::mt19937_64 rng(seed);
    CipherState state;
    if (taps == Taps::accepted) {
        TraceRecorder sink;
        EXPECT_EQ(prepare_file_key(state, as_bytes("kernel state " + std::to_string(seed)), sink, {}),
                  KeyOutcome::ready);
    } else {
        for (auto& table : state.tap_tables) {
            fill_random(table, rng);
            table[rng() % 256] = 0;
        }
        fill_random(state.lane_masks, rng);
    }
    fill_random(state.key_words, rng);
    fill_random(state.reg_a, rng);
    fill_random(state.reg_b, rng);
    fill_random(state.out_state, rng);
    fill_random(state.ks_x, rng);
    fill_random(state.ks_y, rng);
    state.block_counter = static_cast<std::uint32_t>(rng());
    if (seed % 3 == 0) {
        state.block_counter = 0xFFFFFFFFU - static_cast<std::uint32_t>(seed % 5);  // the wrap
    }
    return state;
}

// Exactly n bytes on the heap, so a read or write past the end is caught under AddressSanitizer.
std::unique_ptr<std::uint8_t[]> random_bytes(std::size_t n, std::uint64_t seed) {
    auto p = std::make_unique<std::uint8_t[]>(n);
    test::fill_sample(std::span(p.get(), n), seed);
    return p;
}

class Kernel : public ::testing::TestWithParam<KernelId> {
protected:
    void SetUp() override {
        if (!kernel_supported(GetParam())) {
            GTEST_SKIP() << kernel_name(GetParam()) << " is not built in or this CPU lacks it";
        }
    }
};

TEST_P(Kernel, SameBytesAndStateAsTheReference) {
    const std::size_t lengths[] = {0,
                                   1,
                                   31,
                                   32,
                                   33,
                                   31 * block_size,
                                   32 * block_size,
                                   33 * block_size,
                                   chunk_size - 1,
                                   chunk_size,
                                   chunk_size + 1};
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        for (const Taps taps : {Taps::accepted, Taps::random}) {
            const CipherState start = random_state(seed, taps);
            const KeyedKernel kernel(start, GetParam());
            ASSERT_EQ(kernel.kernel(), GetParam());
            for (std::size_t n : lengths) {
                const std::string where = "seed " + std::to_string(seed) +
                                          (taps == Taps::accepted ? " accepted" : " random") + " taps, " +
                                          std::to_string(n) + " bytes";
                const auto plain = random_bytes(n, seed * 1000 + n);
                auto want = random_bytes(n, seed * 1000 + n);
                auto got = random_bytes(n, seed * 1000 + n);
                CipherState want_state = start;
                CipherState got_state = start;
                transform_blocks(want_state, std::span(want.get(), n));
                kernel.transform(got_state, std::span(got.get(), n));
                ASSERT_TRUE(std::equal(got.get(), got.get() + n, want.get())) << where;
                expect_same_state(got_state, want_state, where);
                if (n >= block_size) {  // a keystream that is all zero would hide a kernel that does nothing
                    EXPECT_FALSE(std::equal(got.get(), got.get() + n, plain.get())) << where;
                }
            }
        }
    }
}

// Keystream made on its own is the reference's keystream (what it makes of zeros), written over
// whatever was there; and XORing it onto data is the byte-wise XOR, at every length.
TEST_P(Kernel, KeystreamAloneAndAppliedAsTheReference) {
    const CipherState start = random_state(7, Taps::accepted);
    const KeyedKernel kernel(start, GetParam());
    for (const std::size_t blocks : {std::size_t{0}, std::size_t{1}, std::size_t{33}, blocks_per_chunk}) {
        const std::string where = std::to_string(blocks) + " blocks";
        const std::size_t n = blocks * block_size;
        std::vector<std::uint8_t> want(n);
        CipherState want_state = start;
        transform_blocks(want_state, want);
        auto got = random_bytes(n, blocks);  // not zeros: must not be read
        CipherState got_state = start;
        kernel.make_keystream(got_state, std::span(got.get(), n));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.get())) << where;
        expect_same_state(got_state, want_state, where);
    }
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32},
                                std::size_t{33}, std::size_t{1000}, chunk_size}) {
        const auto data = random_bytes(n, 2 * n + 1);
        const auto keystream = random_bytes(n, 2 * n + 2);
        auto got = random_bytes(n, 2 * n + 1);
        kernel.apply_keystream(std::span(got.get(), n), keystream.get());
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(got[i], data[i] ^ keystream[i]) << n << " bytes, byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cipher, Kernel, ::testing::ValuesIn(fast_kernels),
                         [](const ::testing::TestParamInfo<KernelId>& p) {
                             return std::string(kernel_name(p.param));
                         });

// The two stages of a kernel that has them, one after the other over the same blocks and in
// several calls that carry the state on, against the reference: the same keystream (what the
// reference XORs onto zeros) and, with the register stage's registers and the chain's out_state,
// the same final state.
class KernelStages : public ::testing::TestWithParam<KernelId> {};

TEST_P(KernelStages, SameKeystreamAndStateAsTheReference) {
    const std::vector<std::vector<std::size_t>> call_lengths = {
        {0}, {1}, {2, 0, 1}, {31, 33}, {blocks_per_chunk}, {7, blocks_per_chunk + 3}};
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        for (const Taps taps : {Taps::accepted, Taps::random}) {
            const CipherState start = random_state(seed, taps);
            const KeyedKernel stages(start, GetParam());
            if (stages.kernel() != GetParam() || !stages.has_stages()) {
                GTEST_SKIP() << kernel_name(GetParam()) << " is not built in or this CPU lacks it";
            }
            for (const std::vector<std::size_t>& calls : call_lengths) {
                std::string where = "seed " + std::to_string(seed);
                where.append(taps == Taps::accepted ? " accepted" : " random").append(" taps, blocks");
                StageState registers;
                StageState chain;
                start_stages(start, registers, chain);
                std::vector<std::uint8_t> got;
                for (const std::size_t count : calls) {
                    where.append(" ").append(std::to_string(count));
                    std::vector<std::uint16_t> offsets(count * stage_offsets_per_block);
                    std::vector<std::uint8_t> keystream(count * block_size);
                    stages.registers_stage(registers, offsets.data(), count);
                    stages.chain_stage(chain, offsets.data(), keystream.data(), count);
                    got.insert(got.end(), keystream.begin(), keystream.end());
                }
                CipherState want_state = start;
                std::vector<std::uint8_t> want(got.size());
                transform_blocks(want_state, want);
                ASSERT_EQ(got, want) << where;

                CipherState got_state = start;
                merge_stages(registers, chain, got_state);
                expect_same_state(got_state, want_state, where);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cipher, KernelStages, ::testing::Values(KernelId::avx2),
                         [](const ::testing::TestParamInfo<KernelId>& p) {
                             return std::string(kernel_name(p.param));
                         });

TEST(KernelChoice, NamesRoundTripAndTheActiveOneIsSupported) {
    for (KernelId id : all_kernels) {
        EXPECT_EQ(kernel_from_name(kernel_name(id)), id);
    }
    EXPECT_EQ(kernel_from_name("sse9"), std::nullopt);
    EXPECT_TRUE(kernel_supported(active_kernel()));
    EXPECT_TRUE(kernel_supported(KernelId::portable));
    // An unsupported choice never runs: the keyed kernel falls back to the portable kernel.
    for (KernelId id : fast_kernels) {
        const KeyedKernel t(random_state(1, Taps::accepted), id);
        EXPECT_EQ(t.kernel(), kernel_supported(id) ? id : KernelId::portable);
    }
}

// Run by ctest with VOK_KERNEL set (the cipher_tests_forced_ runs): passes only when the forced
// kernel is the one that runs, chosen at start and in a keyed kernel made without naming one. A
// kernel this build or this CPU lacks is a skip naming it, which ctest shows as not run: a pass
// there would only say that some other kernel works.
TEST(KernelChoice, EnvironmentForcesTheKernelThatRuns) {
    const char* forced = std::getenv("VOK_KERNEL");
    if (forced == nullptr) {
        GTEST_SKIP() << "VOK_KERNEL is not set";
    }
    const std::optional<KernelId> id = kernel_from_name(forced);
    ASSERT_TRUE(id.has_value()) << forced;
    const CipherState start = random_state(3, Taps::accepted);
    const KeyedKernel keyed(start);
    ASSERT_TRUE(kernel_supported(active_kernel()));
    ASSERT_EQ(keyed.kernel(), active_kernel());
    if (!kernel_supported(*id)) {
        ASSERT_NE(active_kernel(), *id);
        GTEST_SKIP() << "VOK_KERNEL=" << forced << ": the " << forced
                     << " kernel is not built in or this CPU lacks it (" << kernel_name(active_kernel())
                     << " runs instead)";
    }
    ASSERT_EQ(active_kernel(), *id);
    RecordProperty("kernel", forced);
    // And it gives the reference's bytes on the way it was chosen.
    std::vector<std::uint8_t> got(3 * block_size + 5);
    std::vector<std::uint8_t> want(got.size());
    CipherState got_state = start;
    CipherState want_state = start;
    keyed.transform(got_state, got);
    transform_blocks(want_state, want);
    EXPECT_EQ(got, want) << forced;
    expect_same_state(got_state, want_state, forced);
}

// One key state per batch: later files see the same lines, the stamp in its place, the same state.
TEST(BatchKey, LaterFilesReplayTheFirstFilesKeyPreparation) {
    for (const char* password : {"a good password", "rekey-0001"}) {
        CipherState fresh;
        TraceRecorder fresh_sink;
        std::string fresh_at_stamp;
        ASSERT_EQ(prepare_file_key(fresh, as_bytes(password), fresh_sink,
                                   [&] { fresh_at_stamp = fresh_sink.text(); }),
                  KeyOutcome::ready);
        if (std::string_view(password) == "rekey-0001") {
            ASSERT_NE(fresh_sink.text().find("l=1\n"), std::string::npos) << "this password needs a rekey";
        }

        BatchKey batch(as_bytes(password));
        for (int file = 0; file < 3; ++file) {
            CipherState state = random_state(static_cast<std::uint64_t>(file + 10), Taps::random);
            TraceRecorder sink;
            sink.trace("before|");
            std::string at_stamp;
            int stamps = 0;
            ASSERT_EQ(batch.prepare(state, sink,
                                    [&] {
                                        ++stamps;
                                        at_stamp = sink.text();
                                    }),
                      KeyOutcome::ready);
            EXPECT_EQ(stamps, 1);
            EXPECT_EQ(at_stamp, "before|" + fresh_at_stamp) << password << " file " << file;
            EXPECT_EQ(sink.text(), "before|" + fresh_sink.text()) << password << " file " << file;
            expect_same_state(state, fresh, std::string(password) + " file " + std::to_string(file));
            EXPECT_EQ(state.tap_tables, fresh.tap_tables);
            EXPECT_EQ(state.key_text, fresh.key_text);
        }
        EXPECT_EQ(batch.keyed_kernel().kernel(), active_kernel());
    }
}

TEST(BatchKey, LinesAreReplayedInTheirOriginalPieces) {
    CipherState fresh;
    TraceRecorder fresh_sink;
    ASSERT_EQ(prepare_file_key(fresh, as_bytes("rekey-0001"), fresh_sink, {}), KeyOutcome::ready);
    ASSERT_GT(fresh_sink.pieces().size(), 2U);
    BatchKey batch(as_bytes("rekey-0001"));
    for (int file = 0; file < 2; ++file) {
        CipherState state;
        TraceRecorder sink;
        ASSERT_EQ(batch.prepare(state, sink, {}), KeyOutcome::ready);
        EXPECT_EQ(sink.pieces(), fresh_sink.pieces()) << "file " << file;
    }
}

// What a signal handler must wipe: the key state copy and the kernel tables.
TEST(BatchKey, SecretRegionsCoverItsKeyMaterial) {
    BatchKey batch(as_bytes("a good password"));
    const auto regions = batch.secret_regions();
    CipherState state;
    TraceRecorder sink;
    ASSERT_EQ(batch.prepare(state, sink, {}), KeyOutcome::ready);
    ASSERT_EQ(regions[0].size(), sizeof(CipherState));
    // Field by field: a copy of the record need not copy its padding.
    CipherState held;
    std::memcpy(&held, regions[0].data(), sizeof held);
    EXPECT_EQ(held.key_ready, state.key_ready) << "the copy every file starts from";
    EXPECT_EQ(held.key_words, state.key_words);
    EXPECT_EQ(held.out_state, state.out_state);
    EXPECT_EQ(held.tap_tables, state.tap_tables);
    if (batch.keyed_kernel().kernel() != KernelId::reference) {
        EXPECT_FALSE(regions[1].empty()) << "the tables made from the tap tables";
    }
    const auto later = batch.secret_regions();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(later[i].data(), regions[i].data()) << "allocated once, before any secret: region " << i;
        EXPECT_EQ(later[i].size(), regions[i].size()) << i;
    }
}

TEST(BatchKey, TooShortIsReportedForEveryFileWithoutAStamp) {
    BatchKey batch(as_bytes("12345678"));
    for (int file = 0; file < 2; ++file) {
        CipherState state;
        TraceRecorder sink;
        int stamps = 0;
        EXPECT_EQ(batch.prepare(state, sink, [&stamps] { ++stamps; }), KeyOutcome::too_short);
        EXPECT_EQ(stamps, 0);
        EXPECT_EQ(sink.text(), "");
    }
}

}  // namespace
}  // namespace vok::cipher
