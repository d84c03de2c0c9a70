// What the processor runs of the x86 kernels, asked once.
#include "internal/cpu_features.h"

#if VOK_HAVE_SIMD
#include <cpuid.h>

namespace vok::cipher {
namespace {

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

}  // namespace

bool cpu_runs_ssse3() { return cpu().ssse3; }
bool cpu_runs_avx2() { return cpu().avx2; }
bool cpu_runs_gfni() { return cpu().gfni; }

}  // namespace vok::cipher
#endif
