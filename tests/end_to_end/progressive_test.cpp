// Progressive files with -p: each gives exactly what the sequential file of the same
// coefficients gives (NAME.seq.jpg, made by jpegtran), in every mode and on threads; a damaged
// later scan ends with its fault after the picture; without -p they stay refused.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "jpeg_builder.h"
#include "run/kernel_sets.h"
#include "test_support.h"

namespace {

const char* const progressive_fixtures[] = {"p420", "p444_every_kind", "p422_dc_apart", "pgrey", "ptall_every_kind",
                                           "ptall_dc_last"};

std::string fixture_bytes(const std::string& name) { return test::read_file(test::fixture(name)); }

}  // namespace

TEST(Progressive, EveryModeGivesWhatTheSequentialFileOfItsCoefficientsGives) {
    for (const char* name : progressive_fixtures) {
        const std::string progressive = fixture_bytes(std::string(name) + ".jpg");
        const std::string sequential = fixture_bytes(std::string(name) + ".seq.jpg");
        for (const char* mode : {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"}) {
            const test::Conversion expected = test::convert_bytes(sequential, {mode, "-i1"});
            ASSERT_EQ(expected.status, 0) << name << " " << mode;
            for (auto [threads, chunk] : {std::pair{1, 0}, std::pair{3, 64}, std::pair{2, 0}}) {
                const std::string at = std::string(name) + " " + mode + " on " + std::to_string(threads);
                const test::Conversion got = test::convert_bytes(progressive, {"-p", mode, "-i1"}, nullptr, threads, chunk);
                EXPECT_EQ(got.status, expected.status) << at;
                EXPECT_EQ(got.console, expected.console) << at;
                EXPECT_TRUE(got.q0 == expected.q0) << at;
                EXPECT_EQ(got.fal, expected.fal) << at;
            }
        }
        // The plain kernels, which read a byte and decode a code a bit at a time, agree.
        EXPECT_TRUE(test::convert_bytes(progressive, {"-p"}, &plain_kernels()).q0 == test::convert_bytes(sequential, {}).q0) << name;
    }
}

TEST(Progressive, StackedWithSequentialImages) {
    const std::string progressive = fixture_bytes("p420.jpg"), sequential = fixture_bytes("p420.seq.jpg");
    for (const char* mode : {"-m0", "-m5", "-m8"}) {
        const test::Conversion got = test::convert_bytes(progressive + sequential + progressive, {"-p", "-y", mode});
        const test::Conversion expected = test::convert_bytes(sequential + sequential + sequential, {"-y", mode});
        EXPECT_EQ(got.status, 0) << mode;
        EXPECT_TRUE(got.q0 == expected.q0) << mode;
        EXPECT_EQ(got.fal, expected.fal) << mode;
    }
}

TEST(Progressive, TheOptionIsWrittenAsTheOthersAre) {
    const std::string progressive = fixture_bytes("pgrey.jpg");
    const std::string expected = test::convert_bytes(fixture_bytes("pgrey.seq.jpg"), {"-m2"}).q0;
    for (const char* option : {"-p", "/p", "-P", "/P", "-progressive"}) {
        const test::Conversion got = test::convert_bytes(progressive, {"-m2", option});
        EXPECT_EQ(got.status, 0) << option;
        EXPECT_TRUE(got.q0 == expected) << option;
    }
}

TEST(Progressive, RefusedWithoutTheOption) {
    const test::Conversion got = test::convert_bytes(fixture_bytes("p420.jpg"), {"-m0"});
    EXPECT_EQ(got.status, 3);
    EXPECT_TRUE(got.console.ends_with(test::sjis("未サポートのＪＰＥＧフォーマット(194)です。\n")));
    EXPECT_TRUE(got.q0.empty());
}

TEST(Progressive, TheReportShowsEachScansProgression) {
    const test::Conversion got = test::convert_bytes(fixture_bytes("p444_every_kind.jpg"), {"-p", "-i3", "-e"});
    ASSERT_EQ(got.status, 0);
    for (const char* line : {"SOF2: Progressive DCT\n", "    : A progressive frame: each row converted once every scan has passed it.\n",
                             "SOS : Progressive scan\n", "    : Ss = 0 , Se = 0 , Ah = 0 , Al = 1\n",
                             "    : Ss = 1 , Se = 5 , Ah = 0 , Al = 2\n", "    : Ss = 1 , Se = 63 , Ah = 2 , Al = 1\n",
                             "    : Ss = 0 , Se = 0 , Ah = 1 , Al = 0\n", "EOI :\n"})
        EXPECT_NE(got.console.find(line), std::string::npos) << line;
    // Ten scans, each reported once, in order.
    std::size_t scans = 0;
    for (std::size_t p = 0; (p = got.console.find("SOS : Progressive scan\n", p)) != std::string::npos; ++p) ++scans;
    EXPECT_EQ(scans, 10u);
    EXPECT_LT(got.console.find("Ss = 0 , Se = 0 , Ah = 0 , Al = 1"), got.console.find("Ss = 0 , Se = 0 , Ah = 1 , Al = 0"));
    // The output's size is reported once every scan is, where the picture is made from them.
    for (int threads : {1, 3}) {
        const test::Conversion reduced =
            test::convert_bytes(fixture_bytes("p444_every_kind.jpg"), {"-p", "-i3", "-e", "-m2"}, nullptr, threads, threads > 1 ? 64 : 0);
        const std::size_t size_line = reduced.console.find("Reduced size = ");
        ASSERT_NE(size_line, std::string::npos) << threads;
        EXPECT_LT(reduced.console.rfind("    : Non-interleave\n"), size_line) << threads;
        EXPECT_LT(size_line, reduced.console.find("EOI :")) << threads;
    }
}

TEST(Progressive, ADamagedLaterScanEndsAfterThePicture) {
    // Cut in a later scan: the picture is written whole from what the scans before decoded,
    // then the fault a sequential file gives there, and its status.
    const std::string whole = fixture_bytes("p444_every_kind.jpg");
    const test::Conversion complete = test::convert_bytes(whole, {"-p", "-m0"});
    ASSERT_EQ(complete.status, 0);
    for (std::size_t cut : {whole.size() * 2 / 3, whole.size() - 10}) {
        for (int threads : {1, 3}) {
            const test::Conversion got = test::convert_bytes(whole.substr(0, cut), {"-p", "-m0", "-i2"}, nullptr, threads);
            const std::string at = "cut at " + std::to_string(cut) + " on " + std::to_string(threads);
            EXPECT_EQ(got.status, 3) << at;
            EXPECT_TRUE(got.console.ends_with(test::sjis("ＪＰＥＧファイルが途中で終りました。\n"))) << at;
            EXPECT_EQ(got.q0.size(), complete.q0.size()) << at;
            EXPECT_EQ(got.fal, complete.fal) << at;
        }
    }
    // Scan data that breaks off where a marker stands: the same.
    std::string damaged = whole;
    damaged[whole.size() * 3 / 4] = static_cast<char>(0xFF);
    damaged[whole.size() * 3 / 4 + 1] = static_cast<char>(0xD9);
    const test::Conversion got = test::convert_bytes(damaged, {"-p", "-m0"});
    EXPECT_NE(got.status, 0);
    EXPECT_EQ(got.q0.size(), complete.q0.size());
}

TEST(Progressive, BadProgressionsAreFaults) {
    // The first scan header of p420 is the DC scan: its Ss, Se, Ah/Al bytes made impossible.
    const std::string whole = fixture_bytes("p420.jpg");
    const std::size_t sos = whole.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const std::size_t ns = sos + 4, progression = ns + 1 + 2 * static_cast<unsigned char>(whole[ns]);
    for (const auto& [ss, se, ahal] : {std::tuple{0, 5, 0}, std::tuple{2, 1, 0}, std::tuple{1, 64, 0}, std::tuple{0, 0, 0x20},
                                       std::tuple{0, 0, 0x0E}}) {
        std::string bad = whole;
        bad[progression] = static_cast<char>(ss);
        bad[progression + 1] = static_cast<char>(se);
        bad[progression + 2] = static_cast<char>(ahal);
        const test::Conversion got = test::convert_bytes(bad, {"-p"});
        EXPECT_EQ(got.status, 3) << ss << " " << se << " " << ahal;
        EXPECT_NE(got.console.find(test::sjis("プログレッシブのパラメタ")), std::string::npos) << ss << " " << se << " " << ahal;
        EXPECT_TRUE(got.q0.empty());
    }
}

namespace {

// A 40 x 24 4:2:0 picture coded progressively by the segment builder: a DC scan of the three
// components with a restart every `dc_interval` MCUs, a DRI segment, then an AC scan of each
// component alone with a restart every `ac_interval` blocks (and, where asked, a DNL segment
// between two of them); beside it, the sequential file of the same coefficients.
struct BuiltPair {
    std::string progressive, sequential;
};

BuiltPair built_pair(int dc_interval, int ac_interval, bool dnl_between) {
    const std::vector<test::FrameComponent> comps{{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    const int used_across[3] = {5, 3, 3}, used_down[3] = {3, 2, 2};  // blocks that hold samples; whole MCUs have more
    const auto coefficients = [&](int c, int bx, int by) {
        std::array<int, 64> z{};
        z[0] = (bx * 37 + by * 11 + c * 5) % 101 - 50;
        if (bx < used_across[c] && by < used_down[c])  // past them the AC values are never coded
            for (int k = 1; k < 64; k += 1 + (bx + by + k) % 9) z[k] = (bx * 7 + by * 3 + k + c) % 13 - 6;
        return z;
    };
    const auto sos = [](std::vector<int> ids, int ss, int se) {
        test::Bytes b{0xFF, 0xDA, 0, static_cast<std::uint8_t>(6 + 2 * ids.size()), static_cast<std::uint8_t>(ids.size())};
        for (int id : ids) b.insert(b.end(), {static_cast<std::uint8_t>(id), 0x00});
        b.insert(b.end(), {static_cast<std::uint8_t>(ss), static_cast<std::uint8_t>(se), 0x00});
        return b;
    };
    // The MCUs in order, each component's blocks in it.
    const auto each_mcu_block = [&](auto f) {
        for (int my = 0; my < 2; ++my)
            for (int mx = 0; mx < 3; ++mx) {
                f(-1, 0, 0, my * 3 + mx);  // the MCU starts
                for (int c = 0; c < 3; ++c)
                    for (int v = 0; v < comps[c].v; ++v)
                        for (int h = 0; h < comps[c].h; ++h) f(c, mx * comps[c].h + h, my * comps[c].v + v, 0);
            }
    };
    test::JpegBuilder seq;
    seq.soi().standard_tables().sof(0xC0, 40, 24, comps).sos({{1, 0}, {2, 0}, {3, 0}});
    test::BlockEncoder whole;
    each_mcu_block([&](int c, int bx, int by, int) {
        if (c >= 0) whole.block(c, coefficients(c, bx, by));
    });
    seq.raw(whole.finish()).eoi();

    test::JpegBuilder prog;
    prog.soi().standard_tables().dri(dc_interval).sof(0xC2, 40, 24, comps).raw(sos({1, 2, 3}, 0, 0));
    test::BlockEncoder dc;
    int restarts = 0;
    each_mcu_block([&](int c, int bx, int by, int m) {
        if (c < 0 && m > 0 && m % dc_interval == 0) dc.restart(restarts++ & 7);
        if (c >= 0) dc.dc_only(c, coefficients(c, bx, by)[0]);
    });
    prog.raw(dc.finish()).dri(ac_interval);
    for (int c = 0; c < 3; ++c) {
        if (dnl_between && c == 1) prog.raw({0xFF, 0xDC, 0x00, 0x04, 0x00, 0x30});
        prog.raw(sos({c + 1}, 1, 63));
        test::BlockEncoder ac;
        int n = 0, markers = 0;
        for (int by = 0; by < used_down[c]; ++by)
            for (int bx = 0; bx < used_across[c]; ++bx, ++n) {
                if (n > 0 && n % ac_interval == 0) ac.restart(markers++ & 7);
                ac.ac_only(coefficients(c, bx, by));
            }
        prog.raw(ac.finish());
    }
    prog.eoi();
    return {prog.str(), seq.str()};
}

}  // namespace

TEST(Progressive, RestartIntervalsChangingBetweenScans) {
    // Coded by the tests' own builder, beside its sequential twin: restart intervals of other
    // lengths in each scan, a DRI segment between them, and a DNL segment that names another
    // height between two scans (the frame's holds).
    for (const auto& [dc_interval, ac_interval, dnl] : {std::tuple{1, 2, false}, std::tuple{4, 1, false}, std::tuple{2, 7, true},
                                                        std::tuple{5, 3, true}}) {
        const BuiltPair pair = built_pair(dc_interval, ac_interval, dnl);
        const std::string at = std::to_string(dc_interval) + "/" + std::to_string(ac_interval) + (dnl ? " with a DNL" : "");
        for (const char* mode : {"-m0", "-m1", "-m8"}) {
            const test::Conversion expected = test::convert_bytes(pair.sequential, {mode});
            ASSERT_EQ(expected.status, 0) << at;
            for (int threads : {1, 3}) {
                const test::Conversion got = test::convert_bytes(pair.progressive, {"-p", mode}, nullptr, threads, threads > 1 ? 64 : 0);
                EXPECT_EQ(got.status, 0) << at << " " << mode;
                EXPECT_TRUE(got.q0 == expected.q0) << at << " " << mode;
                EXPECT_EQ(got.fal, expected.fal) << at << " " << mode;
            }
        }
    }
}

namespace {

// The same file with an APP15 segment, of which nothing is reported, before its EOI: its last
// scan is then not the one the EOI follows, and the rows are made after the scans, not behind
// the last one as it goes.
std::string with_segment_before_eoi(const std::string& jpeg) {
    return jpeg.substr(0, jpeg.size() - 2) + std::string("\xFF\xEF\x00\x02\xFF\xD9", 6);
}

// Where the last restart marker of the file starts.
std::size_t last_restart_marker(const std::string& jpeg) {
    for (std::size_t k = jpeg.size() - 1; k-- > 0;)
        if (jpeg[k] == '\xFF' && (static_cast<unsigned char>(jpeg[k + 1]) & 0xF8) == 0xD0) return k;
    return std::string::npos;
}

}  // namespace

TEST(Progressive, RowsBehindTheLastScanAreThoseMadeAfterIt) {
    // Each file converted as it is and with its rows made after the scans: the same console,
    // status and files, clean and where the last scan ends in a fault (in its data, a restart
    // marker made a stuffed byte; after it, a restart marker where none is due).
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : progressive_fixtures) files.emplace_back(name, fixture_bytes(std::string(name) + ".jpg"));
    const std::string built = built_pair(1, 2, false).progressive;
    std::string restart_lost = built;
    const std::size_t rst = last_restart_marker(built);
    ASSERT_NE(rst, std::string::npos);
    restart_lost[rst + 1] = '\0';
    files.emplace_back("built", built);
    files.emplace_back("a restart marker lost", restart_lost);
    files.emplace_back("a restart marker after the data", built.substr(0, built.size() - 2) + std::string("\xFF\xD5\xFF\xD9", 4));
    for (const auto& [name, jpeg] : files) {
        const bool faulty = name.starts_with("a restart");
        for (const char* mode : {"-m0", "-m1", "-m2", "-m5", "-m8"}) {
            for (int threads : {1, 3}) {
                const std::string at = name + " " + mode + " on " + std::to_string(threads);
                const int chunk = threads > 1 ? 64 : 0;
                const test::Conversion expected = test::convert_bytes(with_segment_before_eoi(jpeg), {"-p", mode, "-i5"}, nullptr, threads, chunk);
                const test::Conversion got = test::convert_bytes(jpeg, {"-p", mode, "-i5"}, nullptr, threads, chunk);
                EXPECT_EQ(expected.status != 0, faulty) << at;
                EXPECT_EQ(got.status, expected.status) << at;
                EXPECT_EQ(got.console, expected.console) << at;
                EXPECT_TRUE(got.q0 == expected.q0) << at;
                EXPECT_EQ(got.fal, expected.fal) << at;
            }
        }
    }
}

TEST(Progressive, AFullDiskBehindTheLastScanIsReportedAfterIt) {
    // The write that fails is reported after every scan's lines, as where the rows follow the
    // scans.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP();
    test::TempDir dir;
    const std::string jpeg = fixture_bytes("ptall_every_kind.jpg");
    const std::string tail = test::sjis("ファイルに書き込めません。\n");
    for (const char* mode : {"-m0", "-m2"}) {
        for (int threads : {1, 3}) {
            const std::string at = std::string(mode) + " on " + std::to_string(threads);
            std::string consoles[2];
            for (int after : {0, 1}) {
                test::write_file(dir / "in.jpg", after != 0 ? with_segment_before_eoi(jpeg) : jpeg);
                std::filesystem::remove(dir / "out.q0");
                std::filesystem::create_symlink("/dev/full", dir / "out.q0");
                const test::RunResult r = test::run({"-p", "-i3", mode, dir / "in.jpg", dir / "out.q0"}, nullptr, threads, threads > 1 ? 64 : 0);
                EXPECT_EQ(r.status, 4) << at;
                EXPECT_TRUE(r.console.ends_with(tail)) << at;
                consoles[after] = r.console;
            }
            EXPECT_EQ(consoles[0], consoles[1]) << at;
            EXPECT_LT(consoles[0].rfind("Ss = 1 , Se = 63"), consoles[0].size() - tail.size()) << at;
        }
    }
}
