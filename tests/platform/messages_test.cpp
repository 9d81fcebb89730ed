// Every console text against glibc's own UTF-8 to Shift JIS conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "platform/console.h"
#include "platform/messages.h"
#include "test_support.h"

// All texts are joined and converted in one call; the byte after each one makes a difference at
// the end of a text show up, instead of merging into its neighbour. The loop runs up to
// Msg::count_, so a message added before it is checked too.
TEST(Messages, EveryTextMatchesIconv) {
    std::string all_utf8, all_ours;
    for (int m = 0; m < static_cast<int>(Msg::count_); ++m) {
        std::string text = message_utf8(static_cast<Msg>(m));
        all_utf8 += text + '\x01';  // a separator iconv passes through
        all_ours += std::string(message_sjis(static_cast<Msg>(m))) + '\x01';
    }
    EXPECT_EQ(all_ours, test::sjis(all_utf8));
}

TEST(Messages, BackslashEndingCharactersStayIntact) {
    // 予 and 表 end in the byte 0x5C.
    EXPECT_EQ(message_sjis(Msg::usage_5), test::sjis("          -i数字 = 詳細情報表示                                       (1)\n"));
    // The first text holds 表 (0x95 0x5C), this one 予 (0x97 0x5C). A second byte taken as an escape
    // would drop out or swallow the byte after it.
    EXPECT_NE(message_sjis(Msg::unexpected_marker).find("\x97\x5C", 0, 2), std::string::npos);
}

// Values wrap to 16 bits before printing: 40000 gives 40000 - 65536 = -25536, and -1 under %u
// gives 65535. A width only pads, so 255 under %2d keeps its three digits.
TEST(ConsoleFormat, SixteenBitNumbers) {
    struct Case {
        const char* pattern;
        long long value;
        const char* expected;
    } cases[] = {
        {"%d", 40000, "-25536"}, {"%d", -1, "-1"},      {"%u", 65535, "65535"}, {"%u", -1, "65535"},
        {"%X", 0xC8, "C8"},      {"%X", 1, "1"},        {"%X", 0x10, "10"},     {"%3d", 5, "  5"},
        {"%2d", 255, "255"},     {"%4d", -12, " -12"},  {"%d", 0, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_message(c.pattern, {c.value}), c.expected) << c.pattern << " " << c.value;
    EXPECT_EQ(format_message("a=%s.", {"xy\x5C"}), "a=xy\x5C.");
}

TEST(Messages, EveryMessageHasAnEnglishTwinWithTheSameFields) {
    // The fields of a pattern in order, as the console's formatter reads them.
    auto fields = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') continue;
            // For "%3d", k skips the digits and stops on 'd', so "%3d " is added and the scan
            // resumes after the letter. Widths therefore have to match as well.
            std::size_t k = i + 1;
            while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
            out.append(text, i, k - i + 1);
            out += ' ';
            i = k;
        }
        return out;
    };
    for (int m = 0; m < static_cast<int>(Msg::count_); ++m) {
        const std::string_view japanese = message_utf8(static_cast<Msg>(m)), english = message_english(static_cast<Msg>(m));
        SCOPED_TRACE(std::string(english));
        EXPECT_FALSE(english.empty());
        EXPECT_EQ(fields(english), fields(japanese));
        EXPECT_EQ(std::count(english.begin(), english.end(), '\n'), std::count(japanese.begin(), japanese.end(), '\n'));
        EXPECT_EQ(english.ends_with('\n'), japanese.ends_with('\n'));
        // The cast prints a failing byte as a code from 0 to 255, even where char is signed.
        for (char c : english) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(static_cast<unsigned char>(c));
    }
}
