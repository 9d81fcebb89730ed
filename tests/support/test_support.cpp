/*
 * Runs the converter inside the test process and gathers what it leaves behind: status, console
 * text and output files. A conversion writes its input to a fresh temporary folder, runs under a
 * watchdog thread, and has its results read into memory before the folder is removed. Expected
 * console text is converted to Shift JIS by the system's own means, so that it can be compared
 * byte for byte. Files go through binary reads and writes to keep their bytes unchanged.
 */
#include "test_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "fal_size.h"
#include "platform/console.h"
#include "run/run.h"

namespace test {

namespace {

// The longest a run of the tests may take: a few seconds, more where the build is slowed by the
// sanitizers or run under an emulator.
std::chrono::seconds watchdog_limit() {
#if defined(TEMBRO_TESTS_EMULATED)
    return std::chrono::seconds(600);
#elif defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    return std::chrono::seconds(180);
#else
    return std::chrono::seconds(10);
#endif
}

}  // namespace

// `m` guards `done`, which the destructor sets and the waiting thread reads.
struct Watchdog::Shared {
    std::mutex m;
    std::condition_variable done_changed;
    bool done = false;
};

Watchdog::Watchdog(const std::string& what) : shared_(std::make_unique<Shared>()) {
    // The thread borrows the shared state by raw pointer, which holds because the destructor joins
    // it before the state is freed; `what` is copied.
    thread_ = std::thread([shared = shared_.get(), what] {
        std::unique_lock lock(shared->m);
        // The predicate covers a run that ended before the wait began, as well as spurious
        // wake-ups. The result is false only if the limit passed with `done` still unset.
        if (!shared->done_changed.wait_for(lock, watchdog_limit(), [shared] { return shared->done; })) {
            std::fprintf(stderr, "watchdog: %s took over %lld s; a thread waits for a wake-up that never comes?\n",
                         what.c_str(), static_cast<long long>(watchdog_limit().count()));
            std::abort();
        }
    });
}

// Setting `done` under the lock keeps the change from falling between the thread's check and its
// sleep, where the notification would be lost and the join would last until the limit.
Watchdog::~Watchdog() {
    {
        std::lock_guard lock(shared_->m);
        shared_->done = true;
    }
    shared_->done_changed.notify_all();
    thread_.join();
}

RunResult run(const std::vector<std::string>& arguments, const Kernels* kernels, int threads, int chunk_bytes,
              ThreadReport* report) {
    std::string what = "tembro";
    for (const std::string& a : arguments) what += " " + a;
    // Lives until the function returns, so it covers the whole run, and names the command line in
    // its message.
    Watchdog watchdog(what + " on " + std::to_string(threads) + " threads");
    RunResult r{};
    r.status = run_tembro(arguments, {&r.console, kernels, threads, chunk_bytes, report});
    return r;
}

#if defined(_WIN32)
// The system's own code page 932 (Shift JIS as Windows has it) converts the text.
std::string sjis(const std::string& utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // Both conversions go in two calls: one without a buffer to learn the size, one to fill it.
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), wide);
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(932, 0, w.data(), wide, nullptr, 0, nullptr, &lossy);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(932, 0, w.data(), wide, out.data(), n, nullptr, &lossy);
    if (lossy) throw std::runtime_error("code page 932 has no code for some of: " + utf8);
    return out;
}
#else
std::string sjis(const std::string& utf8) {
    TempDir dir;
    std::string in_name = dir / "text";
    write_file(in_name, utf8);
    std::string command = "iconv -f UTF-8 -t SHIFT_JIS '" + in_name + "'";
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // iconv's exit status is known only after its output has been read to the end; a character
    // without a Shift JIS code shows up here as a failure.
    int status = pclose(p);
    if (status != 0) throw std::runtime_error("iconv failed for: " + utf8);
    return out;
}
#endif

// By the wide functions on Windows, where the streams take a path in the code page alone.
std::string read_file(const std::filesystem::path& p) {
#if defined(_WIN32)
    std::FILE* f = _wfopen(p.wstring().c_str(), L"rb");
#else
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
#endif
    std::string s;
    // A file that cannot be opened reads as empty, so callers needing to tell missing from empty
    // must check for existence, as convert_bytes does for the FAL file.
    if (f == nullptr) return s;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
    std::fclose(f);
    return s;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
#if defined(_WIN32)
    std::FILE* f = _wfopen(p.wstring().c_str(), L"wb");
#else
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
#endif
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TempDir::TempDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tembro-test-" + std::to_string(rng()));
        // True only if this call made the folder, so a name already taken leads to another draw
        // instead of a shared folder.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away write permission, which would block the removal. The error codes
    // keep both calls from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(TEMBRO_FIXTURES) / name;
}

Picture read_pnm(const std::filesystem::path& p) {
    std::string d = read_file(p);
    std::size_t i = 0;
    // Gives the next whitespace-delimited word of the header, skipping comments up to the line's
    // end, and leaves `i` just behind the word.
    auto token = [&] {
        while (i < d.size() && (std::isspace(static_cast<unsigned char>(d[i])) || d[i] == '#')) {
            if (d[i] == '#')
                while (i < d.size() && d[i] != '\n') ++i;
            else
                ++i;
        }
        std::size_t j = i;
        while (j < d.size() && !std::isspace(static_cast<unsigned char>(d[j]))) ++j;
        std::string t = d.substr(i, j - i);
        i = j;
        return t;
    };
    std::string magic = token();
    Picture pic;
    pic.width = std::stoi(token());
    pic.height = std::stoi(token());
    // The maximum value is read and dropped; samples are taken as one byte each.
    token();
    // Exactly one whitespace byte separates header and pixels. Skipping more could swallow pixels
    // whose value is that of a space or newline.
    ++i;
    std::size_t n = static_cast<std::size_t>(pic.width) * pic.height;
    if (magic == "P5") {
        for (std::size_t k = 0; k < n; ++k)
            for (int c = 0; c < 3; ++c) pic.rgb.push_back(static_cast<std::uint8_t>(d[i + k]));
    } else {
        pic.rgb.assign(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + 3 * n));
    }
    return pic;
}

// The first line alone; convert_bytes appends the file-name line, which depends on its folder.
std::string banner() { return sjis("JPEG to Q0 file converter  Ver 1.06  (portable edition, free software)\n"); }

}  // namespace test

namespace test {

Conversion convert_bytes(const std::string& jpeg, const std::vector<std::string>& options, const Kernels* kernels,
                         int threads, int chunk_bytes) {
    TempDir dir;
    write_file(dir / "in.jpg", jpeg);
    std::vector<std::string> args = options;
    args.push_back(dir / "in.jpg");
    RunResult r = run(args, kernels, threads, chunk_bytes);
    Conversion c{};
    c.status = r.status;
    std::string head = banner() + sjis("ファイル名 = ") + (dir / "in.jpg") + "\n";
    // A wrong head stays in the text behind a mark, so a test comparing the console fails and
    // shows what was printed.
    c.console = r.console.compare(0, head.size(), head) == 0 ? r.console.substr(head.size()) : "<head differs>" + r.console;
    c.q0 = read_file(dir / "in.q0");
    c.fal_exists = std::filesystem::exists(dir / "in.fal");
    c.fal = read_file(dir / "in.fal");
    // Checked on every conversion: a FAL size of 16 x 8 allows 384 bytes, and without a FAL file
    // the Q0 data must be empty.
    EXPECT_LE(static_cast<long long>(c.q0.size()), q0_bytes_allowed(c.fal)) << "a Q0 file longer than its FAL size";
    return c;
}

}  // namespace test
