#pragma once
// What this processor runs of the x86 kernels, asked once per process. Built only with the x86
// kernels, and kept out of their files: those are built with the flags of what they check for.

#include "internal/cipher_only.h"

namespace vok::cipher {

#if VOK_HAVE_SIMD
[[nodiscard]] bool cpu_runs_ssse3();
[[nodiscard]] bool cpu_runs_avx2();  // AVX2, with the operating system saving its registers
// AVX-512 F, BW, DQ, VL and VBMI, and GFNI, with the operating system saving their registers.
[[nodiscard]] bool cpu_runs_gfni();
#endif

}  // namespace vok::cipher
