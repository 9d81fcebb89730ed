// Every fast path against its plain twin over whole conversions: the byte-at-a-time bit reader
// and bit-by-bit Huffman walk, the scalar IDCT, converters and writers. Output, console and
// status must be the same to the byte, on real files, broken files and random streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "jpeg_builder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string console, q0;
    bool operator==(const Outcome&) const = default;
};

Outcome convert(const std::string& jpeg, const std::vector<std::string>& options, bool plain) {
    test::TempDir dir;
    test::write_file(dir / "in.jpg", jpeg);
    std::vector<std::string> args = options;
    args.push_back(dir / "in.jpg");
    auto r = test::run(args, plain);
    std::string console = r.console;
    // The folder's name differs between the two runs.
    for (std::size_t p; (p = console.find(dir.path().string())) != std::string::npos;) console.erase(p, dir.path().string().size());
    return {r.status, console, test::read_file(dir / "in.q0")};
}

void expect_same(const std::string& jpeg, const std::string& what) {
    for (const char* mode : {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"}) {
        Outcome fast = convert(jpeg, {mode, "-i5", "-y"}, false), plain = convert(jpeg, {mode, "-i5", "-y"}, true);
        ASSERT_EQ(fast.status, plain.status) << what << " " << mode;
        ASSERT_EQ(fast.console, plain.console) << what << " " << mode;
        ASSERT_TRUE(fast.q0 == plain.q0) << what << " " << mode;
    }
}

// Random scan data: each 0xFF followed by a zero, or by a restart marker where `marker` says.
test::Bytes random_scan_data(std::mt19937& rng, int n, bool (*marker)(int k) = nullptr) {
    test::Bytes data;
    for (int k = 0; k < n; ++k) {
        int b = rng() % 256;
        data.push_back(static_cast<std::uint8_t>(b));
        if (b == 0xFF) data.push_back(marker != nullptr && marker(k) ? static_cast<std::uint8_t>(0xD0 + k % 8) : 0);
    }
    return data;
}

}  // namespace

TEST(FastPaths, RealFilesGiveTheSameBytes) {
    for (const auto& entry : fs::directory_iterator(test::fixture(""))) {
        if (entry.path().extension() != ".jpg") continue;
        expect_same(test::read_file(entry.path()), entry.path().filename().string());
    }
}

TEST(FastPaths, DamagedFilesGiveTheSameBytes) {
    std::mt19937 rng(17);
    std::string base = test::read_file(test::fixture("s420_restart.jpg"));
    for (int round = 0; round < 60; ++round) {
        std::string damaged = base;
        for (int k = 0; k < 1 + round % 5; ++k) {
            std::size_t at = 600 + rng() % (damaged.size() - 600);
            damaged[at] = static_cast<char>(round % 3 == 0 ? 0xFF : rng());
        }
        if (round % 4 == 0) damaged.resize(600 + rng() % (damaged.size() - 600));
        expect_same(damaged, "round " + std::to_string(round));
    }
}

TEST(FastPaths, RandomEntropyDataGivesTheSameBytes) {
    // Headers of a valid 4:2:0 picture, then random bytes as its scan data.
    std::mt19937 rng(23);
    for (int round = 0; round < 40; ++round) {
        test::JpegBuilder j;
        j.soi().standard_tables().sof(0xC0, 160, 96, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
        if (round % 2) j.dri(1 + round % 3);
        j.sos({{1, 0}, {2, 0}, {3, 0}});
        auto late = [](int k) { return k > 2000; };
        j.raw(random_scan_data(rng, 3000, round % 5 == 0 ? +late : nullptr)).eoi();
        expect_same(j.str(), "random " + std::to_string(round));
    }
}

TEST(FastPaths, OneBlockScansOfFramesWithLargerFactors) {
    // Scans whose MCUs hold one block of each slot, in frames whose factors make the MCU
    // larger (the scan names a 1 x 1 component twice), and plain one-block layouts: two MCUs
    // decoded at once must leave the converters the blocks one MCU would.
    std::mt19937 rng(31);
    const std::vector<std::vector<test::FrameComponent>> frames = {
        {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
        {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
    };
    for (const auto& frame : frames) {
        for (int round = 0; round < 6; ++round) {
            test::JpegBuilder j;
            j.soi().standard_tables().sof(0xC0, 40 + 8 * round, 24, frame);
            j.sos({{3, 0}, {2, 0}, {3, 0}});
            j.raw(random_scan_data(rng, 1500)).eoi();
            expect_same(j.str(), "frame " + std::to_string(frame[0].h) + " round " + std::to_string(round));
        }
    }
}

TEST(FastPaths, LargestMcus) {
    // Every component 4 x 4: 48 blocks an MCU, all of them waiting for their inverse DCT.
    std::mt19937 rng(37);
    for (int round = 0; round < 4; ++round) {
        test::JpegBuilder j;
        j.soi().standard_tables().sof(0xC0, 64 + 32 * round, 64, {{1, 4, 4, 0}, {2, 4, 4, 0}, {3, 4, 4, 0}});
        j.sos({{1, 0}, {2, 0}, {3, 0}});
        j.raw(random_scan_data(rng, 20000)).eoi();
        expect_same(j.str(), "round " + std::to_string(round));
    }
}
