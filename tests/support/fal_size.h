// The most bytes a Q0 file may hold: width x height x 3 of the FAL file beside it, and nothing
// where no FAL file was written. Every conversion the tests and the fuzz target run is held to it.
#pragma once

#include <cstdio>
#include <string>

inline long long q0_bytes_allowed(const std::string& fal) {
    const std::size_t line2 = fal.find('\n');
    long long width = 0, height = 0;
    if (line2 == std::string::npos || std::sscanf(fal.c_str() + line2 + 1, "%lld %lld", &width, &height) != 2) return 0;
    return width * height * 3;
}
