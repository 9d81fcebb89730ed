// How the fuzz target reads its settings from the input's last byte; the regression test of
// the saved inputs reads them the same way.
#pragma once

#include <cstdint>

// Threads: 1 to 4 from the low two bits.
inline int fuzz_threads(std::uint8_t last) { return 1 + last % 4; }
// Chunk size from the other six: 0 (the default) or 16 to about 1,500 bytes, so that small
// inputs too are decoded on the threads, from the middle of codes.
inline int fuzz_chunk_bytes(std::uint8_t last) { return (last >> 2) == 0 ? 0 : 16 + 23 * (last >> 2); }
