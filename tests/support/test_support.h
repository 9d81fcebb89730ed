// Running the converter in-process, temporary folders, and the console's expected bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "platform/console.h"
#include "state/decoder_state.h"
#include "state/kernels.h"

namespace test {

struct RunResult {
    int status;
    std::string console;  // Shift JIS bytes, as standard output would carry them
};

// Runs the converter with the arguments, collecting the console in memory; with the kernel set
// given, or the fastest, and on the threads given, or one.
// A chunk size (bytes of entropy-coded data a worker takes) other than 0 puts even small
// pictures on the threads, in small chunks.
// Where `report` is given, it is told how the scans were decoded.
RunResult run(const std::vector<std::string>& arguments, const Kernels* kernels = nullptr, int threads = 1,
              int chunk_bytes = 0, ThreadReport* report = nullptr);

// The record a test of one stage works on, as a run would hand it over: zeroed with the
// defaults by clear(), its console collected in `console`.
class StageRecord {
public:
    StageRecord() : console_(&console), record_(new_record(console_)), state(*record_) {}
    void clear() {
        state.~DecoderState();
        new (&state) DecoderState{};
        set_defaults(state, console_);
        console.clear();
    }
    std::string console;

private:
    Console console_;
    Record record_;

public:
    DecoderState& state;
};

// Ends the test program at once, with a message, where a run on threads takes far longer than it
// can: a lost wake-up then fails in seconds, not at the test runner's time-out.
class Watchdog {
public:
    explicit Watchdog(const std::string& what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    std::thread thread_;
};

// UTF-8 text turned into Shift JIS by glibc's iconv: an expectation independent of the program.
std::string sjis(const std::string& utf8);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    write_file(p, std::string(bytes.begin(), bytes.end()));
}

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Folder of the committed fixtures.
std::filesystem::path fixture(const std::string& name);

// A picture read from a binary PPM (P6) or PGM (P5) file; grey is widened to RGB.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
Picture read_pnm(const std::filesystem::path& p);

// The banner line and the file-name line the converter prints first.
std::string banner();

}  // namespace test

namespace test {

// One conversion of the given JPEG bytes in a fresh folder, as "tembro OPTIONS in.jpg".
struct Conversion {
    int status;
    std::string console;  // what follows the banner and the file-name line, Shift JIS
    std::string q0;
    std::string fal;
    bool fal_exists;
};
Conversion convert_bytes(const std::string& jpeg, const std::vector<std::string>& options = {},
                         const Kernels* kernels = nullptr, int threads = 1, int chunk_bytes = 0);
inline Conversion convert_bytes(const std::vector<std::uint8_t>& jpeg, const std::vector<std::string>& options = {},
                                const Kernels* kernels = nullptr, int threads = 1, int chunk_bytes = 0) {
    return convert_bytes(std::string(jpeg.begin(), jpeg.end()), options, kernels, threads, chunk_bytes);
}

}  // namespace test
