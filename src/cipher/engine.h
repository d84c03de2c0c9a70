#pragma once
// What the batch driver needs of the cipher engine, per file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/cipher_state.h"
#include "cipher/thread_starter.h"
#include "cipher/trace.h"

namespace vok::cipher {

inline constexpr std::size_t block_size = 32;
inline constexpr std::size_t chunk_size = 262144;
inline constexpr std::size_t blocks_per_chunk = chunk_size / block_size;
// How many chunks of keystream a large file may have made ahead of its data: enough that the
// sides of a stream rarely wait on each other's slow moments.
inline constexpr std::size_t ahead_chunks = 4;
inline constexpr std::size_t ahead_buffer_size = ahead_chunks * chunk_size;
// Room for what the register stage leaves for the chain stage (32 values a block), as many chunks.
inline constexpr std::size_t ahead_offsets_size = ahead_chunks * blocks_per_chunk * 32;

// Fewer bytes are refused as too short (the length test alone would let the empty one pass).
inline constexpr std::size_t min_password_size = 9;

enum class KeyOutcome {
    ready,      // tap tables built; the data phase may start
    too_short,  // the length test refused the password or a rekey text
    unusable,   // the rekeys of this password go round in a cycle: no key can be made from it
};

// The whole per-file key preparation: the password's key schedule, then
// `after_schedule` (the caller takes its clock stamp there), block_counter = 0,
// the polynomial check with its "l=%d\n" line, and the rekeys it needs.
// All trace lines go to `trace`, in order. The refusal is returned, never printed: too_short comes
// before `after_schedule` for the password, or during a rekey (after the lines traced so far);
// unusable during the rekeys. The password is its bytes before the first zero byte, and needs
// at least min_password_size of them.
// A polynomial whose only root is 255 is rejected and rekeyed like any other, so ready always
// means the tap tables are built.
[[nodiscard]] KeyOutcome prepare_file_key(CipherState& state, std::span<const std::uint8_t> password,
                                          TraceSink& trace, const std::function<void()>& after_schedule);

// The reference kernel over many blocks: transform_block once per block.
// blocks: whole 32-byte blocks, transformed in place, in order; the state moves on one step per block.
// A shorter tail, which the driver never passes, is XORed with the leading bytes of the next
// keystream block (one step more) rather than left in clear. Allocates nothing.
void transform_blocks(CipherState& state, std::span<std::uint8_t> blocks);

// The keystream kernels. Every one gives the bytes and the final state of the reference.
enum class KernelId { reference, portable, ssse3, avx2 };

[[nodiscard]] std::string_view kernel_name(KernelId id);
[[nodiscard]] std::optional<KernelId> kernel_from_name(std::string_view name);
// Built into this program and runnable on this CPU.
[[nodiscard]] bool kernel_supported(KernelId id);
// Chosen once per process: the kernel VOK_KERNEL names (reference, portable, ssse3, avx2) when it
// is supported, else the fastest supported one.
[[nodiscard]] KernelId active_kernel();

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
    [[nodiscard]] KernelId kernel() const { return kernel_; }
    // Whether this kernel also runs as two stages over the same blocks, one after the other: the
    // registers, which never read out_state, then the out_state chain. A stream can then keep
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

// A key state that is not a whole key: never made ready by prepare_file_key, or wiped since
// (the interrupt handler wipes it). Its keystream would leave the data as good as in clear, so
// the stream and the batch key refuse it rather than use it.
class KeyNotReady : public std::runtime_error {
public:
    KeyNotReady() : std::runtime_error("the key state is not a ready key (never prepared, or wiped)") {}
};

// The data of one file, read after read. Each read stands for 8192 blocks of keystream, as if
// the whole chunk were transformed, but only the blocks that hold data are made at once; the
// others are owed and made (and dropped) only if another read brings data after all, such as
// from a file that grew while it was read.
//
// Given a read-ahead buffer of ahead_buffer_size bytes and a way to start threads, the first
// full read starts a second thread that makes the keystream of the following chunks there, up
// to ahead_chunks ahead, while the caller writes and reads (the keystream never depends on the
// data); a file of whole chunks thus makes up to ahead_chunks chunks of keystream that no data
// meets. Files below one chunk never start the thread. Given also ahead_offsets_size values of
// room and a kernel with stages, the register stage runs on a third thread, up to ahead_chunks
// chunks ahead of the chain. Without `start_thread` no thread is started and every chunk is
// made in turn.
//
// Every read checks that `state` holds a ready key (key_ready), before and after its data meets
// the keystream, and throws KeyNotReady when it does not.
class FileStream {
public:
    FileStream(CipherState& state, const BlockTransformer& transformer,
               std::span<std::uint8_t> ahead_buffer = {}, std::span<std::uint16_t> ahead_offsets = {},
               ThreadStarter start_thread = {});
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // data: the bytes of one read, at most chunk_size, transformed in place. `state` is not to
    // be touched from outside between reads, nor read before the stream is gone. Throws
    // KeyNotReady, the data then not to be used, when the key state is not a ready key.
    void transform_read(std::span<std::uint8_t> data);
    // Blocks of earlier reads not made yet (none once chunks are made ahead).
    [[nodiscard]] std::uint64_t owed_blocks() const { return ahead_ ? 0 : owed_blocks_; }

private:
    class ReadAhead;

    CipherState& state_;
    const BlockTransformer& transformer_;
    std::span<std::uint8_t> ahead_buffer_;
    std::span<std::uint16_t> ahead_offsets_;
    ThreadStarter start_thread_;
    bool read_ahead_;
    std::uint64_t owed_blocks_ = 0;
    std::unique_ptr<ReadAhead> ahead_;
};

// The key state after the polynomial stage depends on the password alone: the first file of a
// batch runs prepare_file_key, every later one starts from a copy, with the same trace lines
// replayed and its own after_schedule call in the same place.
class BatchKey {
public:
    // password: the batch's password, which must outlive this object. Everything this object
    // holds is allocated here, before any secret is written to it.
    explicit BatchKey(std::span<const std::uint8_t> password);
    ~BatchKey();  // wipes the key state and the keystream it holds
    BatchKey(const BatchKey&) = delete;
    BatchKey& operator=(const BatchKey&) = delete;

    // prepare_file_key(state, password, trace, after_schedule), seen from outside. Throws
    // KeyNotReady when the key made for the first file has been wiped since.
    [[nodiscard]] KeyOutcome prepare(CipherState& state, TraceSink& trace,
                                     const std::function<void()>& after_schedule);
    // The kernel for this key; only after prepare returned ready.
    [[nodiscard]] const BlockTransformer& transformer() const { return transformer_; }
    // Room for the keystream made ahead, and for the register stage's values (none on a machine
    // of fewer than four processors), shared by the files of the batch.
    [[nodiscard]] std::span<std::uint8_t> ahead_buffer() { return ahead_buffer_; }
    [[nodiscard]] std::span<std::uint16_t> ahead_offsets() { return ahead_offsets_; }
    // Every region of this object that holds key material or keystream, for wiping from a
    // signal handler: the key state, the kernel tables, the keystream made ahead and the register
    // stage's values.
    [[nodiscard]] std::array<std::span<std::byte>, 5> secret_regions();

private:
    std::span<const std::uint8_t> password_;
    bool prepared_ = false;
    KeyOutcome outcome_ = KeyOutcome::ready;
    bool scheduled_ = false;  // after_schedule was reached
    std::string trace_;
    std::vector<std::size_t> trace_ends_;  // where each traced piece ends in trace_
    std::unique_ptr<CipherState> state_;
    BlockTransformer transformer_;
    std::vector<std::uint8_t> ahead_buffer_;
    std::vector<std::uint16_t> ahead_offsets_;
};

}  // namespace vok::cipher
