#pragma once
// The one object that runs the chosen keystream kernel (kernel_choice.h), and its stages.
// A keyed kernel's tables do not change once built, so its const calls may run on several
// threads at once, each on a state of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "cipher/cipher_state.h"
#include "cipher/kernel_choice.h"        // IWYU pragma: export
#include "cipher/reference_transform.h"  // IWYU pragma: export

namespace vok::cipher {

// The data goes through in chunks; chunk m meets the keystream of blocks blocks_per_chunk·m on,
// so a file's byte i always meets keystream byte i.
inline constexpr std::size_t chunk_size = 262144;
inline constexpr std::size_t blocks_per_chunk = chunk_size / block_size;

namespace kernels {
struct KernelTables;
struct ProductRows;
}  // namespace kernels

// What the register stage of a kernel in two stages leaves per block for the chain stage.
inline constexpr std::size_t stage_offsets_per_block = 32;

// Where one stage of a kernel in two stages stands (its registers, or its out_state chain), kept
// by the caller from one call to the next. Opaque: only the cipher reads it. Plain bytes, so that
// it can sit in a region that is wiped.
struct StageState {
    alignas(4) std::array<std::byte, 148> bytes{};
};

// Both stages start from `state`.
void start_stages(const CipherState& state, StageState& registers, StageState& chain);
// The state after both stages ran over the same blocks: the registers of the one, out_state and
// the last block's keystream of the other.
void merge_stages(const StageState& registers, const StageState& chain, CipherState& state);

// A kernel with the tables it needs for one accepted polynomial, built once (not per block or
// chunk). Needs the tap_tables of `state`; later states of the same key share them.
class KeyedKernel {
public:
    // Allocates the tables of `kernel`; build() fills them.
    explicit KeyedKernel(KernelId kernel = active_kernel());
    KeyedKernel(const CipherState& state, KernelId kernel) : KeyedKernel(kernel) { build(state); }
    explicit KeyedKernel(const CipherState& state) : KeyedKernel(state, active_kernel()) {}
    ~KeyedKernel();  // wipes the tables: they are made from the key
    KeyedKernel(KeyedKernel&&) noexcept;
    KeyedKernel& operator=(KeyedKernel&&) noexcept;

    // The contract of transform_blocks, with this kernel.
    void transform(CipherState& state, std::span<std::uint8_t> blocks) const;
    // The keystream of keystream.size() / block_size whole blocks (a multiple of block_size),
    // what transform would make of zeros, written without reading what was there.
    void make_keystream(CipherState& state, std::span<std::uint8_t> keystream) const;
    // XORs keystream[0..data.size()) onto data.
    void apply_keystream(std::span<std::uint8_t> data, const std::uint8_t* keystream) const;
    [[nodiscard]] KernelId kernel() const { return kernel_; }
    // Whether this kernel also runs as two stages over the same blocks, one after the other: the
    // registers, which never read out_state, then the out_state chain. A caller can then run
    // each stage on a thread of its own. `offsets` holds stage_offsets_per_block values per
    // block; the chain stage writes the keystream itself, 32 bytes per block.
    [[nodiscard]] bool has_stages() const;
    void registers_stage(StageState& registers, std::uint16_t* offsets, std::size_t count) const;
    void chain_stage(StageState& chain, const std::uint16_t* offsets, std::uint8_t* keystream,
                     std::size_t count) const;
    // The tables for the tap tables of `state`, which must be those of an accepted polynomial.
    void build(const CipherState& state);
    // The memory that holds what the tables were made from the key (empty spans where none).
    [[nodiscard]] std::array<std::span<std::byte>, 2> secret_regions() const;

private:
    void run(CipherState& state, std::uint8_t* blocks, std::size_t count) const;

    KernelId kernel_;
    std::unique_ptr<kernels::KernelTables> tables_;
    std::unique_ptr<kernels::ProductRows> rows_;
};

}  // namespace vok::cipher
