#include "cipher/keyed_kernel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cipher/reference_transform.h"
#include "internal/byte_view.h"
#include "internal/kernel_table.h"
#include "internal/kernels.h"
#include "internal/wipe.h"

namespace vok::cipher {
namespace {

// Runs a kernel over `count` blocks on its own copy of the state's registers, then moves the
// state on. The kernels throw nothing, so the wipe at the end is the only way out: the copy is
// key material.
template <typename RunKernel>
void on_kernel_state(CipherState& state, const RunKernel& run_kernel) {
    kernels::KernelState regs{};
    kernels::load_kernel_state(state, regs);
    run_kernel(regs);
    kernels::store_kernel_state(regs, state);
    detail::wipe(std::as_writable_bytes(std::span(&regs, 1)));
}

static_assert(sizeof(kernels::KernelState) == sizeof(StageState));
static_assert(alignof(kernels::KernelState) <= alignof(StageState));
static_assert(kernels::block_offsets == stage_offsets_per_block);

kernels::KernelState kernel_state_of(const StageState& stage) {
    kernels::KernelState regs;
    std::memcpy(&regs, stage.bytes.data(), sizeof regs);
    return regs;
}

// The same for a stage's own state; the copy is key material too.
template <typename RunStage>
void on_stage_kernel_state(StageState& stage, const RunStage& run_stage) {
    kernels::KernelState regs = kernel_state_of(stage);
    run_stage(regs);
    std::memcpy(stage.bytes.data(), &regs, sizeof regs);
    detail::wipe(std::as_writable_bytes(std::span(&regs, 1)));
}

}  // namespace

KeyedKernel::KeyedKernel(KernelId kernel) : kernel_(kernel_supported(kernel) ? kernel : KernelId::portable) {
    if (kernel_ == KernelId::reference) {
        return;
    }
    tables_ = std::make_unique<kernels::KernelTables>();
    if (kernel_entry(kernel_).product_rows) {
        rows_ = std::make_unique<kernels::ProductRows>();
    }
}

void KeyedKernel::build(const CipherState& state) {
    if (tables_) {
        kernels::build_kernel_tables(*tables_, state);
    }
    if (rows_) {
        kernels::build_product_rows(*rows_, *tables_);
    }
}

std::array<std::span<std::byte>, 2> KeyedKernel::secret_regions() const {
    std::array<std::span<std::byte>, 2> regions{};
    if (tables_) {
        regions[0] = std::as_writable_bytes(std::span(tables_.get(), 1));
    }
    if (rows_) {
        regions[1] = std::as_writable_bytes(std::span(rows_.get(), 1));
    }
    return regions;
}

KeyedKernel::~KeyedKernel() {
    for (const std::span<std::byte> region : secret_regions()) {
        detail::wipe(region);
    }
}
KeyedKernel::KeyedKernel(KeyedKernel&&) noexcept = default;
KeyedKernel& KeyedKernel::operator=(KeyedKernel&&) noexcept = default;

void KeyedKernel::run(CipherState& state, std::uint8_t* blocks, std::size_t count) const {
    if (kernel_ == KernelId::reference) {
        for (std::size_t n = 0; n < count; ++n) {
            transform_block(state, std::span<std::uint8_t, block_size>(blocks + n * block_size, block_size));
        }
        return;
    }
    on_kernel_state(state, [&](kernels::KernelState& regs) {
        kernel_entry(kernel_).run(regs, *tables_, rows_.get(), blocks, count);
    });
}

void KeyedKernel::make_keystream(CipherState& state, std::span<std::uint8_t> keystream) const {
    const auto make = kernel_entry(kernel_).make;
    if (make == nullptr) {
        // The blocks transformed over zeros are the keystream itself.
        std::fill(keystream.begin(), keystream.end(), std::uint8_t{0});
        transform(state, keystream);
        return;
    }
    const std::size_t count = keystream.size() / block_size;
    on_kernel_state(state,
                    [&](kernels::KernelState& regs) { make(regs, *tables_, keystream.data(), count); });
}

void KeyedKernel::apply_keystream(std::span<std::uint8_t> data, const std::uint8_t* keystream) const {
    if (const auto apply = kernel_entry(kernel_).apply; apply != nullptr) {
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

bool KeyedKernel::has_stages() const { return kernel_entry(kernel_).registers != nullptr; }

void KeyedKernel::registers_stage(StageState& registers, std::uint16_t* offsets, std::size_t count) const {
    // Without stages there is nothing to run (callers ask has_stages first).
    if (const auto run = kernel_entry(kernel_).registers; run != nullptr) {
        on_stage_kernel_state(registers,
                              [&](kernels::KernelState& regs) { run(regs, *tables_, offsets, count); });
    }
}

void KeyedKernel::chain_stage(StageState& chain, const std::uint16_t* offsets, std::uint8_t* keystream,
                              std::size_t count) const {
    if (const auto run = kernel_entry(kernel_).chain; run != nullptr) {
        on_stage_kernel_state(
            chain, [&](kernels::KernelState& regs) { run(regs, *tables_, offsets, keystream, count); });
    }
}

void start_stages(const CipherState& state, StageState& registers, StageState& chain) {
    kernels::KernelState regs{};
    kernels::load_kernel_state(state, regs);
    std::memcpy(chain.bytes.data(), &regs, sizeof regs);
    registers = chain;
    detail::wipe(std::as_writable_bytes(std::span(&regs, 1)));
}

void merge_stages(const StageState& registers, const StageState& chain, CipherState& state) {
    kernels::KernelState from_registers = kernel_state_of(registers);
    kernels::KernelState merged = kernel_state_of(chain);
    std::copy(std::begin(from_registers.key_words), std::end(from_registers.key_words),
              std::begin(merged.key_words));
    std::copy(std::begin(from_registers.reg_a), std::end(from_registers.reg_a), std::begin(merged.reg_a));
    std::copy(std::begin(from_registers.reg_b), std::end(from_registers.reg_b), std::begin(merged.reg_b));
    merged.block_counter = from_registers.block_counter;
    kernels::store_kernel_state(merged, state);
    for (kernels::KernelState* regs : {&from_registers, &merged}) {
        detail::wipe(std::as_writable_bytes(std::span(regs, 1)));
    }
}

namespace kernels {

// The last block's keystream goes in too, so that it comes back unchanged over zero blocks.
void load_kernel_state(const CipherState& state, KernelState& regs) {
    std::copy(state.key_words.begin(), state.key_words.end(), regs.key_words);
    std::copy(state.reg_a.begin(), state.reg_a.end(), regs.reg_a);
    std::copy(state.reg_b.begin(), state.reg_b.end(), regs.reg_b);
    std::copy(state.lane_masks.begin(), state.lane_masks.end(), regs.lane_masks);
    for (std::size_t k = 0; k < 32; ++k) {
        regs.out_state[k] = word_byte(state.out_state, k);
    }
    regs.block_counter = state.block_counter;
    std::copy(state.ks_x.begin(), state.ks_x.end(), regs.keystream);
    std::copy(state.ks_y.begin(), state.ks_y.end(), regs.keystream + 16);
}

void store_kernel_state(const KernelState& regs, CipherState& state) {
    std::copy(std::begin(regs.key_words), std::end(regs.key_words), state.key_words.begin());
    std::copy(std::begin(regs.reg_a), std::end(regs.reg_a), state.reg_a.begin());
    std::copy(std::begin(regs.reg_b), std::end(regs.reg_b), state.reg_b.begin());
    state.out_state = load_le<8>(std::span<const std::uint8_t, 32>(regs.out_state));
    state.block_counter = regs.block_counter;
    std::copy_n(regs.keystream, 16, state.ks_x.begin());
    std::copy_n(regs.keystream + 16, 16, state.ks_y.begin());
}

}  // namespace kernels

void KeyedKernel::transform(CipherState& state, std::span<std::uint8_t> blocks) const {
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

}  // namespace vok::cipher
