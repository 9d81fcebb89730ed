// The four fast colour paths with SSE2: the same levels as their scalar twins, eight or sixteen
// pixels a step.
#pragma once

#if defined(__SSE2__)
#define TEMBRO_HAVE_SSE2_COLOUR 1
void convert_colour_h1v1_sse2(int x0);
void convert_colour_h2v1_sse2(int x0);
void convert_colour_h1v2_sse2(int x0);
void convert_colour_h2v2_sse2(int x0);
// AVX2 twins; nullptr where the processor lacks AVX2.
extern void (*const convert_colour_h1v1_avx2)(int x0);
extern void (*const convert_colour_h1v2_avx2)(int x0);
extern void (*const convert_colour_h2v1_avx2)(int x0);
extern void (*const convert_colour_h2v2_avx2)(int x0);
#endif
