// What differs between compilers and processors, behind one small set of helpers, each with a
// portable body where no builtin exists.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

// An array left as allocated, so that none of its pages is touched before it is written: the
// standard's make_unique_for_overwrite, which some standard libraries in use still lack. The
// second form gives nullptr where memory runs out.
template <class T>
std::unique_ptr<T[]> uninitialised_array(std::size_t n) {
    return std::unique_ptr<T[]>(new T[n]);
}
template <class T>
std::unique_ptr<T[]> uninitialised_array_or_null(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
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

// The set bits of x. std::popcount is a library call on processors without an instruction for
// it, which x86-64 at its baseline is; this takes a dozen instructions everywhere.
inline int count_bits(std::uint64_t x) {
#if defined(__POPCNT__)
    return __builtin_popcountll(x);
#else
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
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

