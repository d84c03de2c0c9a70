#pragma once
// The keystream kernels, the choice among them, and the one object that runs the chosen one.
// Single-threaded calls only: whoever wants keystream made on other threads runs these there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cipher/cipher_state.h"

namespace vok::cipher {

inline constexpr std::size_t block_size = 32;
// The data goes through in chunks; chunk m meets the keystream of blocks blocks_per_chunk·m on,
// so a file's byte i always meets keystream byte i.
inline constexpr std::size_t chunk_size = 262144;
inline constexpr std::size_t blocks_per_chunk = chunk_size / block_size;

// The reference kernel over many blocks: transform_block once per block.
// blocks: whole 32-byte blocks, transformed in place, in order; the state moves on one step per block.
// A shorter tail is XORed with the leading bytes of the next keystream block (one step more)
// rather than left in clear. Allocates nothing.
void transform_blocks(CipherState& state, std::span<std::uint8_t> blocks);

// The keystream kernels. Every one gives the bytes and the final state of the reference.
enum class KernelId { reference, portable, ssse3, avx2, gfni };

[[nodiscard]] std::string_view kernel_name(KernelId id);
[[nodiscard]] std::optional<KernelId> kernel_from_name(std::string_view name);
// Built into this program and runnable on this CPU.
[[nodiscard]] bool kernel_supported(KernelId id);
// Chosen once per process: the kernel VOK_KERNEL names (reference, portable, ssse3, avx2, gfni) when it
// is supported, else the fastest supported one.
[[nodiscard]] KernelId active_kernel();
// The value of VOK_KERNEL when it is set but names no kernel that runs here, so that the choice
// above passed it over; nullopt when it is unset or honoured.
[[nodiscard]] std::optional<std::string> passed_over_kernel_request();

namespace kernels {
struct KernelTables;
struct ProductRows;
struct KernelRegs;
}  // namespace kernels

// A kernel with the tables it needs for one accepted polynomial, built once (not per block or
// chunk). Needs the tap_tables of `state`; later states of the same key share them.
class BlockTransformer {
public:
    // Allocates the tables of `kernel`; build() fills them.
    explicit BlockTransformer(KernelId kernel = active_kernel());
    BlockTransformer(const CipherState& state, KernelId kernel) : BlockTransformer(kernel) { build(state); }
    explicit BlockTransformer(const CipherState& state) : BlockTransformer(state, active_kernel()) {}
    ~BlockTransformer();  // wipes the tables: they are made from the key
    BlockTransformer(BlockTransformer&&) noexcept;
    BlockTransformer& operator=(BlockTransformer&&) noexcept;

    // The contract of transform_blocks, with this kernel.
    void transform(CipherState& state, std::span<std::uint8_t> blocks) const;
    // Moves the state on `count` blocks, as transforming them would; no data is touched.
    void skip(CipherState& state, std::uint64_t count) const;
    // The keystream of keystream.size() / block_size whole blocks (a multiple of block_size),
    // what transform would make of zeros, written without reading what was there.
    void make_keystream(CipherState& state, std::span<std::uint8_t> keystream) const;
    // XORs keystream[0..data.size()) onto data.
    void apply_keystream(std::span<std::uint8_t> data, const std::uint8_t* keystream) const;
    [[nodiscard]] KernelId kernel() const { return kernel_; }
    // Whether this kernel also runs as two stages over the same blocks, one after the other: the
    // registers, which never read out_state, then the out_state chain. A caller can then run
    // each stage on a thread of its own. `offsets` holds 32 values per block; the chain stage
    // writes the keystream itself, 32 bytes per block.
    [[nodiscard]] bool has_stages() const;
    void registers_stage(kernels::KernelRegs& regs, std::uint16_t* offsets, std::size_t count) const;
    void chain_stage(kernels::KernelRegs& regs, const std::uint16_t* offsets, std::uint8_t* keystream,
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

namespace detail {
// CipherState and the kernels' view of it, both ways; keystream: ks_x and ks_y are taken too.
void to_kernel_regs(const CipherState& state, kernels::KernelRegs& regs);
void from_kernel_regs(const kernels::KernelRegs& regs, CipherState& state, bool keystream);
}  // namespace detail

}  // namespace vok::cipher
