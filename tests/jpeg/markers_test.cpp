// The marker walk, the auxiliary segments, the image loop and the look ahead for a marker, on streams built byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "jpeg/input_buffer.h"
#include "jpeg_builder.h"
#include "test_support.h"

using test::Bytes;
using test::JpegBuilder;
using test::sjis;

namespace {

// One component with id 1, the id that the scan headers below name in {1, 0x00}; the pictures
// built from it come out as three equal bytes per pixel.
const std::vector<test::FrameComponent> grey{{1, 1, 1, 0}};

// A complete 8 x 8 grey picture (one flat block of level 128) after whatever comes first.
Bytes picture_after(const Bytes& before, const Bytes& between_frame_and_scan = {}) {
    // A DC value of 0 decodes to level 128, since JPEG adds 128 to each sample after the inverse
    // transform; the tests can therefore expect 0x80 in every output byte.
    test::BlockEncoder e;
    e.flat_block(0, 0);
    JpegBuilder j;
    // `before` goes straight after SOI, ahead of the tables, so its report comes early in the
    // console. `between_frame_and_scan` goes after SOF, where a DNL can still change the height
    // that the frame has just set.
    j.soi().raw(before).standard_tables().sof(0xC0, 8, 8, grey).raw(between_frame_and_scan).sos({{1, 0x00}});
    return j.raw(e.finish()).eoi().bytes();
}

// With the default of -1 the length field is the true one, body size plus 2 for the field itself;
// other values are written as given, so that a test can state a length that does not match the
// body.
Bytes seg(int code, const Bytes& body, int length_field = -1) { return JpegBuilder().segment(code, body, length_field).bytes(); }

}  // namespace

// Each case puts its bytes between SOI and a good picture, so a segment that is skipped by too few
// or too many bytes also shows up as a wrong status or wrong pixels. Numbers in the reports are
// signed 16-bit: a restart interval of 40000 prints as 40000 - 65536 = -25536.
TEST(MarkerWalk, SegmentsAndReports) {
    std::string hello = "Hello";
    // Both long comments are reported as 4095 characters. 4096 is the shortest length that loses a
    // character, and 5000 shows that the unprinted rest is still consumed before the next marker.
    Bytes com5000(5000, 'a');
    Bytes com4096(4096, 'b');
    // With the two length bytes this segment has a length field of 40000, above 32767, so a length
    // taken as a signed 16-bit number would turn negative and the skip would fail.
    Bytes app1_40000(39998, 0xFF);  // markers inside a skipped segment mean nothing
    struct Case {
        const char* what;
        Bytes before;
        std::vector<std::string> options;
        std::string console;  // UTF-8, up to the picture size line
    } cases[] = {
        {"COM at level 1", seg(0xFE, Bytes(hello.begin(), hello.end())), {}, "コメント域 = Hello\n"},
        {"COM at level 0", seg(0xFE, Bytes(hello.begin(), hello.end())), {"-i0"}, "コメント域 = Hello\n"},
        {"COM with 0x1A", seg(0xFE, {'a', 'b', 0x1A, 'c'}), {}, "コメント域 = ab\n"},
        {"COM with controls", seg(0xFE, {'a', 0x1B, '[', '2', 'J', 0x7F, '\n', 'z'}), {}, "コメント域 = a?[2J??z\n"},
        {"COM of 5000 bytes", seg(0xFE, com5000), {}, "コメント域 = " + std::string(4095, 'a') + "\n"},
        {"COM of 4096 bytes", seg(0xFE, com4096), {}, "コメント域 = " + std::string(4095, 'b') + "\n"},
        {"JFIF", seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2}), {"-i3"}, "APP0: length=7\n    : JFIF Version 1.2\n"},
        {"JFXX", seg(0xE0, {'J', 'F', 'X', 'X', 0, 1, 2}), {"-i3"}, "APP0: length=7\n    : 未知の形式です。JFIFではありません。\n"},
        {"short JFIF", seg(0xE0, {'J', 'F', 'I', 'F', 0, 1}), {"-i3"}, "APP0: length=6\n    : 未知の形式です。JFIFではありません。\n"},
        {"APP0 at level 2", seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2}), {"-i2"}, "APP0: length=7\n"},
        {"DRI", seg(0xDD, {0, 100}), {"-i3"}, "DRI : length=2\n    : interval = 100\n"},
        {"DRI 40000", seg(0xDD, {0x9C, 0x40}), {"-i3"}, "DRI : length=2\n    : interval = -25536\n"},
        {"DNL before frame", seg(0xDC, {0, 77}), {"-i3"}, "DNL : length=2\n    : 修正された画像サイズ 0 X 77\n"},
        {"APP1 of 40000", seg(0xE1, app1_40000), {"-i3"}, ""},
        {"APP15", seg(0xEF, {1, 2, 3}), {"-i3"}, ""},
        {"fill bytes and junk", Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0xFF}, {}, ""},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(picture_after(c.before), c.options);
        EXPECT_EQ(r.status, 0) << c.what;
        // The text is searched for anywhere, because the reports of the picture's own segments
        // follow it and, from level 2 on, an SOI line precedes it.
        auto pos = r.console.find(sjis(c.console));
        EXPECT_TRUE(pos != std::string::npos) << c.what << ": " << r.console;
        EXPECT_EQ(r.q0, std::string(8 * 8 * 3, '\x80')) << c.what;
    }
}

// The whole console is compared, so an extra or missing line fails. Reported lengths leave out the
// two length bytes: DQT is 1 + 64 = 65, the DC table 1 + 16 + 12 = 29 and the AC table 1 + 16 +
// 162 = 179.
TEST(MarkerWalk, FullReportAtLevelTwo) {
    auto r = test::convert_bytes(picture_after(seg(0xFE, {'h', 'i'})), {"-i2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, sjis("SOI :\nCOM : length=2\n    : hi\nDQT : length=65\nDHT : length=29\nDHT : length=179\n"
                              "SOF0: Baseline DCT\n    : 画像サイズ 8 X 8\n    : コンポーネント数 1\nSOS : Baseline scan\nEOI :\n"));
}

// The messages give uninterpretable markers in hexadecimal but unsupported or misplaced ones in
// decimal, so 0xC2 appears as 194 and 0xDA as 218. Segment lengths are reported less 2 as unsigned
// 16-bit numbers: a length field of 1 gives 65535 and 0 gives 65534, which is why those count as
// too long and a COM of length 1 runs into the end of the file.
TEST(MarkerWalk, Faults) {
    struct Case {
        const char* what;
        Bytes stream;
        std::string console;  // UTF-8, the end of the console
        // An image without a frame is not a fault: SOI followed by EOI gives its message and
        // status 0, while the other cases end with 3.
        int status;
    } cases[] = {
        {"empty file", {}, "ＪＰＥＧファイルが途中で終りました。\n", 3},
        {"no SOI", {1, 2, 3, 0xFF, 0xD9}, "ＪＰＥＧファイルが途中で終りました。\n", 3},
        {"only 0xFF", Bytes(5000, 0xFF), "ＪＰＥＧファイルが途中で終りました。\n", 3},
        {"marker 01", JpegBuilder().soi().marker(0x01).bytes(), "解釈できないマーカー(1)が現れました。\n", 3},
        {"marker C8", JpegBuilder().soi().marker(0xC8).bytes(), "解釈できないマーカー(C8)が現れました。\n", 3},
        {"marker CC", JpegBuilder().soi().marker(0xCC).bytes(), "解釈できないマーカー(CC)が現れました。\n", 3},
        {"marker DE", JpegBuilder().soi().marker(0xDE).bytes(), "解釈できないマーカー(DE)が現れました。\n", 3},
        {"marker F0", JpegBuilder().soi().marker(0xF0).bytes(), "解釈できないマーカー(F0)が現れました。\n", 3},
        {"SOF2", JpegBuilder().soi().marker(0xC2).bytes(), "未サポートのＪＰＥＧフォーマット(194)です。\n", 3},
        {"SOF3", JpegBuilder().soi().marker(0xC3).bytes(), "未サポートのＪＰＥＧフォーマット(195)です。\n", 3},
        {"SOF9", JpegBuilder().soi().marker(0xC9).bytes(), "フレームが見つかりません(201)。\n", 3},
        {"two SOI", JpegBuilder().soi().soi().bytes(), "フレームが見つかりません(216)。\n", 3},
        {"SOS first", JpegBuilder().soi().marker(0xDA).bytes(), "フレームが見つかりません(218)。\n", 3},
        {"only SOI and EOI", JpegBuilder().soi().eoi().bytes(), "画像のないデータです。\n", 0},
        {"DRI length 1", JpegBuilder().soi().segment(0xDD, {}, 1).bytes(), "ＤＲＩのパラメタ域が長すぎます(65535)。\n", 3},
        {"DRI length 0", JpegBuilder().soi().segment(0xDD, {}, 0).bytes(), "ＤＲＩのパラメタ域が長すぎます(65534)。\n", 3},
        {"DRI length 2", JpegBuilder().soi().segment(0xDD, {}).bytes(), "ＤＲＩのパラメタ域が短すぎます(0)。\n", 3},
        {"DNL length 3", JpegBuilder().soi().segment(0xDC, {1}).bytes(), "ＤＮＬのパラメタ域が短すぎます(1)。\n", 3},
        {"DNL length 1", JpegBuilder().soi().segment(0xDC, {}, 1).bytes(), "ＤＮＬのパラメタ域が長すぎます(65535)。\n", 3},
        {"COM cut short", JpegBuilder().soi().segment(0xFE, {'a'}, 10).bytes(), "ＪＰＥＧファイルが途中で終りました。\n", 3},
        {"COM length 1", JpegBuilder().soi().segment(0xFE, Bytes(100, 'x'), 1).bytes(), "ＪＰＥＧファイルが途中で終りました。\n", 3},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(c.stream);
        EXPECT_EQ(r.status, c.status) << c.what;
        std::string tail = sjis(c.console);
        // The size is checked first because the subtraction is unsigned: with a console shorter
        // than the tail it would wrap, and compare would throw instead of failing the expectation.
        EXPECT_TRUE(r.console.size() >= tail.size() && r.console.compare(r.console.size() - tail.size(), tail.size(), tail) == 0)
            << c.what << ": " << r.console;
    }
}

// The message about the missing picture takes the place of the "EOI :" line, even at level 2,
// where a normal picture reports its EOI.
TEST(MarkerWalk, OnlySoiAndEoiLeavesAnEmptyQ0AndNoFal) {
    auto r = test::convert_bytes(JpegBuilder().soi().eoi().bytes(), {"-i2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, sjis("SOI :\n画像のないデータです。\n"));
    EXPECT_EQ(r.q0, "");
    EXPECT_FALSE(r.fal_exists);
}

TEST(MarkerWalk, BytesBeforeTheFirstSoiArePassedOver) {
    // The last 0xFF stands directly before the picture's own 0xFF 0xD8. The search must let the
    // second 0xFF start a marker again; if it took the bytes in pairs it would step over the SOI.
    Bytes junk{'G', 'I', 'F', 0xFF, 0x12, 0xFF};
    Bytes pic = picture_after({});
    junk.insert(junk.end(), pic.begin(), pic.end());
    auto r = test::convert_bytes(junk);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.q0.size(), 8u * 8 * 3);
}

// A height of 5 keeps 5 of the 8 decoded rows, 8 x 5 x 3 = 120 bytes. The refused values are zero
// or negative as signed 16-bit numbers, and the size is checked before the DNL report is printed,
// so no "DNL :" line may appear.
TEST(MarkerWalk, DnlBetweenFrameAndScanSetsTheHeight) {
    auto ok = test::convert_bytes(picture_after({}, seg(0xDC, {0, 5})), {"-i3"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.console.find(sjis("DNL : length=2\n    : 修正された画像サイズ 8 X 5\n")), std::string::npos);
    EXPECT_EQ(ok.q0.size(), 8u * 5 * 3);
    for (Bytes value : {Bytes{0, 0}, Bytes{0x80, 0x00}, Bytes{0x9C, 0x40}}) {
        auto r = test::convert_bytes(picture_after({}, seg(0xDC, value)), {"-i3"});
        EXPECT_EQ(r.status, 3);
        // The same signed reading as in the expected message: 0x9C40 is 40000, which becomes
        // -25536, and 0x8000 becomes -32768.
        int v = static_cast<std::int16_t>(value[0] << 8 | value[1]);
        std::string tail = sjis("画像サイズ(8 X " + std::to_string(v) + ")が異常です。\n");
        EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
        EXPECT_EQ(r.console.find(sjis("DNL :")), std::string::npos);
    }
}

// When the scan data fills the 16,384-byte input block to its last byte, the conversion ends with
// status 0 without reading on for the EOI, so its report line is absent. The test holds this
// behaviour in place together with its opposite one byte earlier.
TEST(ImageLoop, EoiAtABlockBoundaryIsNotLookedFor) {
    // Pad with a COM segment so that the scan data ends exactly at byte 16,384.
    test::BlockEncoder e;
    e.flat_block(0, 0);
    Bytes data = e.finish();
    JpegBuilder head;
    head.soi().standard_tables().sof(0xC0, 8, 8, grey);
    // The COM header is 4 bytes, marker and length. The SOS segment is 10: marker 2, length 2,
    // component count 1, one component 2 and the three closing parameters.
    std::size_t fixed = head.bytes().size() + 4 + 10 + data.size();  // COM header, SOS segment
    Bytes pad(16384 - fixed, 'p');
    JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 8, 8, grey).segment(0xFE, pad).sos({{1, 0}}).raw(data);
    // Guards the arithmetic above: if a helper starts to write segments of another size, the data
    // would miss the boundary and the test would no longer reach the case it is for.
    ASSERT_EQ(j.bytes().size(), 16384u);
    j.eoi();
    auto r = test::convert_bytes(j.bytes(), {"-i2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console.find(sjis("EOI :")), std::string::npos);
    // One byte earlier the marker is in the same block and is reported.
    JpegBuilder k;
    // One padding byte less puts the EOI's 0xFF at offset 16383, the last byte of the first block,
    // and its 0xD9 at the start of the next.
    Bytes pad2(pad.size() - 1, 'p');
    k.soi().standard_tables().sof(0xC0, 8, 8, grey).segment(0xFE, pad2).sos({{1, 0}}).raw(data).eoi();
    EXPECT_NE(test::convert_bytes(k.bytes(), {"-i2"}).console.find(sjis("EOI :")), std::string::npos);
}

TEST(ImageLoop, MultiImageEdgeCases) {
    auto grey_pic = [](int w, int h, int level) {
        return test::flat_picture(w, h, grey, [=](int, int, int) { return level; });
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // `a` and `b` share the width 16, so they can be stacked to a height of 8 + 16 = 24; `wide`
    // differs in width only to be refused.
    Bytes a = grey_pic(16, 8, 140), b = grey_pic(16, 16, 150), wide = grey_pic(24, 8, 160);

    // The first image lacks its EOI: the second image's SOI is taken by the EOI step.
    Bytes a_cut(a.begin(), a.end() - 2);
    auto r = test::convert_bytes(join({a_cut, b}), {"-y", "-i2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.q0.size(), 16u * 24 * 3);
    EXPECT_NE(r.fal.find("   16   24 "), std::string::npos);

    // Filler between images and bytes after the last EOI are passed over.
    r = test::convert_bytes(join({a, Bytes{1, 2, 0xFF, 0x00, 3}, b, Bytes{9, 9, 9}}), {"-y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.q0.size(), 16u * 24 * 3);

    // Without -y only the first image is decoded.
    r = test::convert_bytes(join({a, b}), {});
    EXPECT_EQ(r.q0.size(), 16u * 8 * 3);

    // An image without a frame adds nothing to the stacked height.
    r = test::convert_bytes(join({a, JpegBuilder().soi().eoi().bytes(), b}), {"-y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.console.find(sjis("画像のないデータです。\n")), std::string::npos);
    EXPECT_NE(r.fal.find("   16   24 "), std::string::npos);

    // A later image of another width is refused; the earlier rows and header stay consistent.
    r = test::convert_bytes(join({a, wide}), {"-y"});
    EXPECT_EQ(r.status, 3);
    std::string tail = sjis("画像の幅(24)が前の画像と異なります。\n");
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    // The rows written before the refusal stay, and the header names just their height of 8, so
    // both files still describe the first image.
    EXPECT_EQ(r.q0, std::string(16 * 8 * 3, static_cast<char>(140)));
    EXPECT_NE(r.fal.find("   16   8 "), std::string::npos);

    // A second image without tables or DRI uses the first image's tables and no restarts.
    Bytes with_dri = test::flat_picture(16, 8, grey, [](int, int, int) { return 140; }, 1);
    // Two blocks with no restart marker between them. If the first image's interval of 1 were
    // carried over, the decoder would expect a marker after the first block. Level 170 also needs
    // the DC prediction to start from zero again, not from the first image's 140.
    test::BlockEncoder e;
    e.flat_block(0, test::dc_for_level(170));
    e.flat_block(0, test::dc_for_level(170));
    Bytes bare = JpegBuilder().soi().sof(0xC0, 16, 8, grey).sos({{1, 0}}).raw(e.finish()).eoi().bytes();
    r = test::convert_bytes(join({with_dri, bare}), {"-y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.q0.substr(16 * 8 * 3), std::string(16 * 8 * 3, static_cast<char>(170)));
}

namespace {

// A record whose input is `bytes`, the first `first` of them in the input block and the rest
// in blocks of `block` bytes read ahead, then the end of the file.
struct InputOf {
    test::StageRecord stage;
    // `first` may not exceed the size of `bytes` or of the state's input buffer, and `block` must
    // be above 0, or the loop that cuts the blocks would not advance.
    InputOf(const Bytes& bytes, std::size_t first, std::size_t block) {
        DecoderState& state = stage.state;
        std::copy(bytes.begin(), bytes.begin() + static_cast<long>(first), state.input_buffer);
        state.input_next = state.input_buffer;
        state.input_left = static_cast<long>(first);
        std::vector<InputBlock> blocks;
        for (std::size_t at = first; at < bytes.size(); at += block) {
            const std::size_t n = std::min(block, bytes.size() - at);
            InputBlock b{std::make_unique<std::uint8_t[]>(n), static_cast<long>(n)};
            std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n), b.bytes.get());
            blocks.push_back(std::move(b));
        }
        // A block of length 0 marks the end of the file; the reads that follow the last real byte
        // then give a negative value, which ends the loop in the test below.
        blocks.push_back({std::make_unique<std::uint8_t[]>(1), 0});
        give_back_blocks(state, blocks);
    }
};

}  // namespace

TEST(MarkerAhead, FindsTheFirstMarkerPastStuffingRestartsAndFillAndLeavesTheInput) {
    // A stuffed 0xFF 0x00, the restart marker 0xD3 and a fill 0xFF all have to be passed before
    // 0xD9 counts; the 0xB0 after it shows that the search stops there.
    const Bytes data{0xA1, 0xFF, 0x00, 0xA2, 0xFF, 0xD3, 0xA3, 0xFF, 0xFF, 0xD9, 0xB0};
    const Bytes table_next{0xA1, 0xFF, 0x00, 0xFF, 0xC4, 0x00};
    const Bytes none{0xA1, 0xFF, 0x00, 0xA2, 0xFF, 0xD0};
    struct Case {
        const char* what;
        const Bytes& bytes;
        // `first` and `block` set where the bytes are cut. With 2 and 6 the cuts fall inside 0xFF
        // 0x00 and between the two 0xFF of the fill; with 0 and 3 one falls between 0xFF and 0xD9.
        // The limit of 4 ends the search well before the EOI at offset 8.
        std::size_t first, block, limit;
        int found;
    } cases[] = {
        {"EOI, all in the input block", data, data.size(), 4, 1 << 20, 0xD9},
        {"EOI, the input block empty", data, 0, 3, 1 << 20, 0xD9},
        {"EOI, a marker split between blocks", data, 2, 6, 1 << 20, 0xD9},
        {"EOI, a byte a block", data, 1, 1, 1 << 20, 0xD9},
        {"a table segment", table_next, 1, 2, 1 << 20, 0xC4},
        {"the end of the file first", none, 2, 2, 1 << 20, -1},
        {"past the limit", data, 0, 2, 4, -1},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since the check below reads the input to its end.
        InputOf in(c.bytes, c.first, c.block);
        EXPECT_EQ(marker_ahead(in.stage.state, c.limit), c.found) << c.what;
        // The input gives every byte again, in order, then the end of the file.
        Bytes again;
        // Reading everything back proves that the look ahead consumed, dropped or reordered
        // nothing, also when it crossed several blocks or gave up with -1.
        for (int b; (b = fetch_byte_or_end(in.stage.state)) >= 0;) again.push_back(static_cast<std::uint8_t>(b));
        EXPECT_EQ(again, c.bytes) << c.what;
    }
}
