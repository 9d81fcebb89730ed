// One conversion from its arguments to its exit status: what the program's main calls, and what
// tests, the fuzzer and other programs call in its place.
#pragma once

#include <string>
#include <vector>

#include "state/kernels.h"

// Runs one conversion as the program does, returning its exit status: every fault ends here,
// with the files closed. `kernels` picks a set of the kernel table in place of the fastest,
// `threads` a number of threads in place of the default (0), and `chunk_bytes` the entropy-coded
// bytes a worker takes at once (0 for the default; tests set it small), for tests that compare
// them.
int run_tembro(const std::vector<std::string>& arguments, const Kernels* kernels = nullptr, int threads = 0,
               int chunk_bytes = 0);
