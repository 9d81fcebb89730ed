// DQT segments into dequantization tables (T.81, B.2.4.1).
#pragma once

#include <cstdint>

// A quantization table (T.81, B.2.4.1), values times 16 in zigzag order.
struct QuantTable {
    int defined;             // 0 until a DQT segment defines it, -1 afterwards
    std::int16_t values[64]; // entry k belongs to zigzag position k; low 16 bits of value x 16
};

// Zigzag position k -> natural index (8 x row + column) (T.81, Figure A.6), and its inverse.
extern const std::uint8_t zigzag_order[64];
extern const std::uint8_t zigzag_position[64];

void read_dqt_segment();
