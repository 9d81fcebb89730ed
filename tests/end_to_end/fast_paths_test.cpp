// Every kernel set against the plain one, and several threads against one, over whole
// conversions: the plain set reads a byte and decodes a code bit by bit, and has the scalar IDCT,
// converters and writers; one thread does everything in turn. Output, console and status must
// be the same to the byte, on real files, broken files and random streams.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "jpeg_builder.h"
#include "run/kernel_sets.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string console, q0;
    bool operator==(const Outcome&) const = default;
};

Outcome convert(const std::string& jpeg, const std::vector<std::string>& options, const Kernels& kernels, int threads = 1,
                int chunk_bytes = 0, ThreadReport* report = nullptr) {
    test::TempDir dir;
    test::write_file(dir / "in.jpg", jpeg);
    std::vector<std::string> args = options;
    args.push_back(dir / "in.jpg");
    auto r = test::run(args, &kernels, threads, chunk_bytes, report);
    std::string console = r.console;
    // The folder's name differs between the two runs.
    for (std::size_t p; (p = console.find(dir.path().string())) != std::string::npos;) console.erase(p, dir.path().string().size());
    return {r.status, console, test::read_file(dir / "in.q0")};
}

// Threads and chunk sizes: one thread; two with the defaults (pictures of a quarter of a
// megapixel and more go on the threads); and small chunks that put every picture with two rows
// of MCUs on the threads, so that workers start in the middle of codes and must synchronise.
constexpr std::pair<int, int> thread_settings[] = {{1, 0}, {2, 0}, {2, 37}, {3, 61}, {16, 700}, {4, 4096}};

// The fastest set, or the one given, on one thread and on several, against the plain set on one,
// in every mode.
void expect_same(const std::string& jpeg, const std::string& what, const Kernels& kernels = fastest_kernels()) {
    for (const char* mode : {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"}) {
        Outcome plain = convert(jpeg, {mode, "-i5", "-y"}, plain_kernels());
        for (auto [threads, chunk] : thread_settings) {
            Outcome fast = convert(jpeg, {mode, "-i5", "-y"}, kernels, threads, chunk);
            const std::string at = what + " " + mode + " " + kernels.name + " " + std::to_string(threads) + "/" + std::to_string(chunk);
            ASSERT_EQ(fast.status, plain.status) << at;
            ASSERT_EQ(fast.console, plain.console) << at;
            ASSERT_TRUE(fast.q0 == plain.q0) << at;
        }
    }
}

// Every block one run of 127 zero bits (DC category 0 and 63 values of size 1, each a 1-bit
// code and a zero bit): a decoding from a guessed place stays out of step with the blocks,
// chunk after chunk.
std::string never_meeting_picture() {
    const test::HuffmanSpec dc{{1}, {0x00}}, ac{{1}, {0x01}};
    test::BlockEncoder e;
    for (int bit = 0; bit < 64 * 64 * 127; ++bit) e.put_bits(0, 1);
    test::JpegBuilder j;
    j.soi().dqt(0, 2).dht(0x00, dc).dht(0x10, ac).sof(0xC0, 512, 512, {{1, 1, 1, 0}});
    j.sos({{1, 0}}).raw(e.finish()).eoi();
    return j.str();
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

TEST(FastPaths, RealFilesGiveTheSameBytesInEveryKernelSet) {
    for (const auto& entry : fs::directory_iterator(test::fixture(""))) {
        if (entry.path().extension() != ".jpg") continue;
        for (const Kernels& k : kernel_sets().subspan(1)) expect_same(test::read_file(entry.path()), entry.path().filename().string(), k);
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

TEST(FastPaths, DamageAmongRowsHandedOutSeveralToATask) {
    // Rows of over a thousand blocks, many more than the ring holds, decoding faster than they
    // are written: once the rows wait for room in the ring, they go to the workers two at a
    // time, and the damage is met among them.
    const auto level = [](int k, int x, int y) { return 20 + (x * 7 + y * 13 + k * 40) % 200; };
    const test::Bytes picture = test::flat_picture(2736, 1536, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, level);
    const std::string base(picture.begin(), picture.end());
    std::mt19937 rng(47);
    for (int round = 0; round < 4; ++round) {
        std::string damaged = base;
        const std::size_t late = base.size() * 3 / 4;
        if (round == 3) {
            damaged.resize(late + rng() % (base.size() - late));
        } else {
            for (int k = 0; k <= round; ++k) damaged[late + rng() % (base.size() - late - 2)] = static_cast<char>(rng());
        }
        const Outcome plain = convert(damaged, {"-m0", "-i5"}, plain_kernels());
        for (auto [threads, chunk] : {std::pair{5, 0}, std::pair{16, 4096}, std::pair{3, 700}}) {
            const Outcome fast = convert(damaged, {"-m0", "-i5"}, fastest_kernels(), threads, chunk);
            const std::string at = "round " + std::to_string(round) + " " + std::to_string(threads) + "/" + std::to_string(chunk);
            ASSERT_EQ(fast.status, plain.status) << at;
            ASSERT_EQ(fast.console, plain.console) << at;
            ASSERT_TRUE(fast.q0 == plain.q0) << at;
        }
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

TEST(FastPaths, ValuesOfTwoBitsOutgrowAChunksListWhileItIsDecoded) {
    // A table whose one-bit code is a value of size 1: every value takes two bits, denser than
    // a chunk of the default size makes room for, so its list grows in the middle of a decoding
    // and must keep the values before.
    const test::HuffmanSpec ac{{1, 1}, {0x01, 0x00}};
    std::mt19937 rng(43);
    test::BlockEncoder e;
    for (int b = 0; b < 128 * 128; ++b) {
        e.put_bits(0, 2);  // a DC difference of 0
        for (int k = 1; k < 64; ++k) e.put_bits(rng() & 1, 2);
    }
    test::JpegBuilder j;
    j.soi().dqt(0, 3).dht(0x00, test::annex_k_luma_dc()).dht(0x10, ac).sof(0xC0, 1024, 1024, {{1, 1, 1, 0}});
    j.sos({{1, 0}}).raw(e.finish()).eoi();
    for (const char* mode : {"-m0", "-m1"}) {
        const Outcome plain = convert(j.str(), {mode}, plain_kernels());
        const Outcome fast = convert(j.str(), {mode}, fastest_kernels(), 5);
        ASSERT_EQ(fast.status, plain.status) << mode;
        ASSERT_EQ(fast.console, plain.console) << mode;
        ASSERT_TRUE(fast.q0 == plain.q0) << mode;
    }
}

TEST(FastPaths, GuessedDecodingsThatNeverMeetGoOnOnOneThread) {
    // The scan goes on on one thread, with the bytes of one thread.
    expect_same(never_meeting_picture(), "blocks that never meet");
}

TEST(FastPaths, OnlyScansTheWorkersCannotFinishAreTakenUp) {
    // The take-up gives the bytes of one thread, so only the report shows it: a clean scan on the
    // workers must end there, and each kind of scan the workers cannot finish must be taken up.
    // Busy blocks, as photographs have, with restart intervals where asked. One component: with
    // one table for every component, as the builder writes them, a decoding from a guessed place
    // can stay a block or two out of step in the MCU and never meet.
    const auto busy = [](int interval) {
        test::JpegBuilder b;
        b.soi().standard_tables();
        if (interval != 0) b.dri(interval);
        b.sof(0xC0, 512, 512, {{1, 1, 1, 0}}).sos({{1, 0}});
        test::BlockEncoder e;
        std::mt19937 rng(5);
        for (int block = 0; block < 64 * 64; ++block) {
            if (interval != 0 && block > 0 && block % interval == 0) e.restart((block / interval - 1) & 7);
            std::array<int, 64> z{};
            z[0] = static_cast<int>(rng() % 400) - 200;
            for (int k = 1; k < 24; ++k) z[k] = static_cast<int>(rng() % 31) - 15;
            e.block(0, z);
        }
        return b.raw(e.finish()).eoi().str();
    };
    const std::string clean = busy(0);
    std::string damaged = clean;
    for (std::size_t k = damaged.size() / 2; k < damaged.size() / 2 + 8; ++k) damaged[k] = static_cast<char>(0xFE);
    const struct Case {
        const char* what;
        std::string jpeg;
        int taken_up;
    } cases[] = {
        {"clean", clean, 0},
        {"restart intervals", busy(5), 0},
        {"damaged in the middle", damaged, 1},
        {"decodings that never meet", never_meeting_picture(), 1},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"-m0", "-m8"}) {
            ThreadReport report;
            convert(c.jpeg, {mode}, fastest_kernels(), 4, 512, &report);
            EXPECT_EQ(report.scans_on_workers, 1) << c.what << " " << mode;
            EXPECT_EQ(report.scans_taken_up, c.taken_up) << c.what << " " << mode;
        }
    }
}

TEST(FastPaths, StackedImagesOfOtherWidthsIn640Modes) {
    // Two images that both reduce to 640 columns, from 1280 and from 1024: each image's reduction
    // is worked out for its own width and share, whatever the image before left.
    const auto level = [](int, int x, int y) { return (x * 29 + y * 7) % 256; };
    const test::Bytes wide = test::flat_picture(1280, 24, {{1, 1, 1, 0}}, level);
    const test::Bytes narrower = test::flat_picture(1024, 24, {{1, 1, 1, 0}}, level);
    std::string both(wide.begin(), wide.end());
    both.append(narrower.begin(), narrower.end());
    for (const char* mode : {"-m5", "-m6"}) {
        const Outcome plain = convert(both, {mode, "-y"}, plain_kernels());
        const Outcome fast = convert(both, {mode, "-y"}, fastest_kernels());
        ASSERT_EQ(plain.status, 0) << mode;
        ASSERT_EQ(fast.console, plain.console) << mode;
        ASSERT_TRUE(fast.q0 == plain.q0) << mode;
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

namespace {

// Image 1, grey 16 x 8: two one-block MCUs, which the fast sets decode as a pair.
test::Bytes grey_pair_image() {
    test::JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 16, 8, {{1, 1, 1, 0}}).sos({{1, 0x00}});
    test::BlockEncoder e;
    std::array<int, 64> a{}, b{};
    a[0] = 25;
    a[1] = 5;
    b[0] = -25;  // DC difference -50
    b[2] = -6;
    e.block(0, a);
    e.block(0, b);
    j.raw(e.finish()).eoi();
    return j.bytes();
}

// Image 2, 16 x 8, whose scan lists a 1 x 1 component first: the general converter reads block
// column 1 of slot 0 (the luminance's factors), which this scan never writes.
test::Bytes out_of_order_image(const std::vector<test::FrameComponent>& frame, const std::vector<std::array<int, 2>>& scan,
                               int luma_blocks) {
    test::JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 16, 8, frame).sos(scan);
    test::BlockEncoder e;
    e.flat_block(0, 5);
    std::array<int, 64> y{};
    y[0] = 10;
    y[1] = 3;
    e.block(1, y);
    for (int k = 1; k < luma_blocks; ++k) e.flat_block(1, 12 - 3 * k);
    e.flat_block(2, -8);
    j.raw(e.finish()).eoi();
    return j.bytes();
}

test::Bytes joined(test::Bytes a, const test::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

namespace {

// A grey picture of blocks with many AC values, so that its scan spans several blocks of the
// file; restart markers every `interval` MCUs where it is not 0. `pad` bytes of COM segment
// stand before the scan, so a test can place the scan's end.
test::Bytes textured_picture(int width, int height, std::size_t pad, int interval = 0) {
    std::mt19937 rng(7);
    test::BlockEncoder e;
    const int blocks = ((width + 7) / 8) * ((height + 7) / 8);
    for (int n = 0; n < blocks; ++n) {
        if (interval != 0 && n > 0 && n % interval == 0) e.restart((n / interval - 1) & 7);
        std::array<int, 64> z{};
        z[0] = static_cast<int>(rng() % 400) - 200;
        for (int k = 1; k < 64; ++k)
            if (rng() % 3 != 0) z[k] = static_cast<int>(rng() % 31) - 15;
        e.block(0, z);
    }
    test::Bytes data = e.finish();
    test::JpegBuilder j;
    j.soi().standard_tables();
    if (interval != 0) j.dri(interval);
    j.sof(0xC0, width, height, {{1, 1, 1, 0}});
    if (pad > 0) j.segment(0xFE, test::Bytes(pad, 'p'));
    j.sos({{1, 0x00}}).raw(data).eoi();
    return j.bytes();
}

// A 4:2:0 picture of blocks with many AC values, every component on the first tables.
test::Bytes textured_colour_picture(int width, int height, int interval = 0) {
    std::mt19937 rng(11);
    test::BlockEncoder e;
    const int mcus = ((width + 15) / 16) * ((height + 15) / 16);
    for (int n = 0; n < mcus; ++n) {
        if (interval != 0 && n > 0 && n % interval == 0) e.restart((n / interval - 1) & 7);
        for (int b = 0; b < 6; ++b) {
            std::array<int, 64> z{};
            z[0] = static_cast<int>(rng() % 400) - 200;
            for (int k = 1; k < 64; ++k)
                if (rng() % 3 != 0) z[k] = static_cast<int>(rng() % 31) - 15;
            e.block(b < 4 ? 0 : b - 3, z);
        }
    }
    test::JpegBuilder j;
    j.soi().standard_tables();
    if (interval != 0) j.dri(interval);
    j.sof(0xC0, width, height, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    j.sos({{1, 0x00}, {2, 0x00}, {3, 0x00}}).raw(e.finish()).eoi();
    return j.bytes();
}

}  // namespace

TEST(FastPaths, RowsOfManyMcusWhoseLastIsCutByTheEdge) {
    // Rows whose last MCU reaches past the picture's edge, grey and colour: converted a few
    // hundred columns at a time by the workers, or straight into triplets on every path.
    for (int width : {601, 1031}) {
        const test::Bytes grey = textured_picture(width, 40, 0);
        expect_same(std::string(grey.begin(), grey.end()), "grey " + std::to_string(width));
        const test::Bytes colour = textured_colour_picture(width, 40);
        expect_same(std::string(colour.begin(), colour.end()), "colour " + std::to_string(width));
    }
}

TEST(FastPaths, RowsGoRoundARingOfFewerSlots) {
    // Rows reach the writer through a ring of 32 slots or fewer: from the workers, and where
    // restart intervals longer than four rows keep a scan off them, from the calling thread.
    const test::Bytes on_workers = textured_picture(600, 400, 0);
    expect_same(std::string(on_workers.begin(), on_workers.end()), "no intervals");
    const test::Bytes beside_the_writer = textured_picture(600, 400, 0, 301);
    expect_same(std::string(beside_the_writer.begin(), beside_the_writer.end()), "long intervals");
    // Colour rows there go into the ring as triplets where the kernel set converts straight
    // into them; 601 columns cut the last MCU of each row.
    const test::Bytes colour = textured_colour_picture(601, 200, 191);
    expect_same(std::string(colour.begin(), colour.end()), "colour, long intervals");
}

TEST(FastPaths, ThreadsLeaveTheInputWhereOneThreadDoes) {
    // The workers read the file ahead and hand back what the scan did not use: the marker
    // reader after the scan must see the blocks as reading on demand gives them. With the
    // scan's data ending at a block boundary the EOI is not looked for; one byte either side
    // it is. A second image after the first reads the blocks handed back. Bytes that the scan's
    // last MCU leaves unread before the EOI (`trailing`) end there too.
    for (int interval : {0, 5}) {
        for (std::size_t trailing : {std::size_t{0}, std::size_t{100}}) {
            const test::Bytes probe = textured_picture(256, 256, 0, interval);
            const std::size_t scan_end = probe.size() - 2 + trailing;  // before the EOI
            ASSERT_GT(scan_end, 2u * 16384) << interval;
            const std::size_t boundary = 16384 * ((scan_end + 16383) / 16384);
            for (int shift : {-1, 0, 1}) {
                // A COM segment of n bytes adds n + 4.
                const std::size_t pad = boundary + static_cast<std::size_t>(shift) - scan_end - 4;
                test::Bytes picture = textured_picture(256, 256, pad, interval);
                picture.insert(picture.end() - 2, trailing, 0x00);
                ASSERT_EQ(picture.size() - 2, boundary + static_cast<std::size_t>(shift));
                test::Bytes two = picture;
                two.insert(two.end(), probe.begin(), probe.end());
                const std::string jpeg(two.begin(), two.end());
                for (const char* mode : {"-m0", "-m8"}) {
                    Outcome one = convert(jpeg, {mode, "-i2", "-y"}, fastest_kernels(), 1);
                    EXPECT_EQ(one.status, 0);
                    // The second image's EOI is always reported.
                    const std::string eoi = test::sjis("EOI :");
                    int eoi_lines = 0;
                    for (std::size_t p = one.console.find(eoi); p != std::string::npos; p = one.console.find(eoi, p + 1)) ++eoi_lines;
                    if (trailing == 0) {
                        EXPECT_EQ(eoi_lines, shift == 0 ? 1 : 2) << interval << " " << shift;
                    }
                    for (auto [threads, chunk] : thread_settings) {
                        Outcome many = convert(jpeg, {mode, "-i5", "-y"}, fastest_kernels(), threads, chunk);
                        Outcome single = convert(jpeg, {mode, "-i5", "-y"}, fastest_kernels(), 1);
                        const std::string at = std::to_string(interval) + " " + std::to_string(trailing) + " " + std::to_string(shift) +
                                               " " + mode + " " + std::to_string(threads) + "/" + std::to_string(chunk);
                        EXPECT_EQ(many.status, single.status) << at;
                        EXPECT_EQ(many.console, single.console) << at;
                        EXPECT_TRUE(many.q0 == single.q0) << at;
                    }
                }
            }
        }
    }
}

TEST(FastPaths, DamagedRestartScansAreTakenUpWhereAnIntervalBegins) {
    // Intervals of one and of two rows: a damaged interval is taken up on one thread from the
    // start of its row, which is where the interval before it ends, just before its marker.
    std::mt19937 rng(41);
    for (int interval : {32, 64}) {
        const test::Bytes clean = textured_picture(256, 128, 0, interval);
        for (int round = 0; round < 6; ++round) {
            std::string damaged(clean.begin(), clean.end());
            const std::size_t at = damaged.size() / 3 + rng() % (damaged.size() / 2);
            damaged[at] = static_cast<char>(damaged[at] == '\xFF' ? 0x00 : damaged[at] ^ (1 << (rng() % 8)));
            expect_same(damaged, "interval " + std::to_string(interval) + " round " + std::to_string(round));
        }
    }
}

TEST(FastPaths, RestartIntervalsThatDoNotDivideARow) {
    // Rows of 13 MCUs and intervals of 3, 7, 13 and 20: a row starts inside an interval, a
    // restart marker stands inside a row, and a take-up starts where the interval holding its
    // row's first MCU began; whole, damaged and cut short.
    std::mt19937 rng(53);
    for (int interval : {3, 7, 13, 20}) {
        const test::Bytes clean = textured_colour_picture(208, 96, interval);
        const std::string whole(clean.begin(), clean.end());
        expect_same(whole, "interval " + std::to_string(interval));
        std::string damaged = whole;
        const std::size_t at = damaged.size() / 3 + rng() % (damaged.size() / 2);
        damaged[at] = static_cast<char>(damaged[at] == '\xFF' ? 0x00 : damaged[at] ^ 0x24);
        expect_same(damaged, "interval " + std::to_string(interval) + ", damaged");
        expect_same(whole.substr(0, whole.size() * 2 / 3), "interval " + std::to_string(interval) + ", cut short");
    }
}

TEST(FastPaths, PairsLeaveNoBlocksForALaterImage) {
    // A block that a scan never writes keeps what decoding one MCU at a time left there: zero
    // after a grey image, whose MCUs fill block (0, 0) of slot 0 alone.
    const test::Bytes second_images[] = {
        out_of_order_image({{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, {{2, 0}, {1, 0}, {3, 0}}, 2),
        out_of_order_image({{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, {{3, 0}, {1, 0}, {2, 0}}, 4),
    };
    for (const test::Bytes& second : second_images) {
        const test::Bytes both = joined(grey_pair_image(), second);
        for (const Kernels& k : kernel_sets()) {
            auto stacked = test::convert_bytes(both, {"-i0", "-y"}, &k);
            auto alone = test::convert_bytes(second, {"-i0"}, &k);
            ASSERT_EQ(stacked.status, 0) << k.name;
            ASSERT_EQ(alone.status, 0) << k.name;
            ASSERT_EQ(stacked.q0.size(), 2u * 16 * 8 * 3) << k.name;
            EXPECT_TRUE(stacked.q0.substr(16 * 8 * 3) == alone.q0) << k.name;
        }
        expect_same(std::string(both.begin(), both.end()), "two images");
    }
    // Row 8 (the second image's first), column 8: luminance 0, Cb of the AC-shaded block, Cr -16.
    auto r = test::convert_bytes(joined(grey_pair_image(), second_images[0]), {"-i0", "-y"});
    std::size_t at = 3 * (16 * 8 + 8);
    EXPECT_EQ((std::array<int, 3>{static_cast<std::uint8_t>(r.q0[at]), static_cast<std::uint8_t>(r.q0[at + 1]),
                                  static_cast<std::uint8_t>(r.q0[at + 2])}),
              (std::array<int, 3>{127, 128, 130}));
}

TEST(FastPaths, AThreadedImageLeavesItsLastMcuForALaterImage) {
    // The first image goes on the threads (two rows of one MCU, Y 2 x 1); the second lists a
    // 1 x 1 component first, so its converter reads the luminance's second block column, which
    // its scan never writes: it must find what the first image's last MCU left there.
    std::mt19937 rng(53);
    test::JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 16, 16, {{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}).sos({{1, 0}, {2, 0}, {3, 0}});
    test::BlockEncoder e;
    for (int mcu = 0; mcu < 2; ++mcu)
        for (int slot : {0, 0, 1, 2}) {
            std::array<int, 64> z{};
            z[0] = static_cast<int>(rng() % 200) - 100;
            for (int k = 1; k < 20; ++k) z[k] = static_cast<int>(rng() % 21) - 10;
            e.block(slot, z);
        }
    j.raw(e.finish()).eoi();
    const test::Bytes second = out_of_order_image({{1, 2, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, {{2, 0}, {1, 0}, {3, 0}}, 2);
    const test::Bytes both = joined(j.bytes(), second);
    expect_same(std::string(both.begin(), both.end()), "threaded image, then another");
}

TEST(FastPaths, FillBytesBeforeRestartMarkersAreTakenOut) {
    // One to three fill bytes (0xFF) before each restart marker, which a reader drops with the
    // marker: the data's places behind them, where each row starts and where a take-up stands,
    // must be those of the file as it is.
    const test::Bytes clean = textured_picture(256, 64, 0, 2);
    test::Bytes filled;
    int seen = 0;
    for (std::size_t k = 0; k < clean.size(); ++k) {
        const bool marker = k + 1 < clean.size() && clean[k] == 0xFF && clean[k + 1] >= 0xD0 && clean[k + 1] <= 0xD7;
        if (marker) filled.insert(filled.end(), static_cast<std::size_t>(1 + seen++ % 3), 0xFF);
        filled.push_back(clean[k]);
    }
    ASSERT_GT(seen, 10);
    expect_same(std::string(filled.begin(), filled.end()), "fill bytes before restart markers");
    // And cut short in the middle, so that the threads hand their input back there.
    filled.resize(filled.size() * 3 / 5);
    expect_same(std::string(filled.begin(), filled.end()), "fill bytes before restart markers, cut short");
}

TEST(FastPaths, FillBytesBeforeAZeroAreNoStuffedByte) {
    // 0xFF 0xFF 0x00 is a fill byte and a marker code of 0, which ends the scan: the stuffed
    // 0xFF 0x00 the data held, with a fill byte put before it.
    const test::Bytes clean = textured_picture(256, 64, 0);
    std::size_t stuffed = clean.size() / 2;
    while (stuffed + 1 < clean.size() && !(clean[stuffed] == 0xFF && clean[stuffed + 1] == 0x00)) ++stuffed;
    ASSERT_LT(stuffed + 1, clean.size());
    test::Bytes filled = clean;
    filled.insert(filled.begin() + static_cast<long>(stuffed), 0xFF);
    const std::string jpeg(filled.begin(), filled.end());
    EXPECT_EQ(convert(jpeg, {"-m0"}, plain_kernels()).status, 3);
    expect_same(jpeg, "fill byte before a stuffed zero");
}

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>

TEST(FastPaths, AWriteThatFailsPartWayLeavesTheSameRowsOnEveryThreadCount) {
    // The file-size limit makes writes fail past a byte count, as a full disk would: the rows
    // written before, the message and the status must not depend on the threads. Rows of
    // 48,000 bytes end inside pages: a limit at the last page end the output reaches fails only
    // its last 1,152 bytes, the part of a page a writer may still hold when its rows are done;
    // a limit of 287,000 falls in the last 1,280 bytes of row 5, past its last page end, so the
    // failure comes before row 6 prints its first restart marker: the 125 markers of rows 0 to
    // 5 (one every 3 of their 378 MCUs) are all the console shows of them.
    auto level = [](int k, int bx, int by) { return k == 0 ? 128 + (5 * bx + 11 * by) % 100 : 128 + by % 7; };
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    struct Case {
        int width, height;
        long limit;
        long markers = -1;  // restart markers printed before the failure, where checked
    };
    auto markers_in = [](const std::string& console) {
        long n = 0;
        for (std::size_t p = 0; (p = console.find("RST", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    for (Case c : {Case{1024, 512, 100000}, Case{1024, 512, 250000}, Case{1000, 496, 1000 * 496 * 3 / 4096 * 4096},
                   Case{1000, 496, 287000, 125}}) {
        const test::Bytes picture = test::flat_picture(c.width, c.height, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, level, 3);
        const std::string jpeg(picture.begin(), picture.end());
        rlimit small = old;
        small.rlim_cur = static_cast<rlim_t>(c.limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (const char* mode : {"-m0", "-m1"}) {
            Outcome one = convert(jpeg, {mode, "-i5"}, fastest_kernels(), 1);
            EXPECT_EQ(one.status, 4) << mode << " " << c.limit;
            EXPECT_TRUE(one.console.ends_with(test::sjis("ファイルに書き込めません。\n"))) << mode;
            if (c.markers >= 0) {
                EXPECT_EQ(markers_in(one.console), c.markers) << mode;
            }
            for (auto [threads, chunk] : thread_settings) {
                Outcome many = convert(jpeg, {mode, "-i5"}, fastest_kernels(), threads, chunk);
                EXPECT_EQ(many.status, one.status) << mode << " " << c.limit << " " << threads << "/" << chunk;
                EXPECT_EQ(many.console, one.console) << mode << " " << c.limit << " " << threads << "/" << chunk;
                EXPECT_TRUE(many.q0 == one.q0) << mode << " " << c.limit << " " << threads << "/" << chunk;
            }
        }
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}
#endif

TEST(FastPaths, AnExistingQ0FileIsReplacedWhole) {
    // An existing Q0 file is emptied when it is opened: whatever the run ends in, on every
    // thread setting, the file holds what one thread leaves in a file of its own, and nothing of
    // before, whether the old file was longer or shorter.
    auto level = [](int k, int bx, int by) { return k == 0 ? 128 + (3 * bx + 7 * by) % 90 : 128 + bx % 5; };
    const test::Bytes picture = test::flat_picture(512, 256, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, level, 2);
    const std::string whole(picture.begin(), picture.end());
    const std::string cases[] = {whole, whole.substr(0, whole.size() * 2 / 3), whole.substr(0, 400)};
    const std::string olds[] = {std::string(1 << 21, '\xEE'), std::string(1000, '\xEE')};
    for (const std::string& jpeg : cases) {
        for (const char* mode : {"-m0", "-m8"}) {
            const Outcome fresh = convert(jpeg, {mode}, fastest_kernels(), 1);
            for (const std::string& old_contents : olds) {
                for (auto [threads, chunk] : thread_settings) {
                    test::TempDir dir;
                    test::write_file(dir / "in.jpg", jpeg);
                    test::write_file(dir / "in.q0", old_contents);
                    auto r = test::run({mode, dir / "in.jpg"}, &fastest_kernels(), threads, chunk);
                    const std::string at = std::string(mode) + " " + std::to_string(jpeg.size()) + " over " +
                                           std::to_string(old_contents.size()) + " " + std::to_string(threads) + "/" +
                                           std::to_string(chunk);
                    EXPECT_EQ(r.status, fresh.status) << at;
                    EXPECT_TRUE(test::read_file(dir / "in.q0") == fresh.q0) << at;
                }
            }
        }
    }
}

#if defined(__linux__)
TEST(FastPaths, AFullDiskWhoseSpaceTheOldQ0FileHoldsIsNoFault) {
    // A small file system filled by an old Q0 file: emptied at the open, it gives back the room
    // the new one needs, on every thread setting.
    test::TempDir dir;
    const std::string disk = dir / "disk";
    fs::create_directory(disk);
    if (std::system(("mount -t tmpfs -o size=1m tmpfs " + disk + " 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount " + at).c_str()); }
    } unmount{disk};
    auto level = [](int k, int bx, int by) { return k == 0 ? 128 + (3 * bx + 7 * by) % 90 : 128 + bx % 5; };
    const test::Bytes picture = test::flat_picture(512, 512, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, level);
    const std::string jpeg(picture.begin(), picture.end());
    const Outcome fresh = convert(jpeg, {"-m0"}, fastest_kernels(), 1);
    ASSERT_EQ(fresh.status, 0);
    ASSERT_EQ(fresh.q0.size(), 512u * 512 * 3);
    test::write_file(dir / "in.jpg", jpeg);
    for (auto [threads, chunk] : thread_settings) {
        const std::string at = std::to_string(threads) + "/" + std::to_string(chunk);
        // The old file takes every byte the disk has.
        for (const auto& entry : fs::directory_iterator(disk)) fs::remove(entry.path());
        {
            std::FILE* f = std::fopen((disk + "/in.q0").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const std::string block(4096, '\xEE');
            while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
            }
            std::fclose(f);
        }
        ASSERT_GT(fs::file_size(disk + "/in.q0"), fresh.q0.size()) << at;
        auto r = test::run({"-m0", dir / "in.jpg", disk + "/in"}, &fastest_kernels(), threads, chunk);
        EXPECT_EQ(r.status, 0) << at;
        EXPECT_TRUE(test::read_file(disk + "/in.q0") == fresh.q0) << at;
        EXPECT_EQ(test::read_file(disk + "/in.fal").substr(0, 14), "F_ALL(V1.00)\r\n") << at;
    }
}
#endif
