// libFuzzer target: one whole conversion of the input in a mode chosen by its first byte, with
// the fastest kernels on 1 to 4 threads (the last byte says how many), and again with the plain
// kernels on one thread, which must give the same status, console and Q0 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "run/kernel_sets.h"
#include "platform/console.h"
#include "run/run.h"
#include "fuzz_settings.h"
#include "../support/fal_size.h"

namespace {

const std::string& work_folder();

// The folder goes when the fuzzer ends, so that runs leave nothing in /dev/shm.
void remove_work_folder() {
    for (const char* name : {"/in.jpg", "/in.q0", "/in.fal", "/in.rgb", "/in.pal"}) std::remove((work_folder() + name).c_str());
    rmdir(work_folder().c_str());
}

const std::string& work_folder() {
    static const std::string folder = [] {
        char name[] = "/dev/shm/tembro-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        return std::string(name);
    }();
    static const bool removed_at_exit = std::atexit(remove_work_folder) == 0;
    (void)removed_at_exit;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* modes[] = {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"};
    static const char* levels[] = {"-i0", "-i3", "-i5", "-i2"};
    std::uint8_t pick = data[0];
    // Progressive frames are taken too: a sequential file converts the same with -p.
    std::vector<std::string> args{modes[pick % 6], levels[(pick / 6) % 4], "-p"};
    if (pick & 0x40) args.push_back("-y");
    if (pick & 0x80) args.push_back((pick & 0x20) ? "-f1" : "-f2");

    std::string in = work_folder() + "/in.jpg";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    args.push_back(in);

    struct Outcome {
        int status;
        std::string console, q0, fal;
    };
    auto convert = [&](const Kernels& kernels, int threads, int chunk_bytes) {
        Outcome o;
        o.status = run_tembro(args, {&o.console, &kernels, threads, chunk_bytes});
        if (std::FILE* q = std::fopen((work_folder() + "/in.q0").c_str(), "rb")) {
            char buf[65536];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, q)) > 0;) o.q0.append(buf, n);
            std::fclose(q);
        }
        if (std::FILE* q = std::fopen((work_folder() + "/in.fal").c_str(), "rb")) {
            char buf[256];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, q)) > 0;) o.fal.append(buf, n);
            std::fclose(q);
        }
        std::remove((work_folder() + "/in.q0").c_str());
        std::remove((work_folder() + "/in.fal").c_str());
        if (static_cast<long long>(o.q0.size()) > q0_bytes_allowed(o.fal)) std::abort();
        return o;
    };
    Outcome fast = convert(fastest_kernels(), fuzz_threads(data[size - 1]), fuzz_chunk_bytes(data[size - 1]));
    if (fast.status < 0 || fast.status > 4) std::abort();
    Outcome plain = convert(plain_kernels(), 1, 0);
    if (fast.status != plain.status || fast.console != plain.console || fast.q0 != plain.q0) std::abort();
    return 0;
}
