// What differs between compilers and processors, behind one small set of helpers, each with a
// portable body where no builtin exists.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)
#define TEMBRO_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define TEMBRO_ALWAYS_INLINE inline
#endif

// Instruction-set twins are compiled where the compiler targets x86 with SSE2 (every x86-64),
// the AVX2 ones beside them, chosen at run time. WebAssembly with its SIMD takes the SSE2 and
// SSSE3 twins through Emscripten's headers, which map them onto its own 128-bit instructions.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TEMBRO_X86_SIMD 1
#define TEMBRO_X86_AVX2 1
#define TEMBRO_TARGET(isa) __attribute__((target(isa)))
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__) && defined(__SSSE3__)
#define TEMBRO_X86_SIMD 1
#define TEMBRO_TARGET(isa)
#endif

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#endif

// A block of 64 coefficients whose first is `dc` and the others zero, before its values are put
// in. GCC makes a memset there a string instruction, whose start-up takes longer than the
// stores it replaces: eight 16-byte stores where SSE2 has them, the first holding the DC.
TEMBRO_ALWAYS_INLINE void start_block(std::int16_t* block, std::int16_t dc) {
#if defined(TEMBRO_X86_SIMD)
    auto* p = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(p, _mm_cvtsi32_si128(static_cast<std::uint16_t>(dc)));
    const __m128i zero = _mm_setzero_si128();  // written out: GCC would make a loop of them a memset
    _mm_storeu_si128(p + 1, zero);
    _mm_storeu_si128(p + 2, zero);
    _mm_storeu_si128(p + 3, zero);
    _mm_storeu_si128(p + 4, zero);
    _mm_storeu_si128(p + 5, zero);
    _mm_storeu_si128(p + 6, zero);
    _mm_storeu_si128(p + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(std::int16_t));
    block[0] = dc;
#endif
}

// Eight bytes as a big-endian number: one load, and one swap on a little-endian processor.
inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        return x;
    } else {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_bswap64(x);
#else
        x = (x & 0x00000000FFFFFFFFull) << 32 | (x & 0xFFFFFFFF00000000ull) >> 32;
        x = (x & 0x0000FFFF0000FFFFull) << 16 | (x & 0xFFFF0000FFFF0000ull) >> 16;
        return (x & 0x00FF00FF00FF00FFull) << 8 | (x & 0xFF00FF00FF00FF00ull) >> 8;
#endif
    }
}

// One byte to a stream that only this thread writes, without taking the stream's lock.
inline int put_byte(int c, std::FILE* f) {
#if defined(_WIN32)
    return _fputc_nolock(c, f);
#elif defined(__unix__) || defined(__APPLE__)
    return putc_unlocked(c, f);
#else
    return std::fputc(c, f);
#endif
}

// What the processor runs, asked once.
bool cpu_has_ssse3();
bool cpu_has_avx2();

