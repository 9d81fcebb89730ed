// Memory running out anywhere, on any thread: every allocation of a threaded run is made to fail
// in turn, through this test program's own operator new. Each run must give what the run without
// the failure gives, or end with the out-of-memory message and status 4 after a whole number of
// rows of MCUs, its console and Q0 file a beginning of the whole run's.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "jpeg_builder.h"
#include "run/kernel_sets.h"
#include "platform/console.h"
#include "run/run.h"
#include "state/decoder_state.h"
#include "test_support.h"

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

// Allocations left before the one that fails; negative when none is to fail.
std::atomic<long long> allocations_left{-1};

void* allocate(std::size_t n, std::size_t alignment, bool nothrow) {
    if (allocations_left.load(std::memory_order_relaxed) >= 0 && allocations_left.fetch_sub(1) == 0) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    if (n == 0) n = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(n);
    } else {
#if defined(_WIN32)
        p = _aligned_malloc(n, alignment);
#else
        if (posix_memalign(&p, alignment, n) != 0) p = nullptr;
#endif
    }
    if (p == nullptr && !nothrow) throw std::bad_alloc();
    return p;
}

void release(void* p, std::size_t alignment) {
#if defined(_WIN32)
    if (alignment > alignof(std::max_align_t)) {
        _aligned_free(p);
        return;
    }
#else
    (void)alignment;
#endif
    std::free(p);
}

constexpr std::size_t plain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) { return allocate(n, plain, false); }
void* operator new[](std::size_t n) { return allocate(n, plain, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, plain, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, plain, true); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept { release(p, plain); }
void operator delete[](void* p) noexcept { release(p, plain); }
void operator delete(void* p, std::size_t) noexcept { release(p, plain); }
void operator delete[](void* p, std::size_t) noexcept { release(p, plain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, plain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, plain); }
void operator delete(void* p, std::align_val_t a) noexcept { release(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, static_cast<std::size_t>(a)); }

namespace {

struct Outcome {
    int status;
    std::string console, q0;
    long long allocations;  // made by the run, where none failed
};

// One conversion with the k-th allocation of the run failing (k = 0: none).
Outcome convert(const test::TempDir& dir, const std::vector<std::string>& options, int threads, int chunk_bytes, long long k) {
    std::vector<std::string> args = options;
    args.push_back(dir / "in.jpg");
    std::remove((dir / "in.q0").c_str());
    test::Watchdog watchdog("a run failing allocation " + std::to_string(k));
    Outcome o{};
    // Room enough that collecting the console never allocates during the run.
    o.console.reserve(1 << 20);
    const RunSettings settings{&o.console, &fastest_kernels(), threads, chunk_bytes};
    const long long budget = k > 0 ? k - 1 : 1LL << 40;
    allocations_left = budget;
    o.status = run_tembro(args, settings);
    const long long left = allocations_left.exchange(-1);
    o.allocations = budget - left;
    o.q0 = test::read_file(dir / "in.q0");
    return o;
}

// A 1024 x 1024 grey picture of busy blocks: about 440 KB of entropy-coded data, so that a
// threaded scan reads the file ahead in many blocks.
std::string busy_picture() {
    test::JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 1024, 1024, {{1, 1, 1, 0}});
    j.sos({{1, 0}});
    test::BlockEncoder e;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int block = 0; block < 128 * 128; ++block) {
        std::array<int, 64> z{};
        z[0] = static_cast<int>(next() % 400) - 200;
        for (int k = 1; k < 28; ++k) z[k] = static_cast<int>(next() % 31) - 15;
        e.block(0, z);
    }
    j.raw(e.finish()).eoi();
    return j.str();
}

// A 1024 x 1024 grey picture whose every AC value takes two bits (a 1-bit code of size 1 and its
// bit): denser than a chunk's list is first given room for, so that it grows while decoded.
std::string two_bit_picture() {
    const test::HuffmanSpec ac{{1, 1}, {0x01, 0x00}};
    unsigned seed = 43;
    test::BlockEncoder e;
    for (int b = 0; b < 128 * 128; ++b) {
        e.put_bits(0, 2);  // a DC difference of 0
        for (int k = 1; k < 64; ++k) e.put_bits((seed = seed * 1103515245u + 12345u) >> 31, 2);
    }
    test::JpegBuilder j;
    j.soi().dqt(0, 3).dht(0x00, test::annex_k_luma_dc()).dht(0x10, ac).sof(0xC0, 1024, 1024, {{1, 1, 1, 0}});
    j.sos({{1, 0}}).raw(e.finish()).eoi();
    return j.str();
}

// The restart fixture with a byte of its data changed: a take-up on one thread from the damaged
// interval's row, which prints its restart markers itself.
std::string damaged_restart_picture() {
    std::string jpeg = test::read_file(test::fixture("s420_restart.jpg"));
    jpeg[jpeg.size() * 3 / 5] = static_cast<char>(jpeg[jpeg.size() * 3 / 5] ^ 0x5A);
    return jpeg;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(OutOfMemory, EveryAllocationOfAThreadedRunFailingInTurn) {
    struct Case {
        const char* fixture;  // or what `make` makes
        std::vector<std::string> options;
        int row_lines;         // output lines of a row of MCUs
        int restart_interval;  // MCUs
        int mcus_per_row;
        std::vector<std::pair<int, int>> settings;  // threads and chunk bytes
        std::string (*make)() = nullptr;            // the picture, where no fixture is named
    } cases[] = {
        {"s420.jpg", {"-m0", "-i2"}, 16, 0, 5, {{2, 37}, {4, 61}}},
        {"s420_restart.jpg", {"-m0", "-i5"}, 16, 1, 5, {{2, 37}, {4, 61}}},
        {"s420_restart.jpg", {"-m8", "-i5"}, 2, 1, 5, {{2, 37}, {4, 61}}},
        {"s444.jpg", {"-m2", "-i2"}, 4, 0, 10, {{2, 37}, {4, 61}}},
        {"busy", {"-m8", "-i2"}, 1, 0, 128, {{2, 4096}, {5, 8000}}, busy_picture},
        {"two-bit values", {"-m0", "-i1"}, 8, 0, 128, {{5, 0}}, two_bit_picture},
        {"damaged restart", {"-m0", "-i5"}, 16, 0, 5, {{2, 37}, {4, 61}}, damaged_restart_picture},
        {"p444_every_kind.jpg", {"-p", "-i3"}, 8, 0, 10, {{1, 0}, {2, 37}}},
        {"p420.jpg", {"-m5", "-p", "-i2"}, 16, 0, 5, {{1, 0}}},
    };
    const std::string oom = test::sjis("メモリーが足りません。\n");
    const std::string rst = test::sjis("RST");
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string jpeg = c.make == nullptr ? test::read_file(test::fixture(c.fixture)) : c.make();
        test::write_file(dir / "in.jpg", jpeg);
        const Outcome whole = convert(dir, c.options, 1, 0, 0);
        // A damaged picture ends with its own fault; the runs that do not run out of memory end so too.
        ASSERT_TRUE(whole.status == 0 || (c.make == damaged_restart_picture && whole.status == 3)) << whole.status;
        const std::string fal = test::read_file(dir / "in.fal");
        int output_width = 0;
        ASSERT_EQ(std::sscanf(fal.c_str() + fal.find('\n') + 1, "%d", &output_width), 1);
        const std::size_t row_bytes = 3u * static_cast<std::size_t>(output_width) * c.row_lines;
        for (auto [threads, chunk] : c.settings) {
            const std::string at = std::string(c.fixture) + " " + c.options[0] + " " + std::to_string(threads) + "/" + std::to_string(chunk);
            const Outcome free_run = convert(dir, c.options, threads, chunk, 0);
            ASSERT_EQ(free_run.status, whole.status) << at;
            ASSERT_EQ(free_run.console, whole.console) << at;
            ASSERT_GT(free_run.allocations, 10) << at;
            int ended = 0;
            // Threads make the count vary a little from run to run. Under an emulator, where a
            // run is slow, every third allocation.
#if defined(TEMBRO_TESTS_EMULATED)
            constexpr long long stride = 3;
#else
            constexpr long long stride = 1;
#endif
            for (long long k = 1; k <= free_run.allocations + free_run.allocations / 4; k += stride) {
                const Outcome r = convert(dir, c.options, threads, chunk, k);
                const std::string where = at + " allocation " + std::to_string(k);
                if (r.status == whole.status && !r.console.ends_with(oom)) {
                    ASSERT_EQ(r.console, whole.console) << where;
                    ASSERT_TRUE(r.q0 == whole.q0) << where;
                    continue;
                }
                ++ended;
                ASSERT_EQ(r.status, 4) << where;
                ASSERT_TRUE(r.console.ends_with(oom)) << where << ": " << r.console;
                const std::string before = r.console.substr(0, r.console.size() - oom.size());
                ASSERT_EQ(whole.console.compare(0, before.size(), before), 0) << where;
                ASSERT_EQ(whole.q0.compare(0, r.q0.size(), r.q0), 0) << where;
                ASSERT_TRUE(r.q0.size() % row_bytes == 0 || r.q0.size() == whole.q0.size()) << where << ": " << r.q0.size();
                // The restart lines are those of the rows written, and of the row being decoded.
                if (c.restart_interval > 0) {
                    const long rows = static_cast<long>(r.q0.size() / row_bytes);
                    const std::size_t lines = count_of(before, rst);
                    const auto markers_before = [&](long row) {
                        const long mcus = row * c.mcus_per_row;
                        return static_cast<std::size_t>(mcus > 0 ? (mcus - 1) / c.restart_interval : 0);
                    };
                    ASSERT_GE(lines, markers_before(rows)) << where;
                    ASSERT_LE(lines, markers_before(rows + 1)) << where;
                }
            }
            EXPECT_GT(ended, 0) << at;
        }
    }
}

#if defined(TEMBRO_FAILING_ALLOCATIONS_BINARY)
#include <sys/wait.h>

TEST(OutOfMemory, AllocationsFailingFromTheNthOnInAWholeProcess) {
    // Every allocation from the N-th of the process on fails, the C++ runtime's reserve for
    // exceptions and the C library's stream buffers among them: each run gives the whole result,
    // or ends with the out-of-memory message and status 4, never a crash or a silent status.
    test::TempDir dir;
    const std::string oom = test::sjis("メモリーが足りません。\n");
    struct Case {
        const char* fixture;
        const char* options;
        int threads;
    } cases[] = {
        {"s420_restart.jpg", "-i5", 1},
        {"s420_restart.jpg", "-i5 -m2", 4},
        {"w2048.jpg", "-i3", 3},
    };
    for (const Case& c : cases) {
        std::remove((dir / "in.jpg").c_str());
        std::filesystem::copy_file(test::fixture(c.fixture), dir / "in.jpg");
        auto run_failing_from = [&](long n, std::string& console) {
            std::remove((dir / "in.q0").c_str());
            const std::string command = "FAIL_ALLOCATIONS_FROM=" + std::to_string(n) + " TEMBRO_THREADS=" + std::to_string(c.threads) + " " +
                                        TEMBRO_FAILING_ALLOCATIONS_BINARY + " " + c.options + " " + (dir / "in.jpg") + " > " +
                                        (dir / "console") + " 2> /dev/null";
            const int status = std::system(command.c_str());
            console = test::read_file(dir / "console");
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        };
        std::string whole_console;
        ASSERT_EQ(run_failing_from(0, whole_console), 0) << c.fixture;
        const std::string whole = test::read_file(dir / "in.q0");
        long n = 1;
        for (; n < 5000; ++n) {
            const std::string at = std::string(c.fixture) + " " + c.options + " failing from " + std::to_string(n);
            std::string console;
            const int status = run_failing_from(n, console);
            const std::string q0 = test::read_file(dir / "in.q0");
            if (status == 0) {
                EXPECT_EQ(console, whole_console) << at;
                EXPECT_TRUE(q0 == whole) << at;
                break;  // no allocation after the n-th: every later n gives the same
            }
            ASSERT_EQ(status, 4) << at;
            ASSERT_TRUE(console.ends_with(oom)) << at << ": " << console;
            const std::string before = console.substr(0, console.size() - oom.size());
            EXPECT_EQ(whole_console.compare(0, before.size(), before), 0) << at;
            EXPECT_EQ(whole.compare(0, q0.size(), q0), 0) << at;
        }
        EXPECT_GT(n, 5) << c.fixture;
        EXPECT_LT(n, 5000) << c.fixture;
    }
}
#endif
