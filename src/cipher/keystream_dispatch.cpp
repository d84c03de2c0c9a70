// Which keystream kernel runs: chosen once per process from what the CPU offers, or forced
// through VOK_KERNEL for tests and measurements.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "cipher/engine.h"
#include "cipher/field.h"
#include "cipher/keystream.h"
#include "cipher/keystream_kernels.h"
#include "cipher/wipe.h"

#if VOK_HAVE_SIMD
#include <cpuid.h>
#endif

namespace vok::cipher {
namespace {

constexpr std::array<std::string_view, 4> kernel_names{"reference", "portable", "ssse3", "avx2"};

#if VOK_HAVE_SIMD
struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
};

// AVX2 also needs the operating system to save the upper halves of the registers (OSXSAVE,
// and XCR0 with the SSE and AVX state bits).
CpuFeatures detect_cpu() {
    CpuFeatures f;
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return f;
    }
    f.ssse3 = (c & bit_SSSE3) != 0;
    const bool os_saves_avx = [c] {
        if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
            return false;
        }
        unsigned lo = 0;
        unsigned hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 0x6U) == 0x6U;
    }();
    if (os_saves_avx && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.avx2 = (b & bit_AVX2) != 0;
    }
    return f;
}

const CpuFeatures& cpu() {
    static const CpuFeatures features = detect_cpu();
    return features;
}
#endif

KernelId choose_kernel() {
    if (const char* forced = std::getenv("VOK_KERNEL"); forced != nullptr) {
        if (const std::optional<KernelId> id = kernel_from_name(forced); id && kernel_supported(*id)) {
            return *id;
        }
    }
    for (KernelId id : {KernelId::avx2, KernelId::ssse3}) {
        if (kernel_supported(id)) {
            return id;
        }
    }
    return KernelId::portable;
}

kernels::Kernel kernel_function(KernelId id) {
    switch (id) {
#if VOK_HAVE_SIMD
        case KernelId::avx2:
            return kernels::transform_avx2;
        case KernelId::ssse3:
            return kernels::transform_ssse3;
#endif
        default:
            return kernels::transform_portable;
    }
}

}  // namespace

std::string_view kernel_name(KernelId id) { return kernel_names[static_cast<std::size_t>(id)]; }

std::optional<KernelId> kernel_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kernel_names.size(); ++i) {
        if (kernel_names[i] == name) {
            return static_cast<KernelId>(i);
        }
    }
    return std::nullopt;
}

bool kernel_supported(KernelId id) {
    switch (id) {
        case KernelId::reference:
        case KernelId::portable:
            return true;
#if VOK_HAVE_SIMD
        case KernelId::ssse3:
            return cpu().ssse3;
        case KernelId::avx2:
            return cpu().avx2;
#endif
        default:
            return false;
    }
}

KernelId active_kernel() {
    static const KernelId chosen = choose_kernel();
    return chosen;
}

BlockTransformer::BlockTransformer(KernelId kernel)
    : kernel_(kernel_supported(kernel) ? kernel : KernelId::portable) {
    if (kernel_ == KernelId::reference) {
        return;
    }
    tables_ = std::make_unique<kernels::KernelTables>();
    if (kernel_ == KernelId::portable) {
        rows_ = std::make_unique<kernels::ProductRows>();
    }
}

void BlockTransformer::build(const CipherState& state) {
    if (tables_) {
        kernels::build_kernel_tables(*tables_, state);
    }
    if (rows_) {
        kernels::build_product_rows(*rows_, *tables_);
    }
}

std::array<std::span<std::byte>, 2> BlockTransformer::secret_regions() const {
    std::array<std::span<std::byte>, 2> regions{};
    if (tables_) {
        regions[0] = std::as_writable_bytes(std::span(tables_.get(), 1));
    }
    if (rows_) {
        regions[1] = std::as_writable_bytes(std::span(rows_.get(), 1));
    }
    return regions;
}

BlockTransformer::~BlockTransformer() {
    for (const std::span<std::byte> region : secret_regions()) {
        detail::wipe(region);
    }
}
BlockTransformer::BlockTransformer(BlockTransformer&&) noexcept = default;
BlockTransformer& BlockTransformer::operator=(BlockTransformer&&) noexcept = default;

void BlockTransformer::run(CipherState& state, std::uint8_t* blocks, std::size_t count) const {
    if (kernel_ == KernelId::reference) {
        for (std::size_t n = 0; n < count; ++n) {
            transform_block(state, std::span<std::uint8_t, block_size>(blocks + n * block_size, block_size));
        }
        return;
    }
    kernels::KernelRegs regs{};
    const detail::WipeOnReturn wipe_regs(std::as_writable_bytes(std::span(&regs, 1)));
    detail::to_kernel_regs(state, regs);
    kernel_function(kernel_)(regs, *tables_, rows_.get(), blocks, count);
    detail::from_kernel_regs(regs, state, count != 0);
}

bool BlockTransformer::has_stages() const {
#if VOK_HAVE_SIMD
    return kernel_ == KernelId::avx2;
#else
    return false;
#endif
}

void BlockTransformer::registers_stage(kernels::KernelRegs& regs, std::uint16_t* offsets,
                                       std::size_t count) const {
#if VOK_HAVE_SIMD
    kernels::registers_avx2(regs, *tables_, offsets, count);
#else
    (void)regs, (void)offsets, (void)count;
#endif
}

void BlockTransformer::chain_stage(kernels::KernelRegs& regs, const std::uint16_t* offsets,
                                   std::uint8_t* keystream, std::size_t count) const {
#if VOK_HAVE_SIMD
    kernels::chain_avx2(regs, *tables_, offsets, keystream, count);
#else
    (void)regs, (void)offsets, (void)keystream, (void)count;
#endif
}

namespace detail {

void to_kernel_regs(const CipherState& state, kernels::KernelRegs& regs) {
    std::copy(state.key_words.begin(), state.key_words.end(), regs.key_words);
    std::copy(state.reg_a.begin(), state.reg_a.end(), regs.reg_a);
    std::copy(state.reg_b.begin(), state.reg_b.end(), regs.reg_b);
    std::copy(state.lane_masks.begin(), state.lane_masks.end(), regs.lane_masks);
    for (std::size_t k = 0; k < 32; ++k) {
        regs.out_state[k] = word_byte(state.out_state, k);
    }
    regs.block_counter = state.block_counter;
}

void from_kernel_regs(const kernels::KernelRegs& regs, CipherState& state, bool keystream) {
    std::copy(std::begin(regs.key_words), std::end(regs.key_words), state.key_words.begin());
    std::copy(std::begin(regs.reg_a), std::end(regs.reg_a), state.reg_a.begin());
    std::copy(std::begin(regs.reg_b), std::end(regs.reg_b), state.reg_b.begin());
    state.out_state = load_le<8>(std::span<const std::uint8_t, 32>(regs.out_state));
    state.block_counter = regs.block_counter;
    if (keystream) {
        std::copy_n(regs.keystream, 16, state.ks_x.begin());
        std::copy_n(regs.keystream + 16, 16, state.ks_y.begin());
    }
}

}  // namespace detail

void BlockTransformer::transform(CipherState& state, std::span<std::uint8_t> blocks) const {
    const std::size_t whole = blocks.size() / block_size;
    run(state, blocks.data(), whole);
    const std::span<std::uint8_t> rest = blocks.subspan(whole * block_size);
    if (!rest.empty()) {
        // The tail meets the leading bytes of one more block, as transform_blocks does.
        std::array<std::uint8_t, block_size> tail{};
        std::copy(rest.begin(), rest.end(), tail.begin());
        run(state, tail.data(), 1);
        std::copy_n(tail.begin(), rest.size(), rest.begin());
        detail::wipe(std::as_writable_bytes(std::span(tail)));
    }
}

void BlockTransformer::skip(CipherState& state, std::uint64_t count) const {
    // The keystream of a skipped block still feeds out_state; it is made on scratch and dropped.
    constexpr std::size_t scratch_blocks = 64;
    std::array<std::uint8_t, scratch_blocks * block_size> scratch{};
    while (count != 0) {
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch_blocks));
        run(state, scratch.data(), now);
        count -= now;
    }
    detail::wipe(std::as_writable_bytes(std::span(scratch)));
}

}  // namespace vok::cipher
