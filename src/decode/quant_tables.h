// DQT segments into dequantization tables (T.81, B.2.4.1).
#pragma once

#include <cstdint>

// Zigzag position k -> natural index (8 x row + column) (T.81, Figure A.6), and its inverse.
extern const std::uint8_t zigzag_order[64];
extern const std::uint8_t zigzag_position[64];

void read_dqt_segment();
