// Every kernel with what this CPU runs of them.
#include "internal/kernel_table.h"

#include <array>
#include <cstddef>

#include "internal/kernels.h"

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

#if !VOK_HAVE_SIMD || !VOK_HAVE_NEON
bool never() { return false; }
#endif

constexpr std::array<KernelEntry, kernel_count> kernel_table{{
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
#if VOK_HAVE_NEON
    // Built only for ARM64, where every processor has Advanced SIMD (and so does the rest of
    // the program, which the compiler builds for it).
    {KernelId::neon, "neon", always, kernels::transform_neon, nullptr, nullptr, nullptr, nullptr},
#else
    {KernelId::neon, "neon", never, nullptr, nullptr, nullptr, nullptr, nullptr},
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

}  // namespace

const KernelEntry& kernel_entry(KernelId id) { return kernel_table[static_cast<std::size_t>(id)]; }

}  // namespace vok::cipher
