// Every console text against glibc's own UTF-8 to Shift JIS conversion.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/messages.h"
#include "test_support.h"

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
    EXPECT_NE(message_sjis(Msg::unexpected_marker).find("\x97\x5C", 0, 2), std::string::npos);
}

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
