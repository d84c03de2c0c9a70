#pragma once
// The cipher's changing state: one record per process, rebuilt from the password for every file.

#include <array>
#include <cstdint>

namespace vok::cipher {

using Word4 = std::array<std::uint32_t, 4>;
using Word8 = std::array<std::uint32_t, 8>;
using Bytes16 = std::array<std::uint8_t, 16>;
using TapTables = std::array<std::array<std::uint8_t, 256>, 32>;

// What key_ready holds while the record holds a whole key.
inline constexpr std::uint32_t key_ready_mark = 0x6b657921;

struct CipherState {
    // key_ready_mark once prepare_file_key has made a whole key, 0 before and once wiped: a
    // keystream made from a wiped record would leave the data in clear. First in the record,
    // so that a wipe, which runs from the start, clears it before any key byte.
    std::uint32_t key_ready = 0;
    std::array<std::uint8_t, 32> key_text{};  // kept across rekeys of one file; a rekey text is laid over it
    Word8 key_words{};                        // K0..K7, also read as lanes Qj = K(2j+1):K(2j)
    Word4 reg_a{};
    Word4 reg_b{};
    Word4 reg_c{};
    Word4 reg_d{};
    Word8 out_state{};   // S0..S7, fed back from every block's keystream
    Word4 lane_masks{};  // M0..M3, always the fixed values

    Bytes16 poly_lo{};                   // coefficient bytes c_0..c_15 (bytes of reg_d)
    Bytes16 poly_hi{};                   // coefficient bytes c_16..c_31 (bytes of reg_c)
    alignas(32) TapTables tap_tables{};  // tap_tables[t][v]; 0..15 feed ks_x, 16..31 feed ks_y

    std::uint32_t block_counter = 0;  // blocks transformed since the file's key schedule
    Bytes16 ks_x{};                   // keystream of the last block, bytes 0..15
    Bytes16 ks_y{};                   // keystream of the last block, bytes 16..31
};

}  // namespace vok::cipher
