// One conversion from its arguments to its exit status: what the program's main calls, and what
// tests, the fuzzer and other programs call in its place. Runs share nothing: several may run at
// once, on threads of one process, each with its own files.
#pragma once

#include <string>
#include <vector>

#include "state/decoder_state.h"
#include "state/kernels.h"

struct RunSettings {
    // Where the report goes: standard output, or this string (Shift JIS bytes, or the English
    // report's ASCII, as standard output would carry them).
    std::string* console = nullptr;
    // A set of the kernel table in place of the fastest.
    const Kernels* kernels = nullptr;
    // Threads a scan may use; 0 chooses them from the processors free when the first scan starts.
    int threads = 0;
    // Entropy-coded bytes a worker takes at once; 0 for the default. Tests set it small, which
    // also lets small pictures use threads.
    int chunk_bytes = 0;
    // Where given, told how the scans were decoded.
    ThreadReport* report = nullptr;
};

// Runs one conversion as the program does, returning its exit status: every fault ends here,
// with the files closed.
int run_tembro(const std::vector<std::string>& arguments, const RunSettings& settings = {});
