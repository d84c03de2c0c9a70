// Which keystream kernel runs: chosen once per process from what the CPU offers, or forced
// through VOK_KERNEL for tests and measurements.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "cipher/block_transformer.h"
#include "cipher/field.h"
#include "cipher/keystream.h"
#include "cipher/keystream_kernels.h"
#include "cipher/wipe.h"

#if VOK_HAVE_SIMD
#include <cpuid.h>
#endif

namespace vok::cipher {
namespace {

#if VOK_HAVE_SIMD
struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
    bool gfni = false;  // with AVX-512 F, BW, DQ, VL and VBMI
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
    // The register state the operating system saves: SSE and AVX (bits 1, 2), and for AVX-512 the
    // mask registers and both halves of the wide ones (bits 5, 6, 7).
    const unsigned saved = [c] {
        if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
            return 0U;
        }
        unsigned lo = 0;
        unsigned hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return lo;
    }();
    const bool os_saves_avx = (saved & 0x6U) == 0x6U;
    const bool os_saves_avx512 = os_saves_avx && (saved & 0xE0U) == 0xE0U;
    if (os_saves_avx && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.avx2 = (b & bit_AVX2) != 0;
        const bool avx512 = (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 && (b & bit_AVX512DQ) != 0 &&
                            (b & bit_AVX512VL) != 0 && (c & bit_AVX512VBMI) != 0;
        f.gfni = f.avx2 && os_saves_avx512 && avx512 && (c & bit_GFNI) != 0;
    }
    return f;
}

const CpuFeatures& cpu() {
    static const CpuFeatures features = detect_cpu();
    return features;
}
#endif

bool always() { return true; }

// Every kernel in one place, in the order of KernelId, from the slowest to the fastest: its name,
// whether this CPU runs it, its function (none for the reference, which runs transform_block
// itself) and its two stages where it has them.
struct KernelEntry {
    KernelId id;
    std::string_view name;
    bool (*supported)();
    kernels::Kernel run;
    void (*registers)(kernels::KernelRegs&, const kernels::KernelTables&, std::uint16_t*, std::size_t);
    void (*chain)(kernels::KernelRegs&, const kernels::KernelTables&, const std::uint16_t*, std::uint8_t*,
                  std::size_t);
    // Keystream stored rather than XORed onto data, and the XOR of keystream onto data, where the
    // kernel has its own.
    void (*make)(kernels::KernelRegs&, const kernels::KernelTables&, std::uint8_t*, std::size_t);
    void (*apply)(std::uint8_t*, const std::uint8_t*, std::size_t);
};

#if !VOK_HAVE_SIMD
bool never() { return false; }
#endif

constexpr std::array<KernelEntry, 5> kernel_table{{
    {KernelId::reference, "reference", always, nullptr, nullptr, nullptr, nullptr, nullptr},
    {KernelId::portable, "portable", always, kernels::transform_portable, nullptr, nullptr, nullptr, nullptr},
#if VOK_HAVE_SIMD
    {KernelId::ssse3, "ssse3", [] { return cpu().ssse3; }, kernels::transform_ssse3, nullptr, nullptr,
     nullptr, nullptr},
    {KernelId::avx2, "avx2", [] { return cpu().avx2; }, kernels::transform_avx2, kernels::registers_avx2,
     kernels::chain_avx2, nullptr, kernels::apply_avx2},
    {KernelId::gfni, "gfni", [] { return cpu().gfni; }, kernels::transform_gfni, nullptr, nullptr,
     kernels::keystream_gfni, kernels::apply_avx2},
#else
    {KernelId::ssse3, "ssse3", never, nullptr, nullptr, nullptr, nullptr, nullptr},
    {KernelId::avx2, "avx2", never, nullptr, nullptr, nullptr, nullptr, nullptr},
    {KernelId::gfni, "gfni", never, nullptr, nullptr, nullptr, nullptr, nullptr},
#endif
}};

constexpr bool table_in_id_order() {
    for (std::size_t i = 0; i < kernel_table.size(); ++i) {
        if (static_cast<std::size_t>(kernel_table[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(table_in_id_order());

const KernelEntry& entry(KernelId id) { return kernel_table[static_cast<std::size_t>(id)]; }

KernelId choose_kernel() {
    if (const char* forced = std::getenv("VOK_KERNEL"); forced != nullptr) {
        if (const std::optional<KernelId> id = kernel_from_name(forced); id && kernel_supported(*id)) {
            return *id;
        }
    }
    // The fastest the CPU runs; the reference only when asked for.
    for (std::size_t i = kernel_table.size(); i-- > 1;) {
        if (kernel_table[i].supported()) {
            return kernel_table[i].id;
        }
    }
    return KernelId::portable;
}

// Runs a kernel over `count` blocks on its own copy of the state's registers, then moves the
// state on. The kernels throw nothing, so the wipe at the end is the only way out: the copy is
// key material.
template <typename RunKernel>
void on_kernel_regs(CipherState& state, std::size_t count, const RunKernel& run_kernel) {
    kernels::KernelRegs regs{};
    detail::to_kernel_regs(state, regs);
    run_kernel(regs);
    detail::from_kernel_regs(regs, state, count != 0);
    detail::wipe(std::as_writable_bytes(std::span(&regs, 1)));
}

}  // namespace

std::string_view kernel_name(KernelId id) { return entry(id).name; }

std::optional<KernelId> kernel_from_name(std::string_view name) {
    for (const KernelEntry& e : kernel_table) {
        if (e.name == name) {
            return e.id;
        }
    }
    return std::nullopt;
}

bool kernel_supported(KernelId id) { return entry(id).supported(); }

std::optional<std::string> passed_over_kernel_request() {
    const char* forced = std::getenv("VOK_KERNEL");
    if (forced == nullptr) {
        return std::nullopt;
    }
    if (const std::optional<KernelId> id = kernel_from_name(forced); id && kernel_supported(*id)) {
        return std::nullopt;
    }
    return std::string(forced);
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
    on_kernel_regs(state, count, [&](kernels::KernelRegs& regs) {
        entry(kernel_).run(regs, *tables_, rows_.get(), blocks, count);
    });
}

void BlockTransformer::make_keystream(CipherState& state, std::span<std::uint8_t> keystream) const {
    const auto make = entry(kernel_).make;
    if (make == nullptr) {
        // The blocks transformed over zeros are the keystream itself.
        std::fill(keystream.begin(), keystream.end(), std::uint8_t{0});
        transform(state, keystream);
        return;
    }
    const std::size_t count = keystream.size() / block_size;
    on_kernel_regs(state, count,
                   [&](kernels::KernelRegs& regs) { make(regs, *tables_, keystream.data(), count); });
}

void BlockTransformer::apply_keystream(std::span<std::uint8_t> data, const std::uint8_t* keystream) const {
    if (const auto apply = entry(kernel_).apply; apply != nullptr) {
        apply(data.data(), keystream, data.size());
        return;
    }
    // Eight bytes at a time, so the compiler can keep it in registers.
    std::uint8_t* out = data.data();
    const std::size_t words = data.size() / 8;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t d;
        std::uint64_t k;
        std::memcpy(&d, out + 8 * w, 8);
        std::memcpy(&k, keystream + 8 * w, 8);
        d ^= k;
        std::memcpy(out + 8 * w, &d, 8);
    }
    for (std::size_t i = 8 * words; i < data.size(); ++i) {
        out[i] ^= keystream[i];
    }
}

bool BlockTransformer::has_stages() const { return entry(kernel_).registers != nullptr; }

void BlockTransformer::registers_stage(kernels::KernelRegs& regs, std::uint16_t* offsets,
                                       std::size_t count) const {
    // Without stages there is nothing to run (callers ask has_stages first).
    if (const auto registers = entry(kernel_).registers; registers != nullptr) {
        registers(regs, *tables_, offsets, count);
    }
}

void BlockTransformer::chain_stage(kernels::KernelRegs& regs, const std::uint16_t* offsets,
                                   std::uint8_t* keystream, std::size_t count) const {
    if (const auto chain = entry(kernel_).chain; chain != nullptr) {
        chain(regs, *tables_, offsets, keystream, count);
    }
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
