/*
 * Builds, once per process, the list of kernel sets that can run here, and hands out the whole
 * list, its first or its last. Each x86 set after sse2 is made from a copy of the one before with
 * some entries replaced, so an entry without a faster twin keeps the earlier one. Position carries
 * the meaning: plain must be added first and the fastest last.
 */
#include "run/kernel_sets.h"

#include "decode/idct.h"
#include "decode/idct_simd.h"
#include "output/row_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/colour_convert_simd.h"
#include "pixels/grey_dc_convert.h"
#include "pixels/grey_dc_convert_simd.h"
#include "platform/builtins.h"

namespace {

// The values go to the members of Kernels by position, so a member added or moved there must be
// followed here and in sse2_set. Empty braces stand for entries this set does not provide.
constexpr Kernels plain_set{
    "plain", false, false, idct_block, idct_two_blocks,
    convert_colour_h1v1, convert_colour_h2v1, convert_colour_h1v2, convert_colour_h2v2, {}, {}, {}, {},
    convert_grey_direct, {}, interleave_plain, half_line_plain, false,
};

// Plain C++ too, with the wide bit reader and MCUs in pairs: the fastest set where no twin of
// an instruction set exists.
Kernels portable() {
    Kernels k = plain_set;
    k.name = "portable";
    k.wide_bit_reading = true;
    k.mcus_in_pairs = true;
    return k;
}

#if defined(TEMBRO_X86_SIMD)
constexpr Kernels sse2_set{
    "sse2", true, true, idct_block_sse2, idct_two_blocks_sse2,
    convert_colour_h1v1_sse2, convert_colour_h2v1_sse2, convert_colour_h1v2_sse2, convert_colour_h2v2_sse2, {}, {}, {}, {},
    convert_grey_direct_sse2, {}, interleave_plain, half_line_sse2, true,
};

Kernels with_ssse3(Kernels k) {
    k.name = "ssse3";
    k.interleave = interleave_ssse3;
    k.rgb_grey_direct = rgb_grey_direct_ssse3;
    return k;
}

#if defined(TEMBRO_X86_AVX2)
// Expects the ssse3 set: its interleave stays in use, as do the single-block IDCT and the
// half-line kernel of sse2.
Kernels with_avx2(Kernels k) {
    k.name = "avx2";
    k.idct_pair = idct_two_blocks_avx2;
    k.colour_h1v1 = convert_colour_h1v1_avx2;
    k.colour_h2v1 = convert_colour_h2v1_avx2;
    k.colour_h1v2 = convert_colour_h1v2_avx2;
    k.colour_h2v2 = convert_colour_h2v2_avx2;
    k.rgb_h1v1 = rgb_colour_h1v1_avx2;
    k.rgb_h2v1 = rgb_colour_h2v1_avx2;
    k.rgb_h1v2 = rgb_colour_h1v2_avx2;
    k.rgb_h2v2 = rgb_colour_h2v2_avx2;
    k.rgb_grey_direct = rgb_grey_direct_avx2;
    return k;
}
#endif
#endif

// Five is the most that table() adds, and add does not check the bound: a sixth set needs a larger
// array.
struct KernelTable {
    Kernels set[5];
    int count = 0;
    void add(const Kernels& k) { set[count++] = k; }
};

// Initialised on the first call, which the language makes safe when several runs start at once on
// different threads. The references and the span handed out below stay valid because the table is
// static.
const KernelTable& table() {
    static const KernelTable all = [] {
        KernelTable t;
        t.add(plain_set);
        t.add(portable());
#if defined(TEMBRO_X86_SIMD)
        t.add(sse2_set);
        if (cpu_has_ssse3()) t.add(with_ssse3(sse2_set));
#if defined(TEMBRO_X86_AVX2)
        // Both features are tested because this set still holds SSSE3 kernels.
        if (cpu_has_ssse3() && cpu_has_avx2()) t.add(with_avx2(with_ssse3(sse2_set)));
#endif
#endif
        return t;
    }();
    return all;
}

}  // namespace

std::span<const Kernels> kernel_sets() { return {table().set, static_cast<std::size_t>(table().count)}; }
const Kernels& plain_kernels() { return table().set[0]; }
// The last entry is at least "portable", which is added in every build.
const Kernels& fastest_kernels() { return table().set[table().count - 1]; }
