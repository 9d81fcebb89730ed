// The table of kernel sets: plain and portable C++ everywhere, the x86 twins where the
// processor runs them.
#pragma once

#include <span>

#include "state/kernels.h"

// Every set this build has and this processor runs, the plain set first, the fastest last.
std::span<const Kernels> kernel_sets();
const Kernels& plain_kernels();
const Kernels& fastest_kernels();
