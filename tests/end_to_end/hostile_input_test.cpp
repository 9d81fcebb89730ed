// Broken and hostile inputs: each ends with its message and status, never a signal, and the
// rows already written stay in the Q0 file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../fuzz/fuzz_settings.h"
#include "jpeg_builder.h"
#include "run/kernel_sets.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test::Bytes;
using test::JpegBuilder;
using test::sjis;

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::vector<test::FrameComponent> grey{{1, 1, 1, 0}};

}  // namespace

TEST(HostileInput, HugeDeclaredSizeWithNoData) {
    for (auto comps : {grey, std::vector<test::FrameComponent>{{1, 4, 4, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}}) {
        std::vector<std::array<int, 2>> scan;
        for (auto& c : comps) scan.push_back({c.id, 0});
        Bytes b = JpegBuilder().soi().standard_tables().sof(0xC0, 32767, 32767, comps).sos(scan).bytes();
        for (const char* mode : {"-m0", "-m5", "-m8"}) {
            auto r = test::convert_bytes(b, {mode, "-i0"});
            EXPECT_EQ(r.status, 3);
            EXPECT_TRUE(ends_with(r.console, sjis("ＪＰＥＧファイルが途中で終りました。\n"))) << mode;
            EXPECT_TRUE(r.fal_exists);
        }
    }
}

TEST(HostileInput, SamplingFactorsThatDoNotDivide) {
    struct Case {
        std::vector<test::FrameComponent> comps;
    } cases[] = {
        {{{1, 3, 1, 0}, {2, 2, 1, 0}, {3, 1, 1, 0}}},
        {{{1, 4, 3, 0}, {2, 3, 2, 0}, {3, 1, 1, 0}}},
        {{{1, 1, 1, 0}, {2, 3, 1, 0}, {3, 1, 1, 0}}},  // a difference with more samples than the luminance
    };
    for (const Case& c : cases) {
        auto pic = test::flat_picture(50, 30, c.comps, [](int k, int, int) { return k == 0 ? 160 : 128; });
        for (const char* mode : {"-m0", "-m1", "-m2", "-m8"}) {
            auto r = test::convert_bytes(pic, {mode, "-i0"});
            EXPECT_EQ(r.status, 0) << mode;
            if (std::string(mode) == "-m0") {
                EXPECT_EQ(r.q0, std::string(50 * 30 * 3, static_cast<char>(160)));
            }
        }
    }
}

TEST(HostileInput, RestartIntervalsOneAndMaximum) {
    auto level = [](int, int bx, int by) { return 130 + bx + 2 * by; };
    auto plain = test::convert_bytes(test::flat_picture(40, 24, grey, level), {"-i0"});
    for (int interval : {1, 3, 65535}) {
        auto r = test::convert_bytes(test::flat_picture(40, 24, grey, level, interval), {"-i5"});
        EXPECT_EQ(r.status, 0) << interval;
        EXPECT_EQ(r.q0, plain.q0) << interval;
        if (interval == 1) {
            EXPECT_NE(r.console.find("RST0: RST1: RST2: "), std::string::npos);
        }
    }
}

TEST(HostileInput, DataThatNeverEndsItsLastBlock) {
    // Zero bytes: DC category 0, then AC symbols that never reach an end of block.
    Bytes b = JpegBuilder().soi().standard_tables().sof(0xC0, 8, 8, grey).sos({{1, 0}}).raw({0x00, 0x00}).bytes();
    auto r = test::convert_bytes(b);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(ends_with(r.console, sjis("ＪＰＥＧファイルが途中で終りました。\n")));
    Bytes with_eoi = JpegBuilder().soi().standard_tables().sof(0xC0, 8, 8, grey).sos({{1, 0}}).raw({0x00}).eoi().bytes();
    auto m = test::convert_bytes(with_eoi);
    EXPECT_EQ(m.status, 3);
    EXPECT_TRUE(ends_with(m.console, sjis("データ中にマーカー(D9)が現れました。\n")));
}

TEST(HostileInput, LengthFieldsZeroOneAndTwoInEverySegment) {
    struct Case {
        int code;
        std::string for_0, for_1, for_2;  // messages; "" means the run goes on to the EOI after it
    } cases[] = {
        {0xC0, "SOFのパラメタ域が長すぎます(65534)。\n", "SOFのパラメタ域が長すぎます(65535)。\n", "SOFのパラメタ域が短すぎます(0)。\n"},
        {0xC1, "SOFのパラメタ域が長すぎます(65534)。\n", "SOFのパラメタ域が長すぎます(65535)。\n", "SOFのパラメタ域が短すぎます(0)。\n"},
        {0xC4, "ＤＨＴのパラメタ域が長すぎます(65534)。\n", "ＤＨＴのパラメタ域が長すぎます(65535)。\n", ""},
        {0xDB, "ＤＱＴのパラメタ域が長すぎます(65534)。\n", "ＤＱＴのパラメタ域が長すぎます(65535)。\n", ""},
        {0xDD, "ＤＲＩのパラメタ域が長すぎます(65534)。\n", "ＤＲＩのパラメタ域が長すぎます(65535)。\n", "ＤＲＩのパラメタ域が短すぎます(0)。\n"},
        {0xDC, "ＤＮＬのパラメタ域が長すぎます(65534)。\n", "ＤＮＬのパラメタ域が長すぎます(65535)。\n", "ＤＮＬのパラメタ域が短すぎます(0)。\n"},
        {0xE0, "ＪＰＥＧファイルが途中で終りました。\n", "ＪＰＥＧファイルが途中で終りました。\n", ""},
        {0xE1, "ＪＰＥＧファイルが途中で終りました。\n", "ＪＰＥＧファイルが途中で終りました。\n", ""},
        {0xE9, "ＪＰＥＧファイルが途中で終りました。\n", "ＪＰＥＧファイルが途中で終りました。\n", ""},
        {0xFE, "ＪＰＥＧファイルが途中で終りました。\n", "ＪＰＥＧファイルが途中で終りました。\n", "コメント域 = \n"},
    };
    for (const Case& c : cases) {
        for (int length : {0, 1, 2}) {
            Bytes b = JpegBuilder().soi().segment(c.code, {}, length).eoi().bytes();
            auto r = test::convert_bytes(b);
            const std::string& m = length == 0 ? c.for_0 : length == 1 ? c.for_1 : c.for_2;
            if (m.empty() || m == "コメント域 = \n") {
                EXPECT_EQ(r.status, 0) << c.code << " " << length;
                EXPECT_EQ(r.console, sjis(m + "画像のないデータです。\n")) << c.code << " " << length;
            } else {
                EXPECT_EQ(r.status, 3) << c.code << " " << length;
                EXPECT_TRUE(ends_with(r.console, sjis(m))) << c.code << " " << length << ": " << r.console;
            }
        }
    }
    // An SOS with a length field of 2 after a valid frame.
    Bytes sos2 = JpegBuilder().soi().standard_tables().sof(0xC0, 8, 8, grey).segment(0xDA, {}).bytes();
    EXPECT_TRUE(ends_with(test::convert_bytes(sos2).console, sjis("SOSのパラメタ域が短すぎます(0)。\n")));
}

TEST(HostileInput, TruncationAtEveryByte) {
    for (const char* name : {"s420_restart.jpg", "grey.jpg"}) {
        std::string whole = test::read_file(test::fixture(name));
        auto full = test::convert_bytes(whole, {"-i0"});
        ASSERT_EQ(full.status, 0);
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            auto r = test::convert_bytes(whole.substr(0, cut), {"-i0"});
            ASSERT_TRUE(r.status == 3 || r.status == 0) << name << " cut at " << cut << ": " << r.status;
            // What was written is a prefix of the whole picture.
            ASSERT_EQ(full.q0.compare(0, r.q0.size(), r.q0), 0) << name << " cut at " << cut;
        }
    }
}

TEST(HostileInput, TruncationOnThreads) {
    // Small chunks put these small pictures on the workers: on three and five threads each cut
    // gives what one thread gives, status, report and rows.
    for (auto [name, every] : {std::pair{"s420_restart.jpg", 5}, std::pair{"grey.jpg", 5}, std::pair{"w2048.jpg", 29}}) {
        const std::string whole = test::read_file(test::fixture(name));
        for (std::size_t cut = 1; cut < whole.size(); cut += static_cast<std::size_t>(every)) {
            const auto one = test::convert_bytes(whole.substr(0, cut), {"-i5"});
            for (auto [threads, chunk] : {std::pair{3, 37}, std::pair{5, 200}}) {
                const auto t = test::convert_bytes(whole.substr(0, cut), {"-i5"}, nullptr, threads, chunk);
                ASSERT_EQ(t.status, one.status) << name << " cut at " << cut << " on " << threads;
                ASSERT_EQ(t.console, one.console) << name << " cut at " << cut << " on " << threads;
                ASSERT_TRUE(t.q0 == one.q0) << name << " cut at " << cut << " on " << threads;
            }
        }
    }
}

TEST(HostileInput, FuzzRegressions) {
    // Inputs that once failed under the fuzzer; the first byte picks the options.
    const fs::path folder = test::fixture("fuzz");
    if (!fs::exists(folder)) GTEST_SKIP();
    static const char* modes[] = {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"};
    static const char* levels[] = {"-i0", "-i3", "-i5", "-i2"};
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".md") continue;
        std::string data = test::read_file(entry.path());
        if (data.empty()) continue;
        auto pick = static_cast<std::uint8_t>(data[0]);
        std::vector<std::string> args{modes[pick % 6], levels[(pick / 6) % 4]};
        if (pick & 0x40) args.push_back("-y");
        if (pick & 0x80) args.push_back((pick & 0x20) ? "-f1" : "-f2");
        // As the fuzz target runs it: the fastest kernels on the threads the last byte gives.
        const auto last = static_cast<std::uint8_t>(data.back());
        auto r = test::convert_bytes(data.substr(1), args, nullptr, fuzz_threads(last), fuzz_chunk_bytes(last));
        auto plain = test::convert_bytes(data.substr(1), args, &plain_kernels());
        EXPECT_EQ(r.status, plain.status) << entry.path();
        EXPECT_TRUE(r.status >= 0 && r.status <= 4) << entry.path();
        EXPECT_EQ(r.console, plain.console) << entry.path();
        EXPECT_TRUE(r.q0 == plain.q0) << entry.path();
        EXPECT_EQ(r.fal, plain.fal) << entry.path();
    }
}

TEST(HostileInput, TablesRedefinedBeforeTheScan) {
    // Decoding tables are built when a scan starts: the scan uses the last definition, and the
    // many definitions before it cost no building.
    auto level = [](int, int bx, int by) { return 120 + 3 * bx + by; };
    const test::Bytes picture = test::flat_picture(40, 24, grey, level);
    // An AC table 0 of one code, whose only symbol ends every block at once.
    const test::Bytes bogus = test::JpegBuilder().segment(0xC4, {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}).bytes();
    auto with_bogus = [&](std::size_t at, int copies) {
        test::Bytes b(picture.begin(), picture.begin() + static_cast<long>(at));
        for (int k = 0; k < copies; ++k) b.insert(b.end(), bogus.begin(), bogus.end());
        b.insert(b.end(), picture.begin() + static_cast<long>(at), picture.end());
        return b;
    };
    auto plain = test::convert_bytes(picture, {"-i0"});
    ASSERT_EQ(plain.status, 0);
    auto before = test::convert_bytes(with_bogus(2, 5000), {"-i0"});  // right after SOI
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.q0, plain.q0);
    // Just before the frame header, after the standard tables: now the scan must use it.
    const std::uint8_t sof_marker[] = {0xFF, 0xC0};
    const auto sof = static_cast<std::size_t>(std::search(picture.begin(), picture.end(), std::begin(sof_marker), std::end(sof_marker)) - picture.begin());
    auto after = test::convert_bytes(with_bogus(sof, 1), {"-i0"});
    EXPECT_NE(after.q0, plain.q0);
}
