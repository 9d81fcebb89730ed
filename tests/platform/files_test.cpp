// The file layer's answers that the choice of threads relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/write_loops.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

TEST(Files, InputFileSizeIsTheBytesOfARegularFileAndUnknownForAPipe) {
    test::TempDir dir;
    test::write_file(dir / "a.jpg", std::string(70000, 'x'));
    const int fd = open_input_file(dir / "a.jpg");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(input_file_size(fd), 70000);
    close_input_file(fd);
#if !defined(_WIN32)
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(input_file_size(ends[0]), -1);
    close(ends[0]);
    close(ends[1]);
#endif
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <sys/stat.h>

namespace {
long long size_of(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
}  // namespace

TEST(Files, WholePageWritesEndOnPagesAndLoseNothing) {
    // Rows of 192,000 bytes and odd pieces after bytes the stream held: while writes are held
    // to whole pages the file ends on a page, less than a page short of what was given, and
    // every byte is there, in order, once they are released, and after the close.
    test::TempDir dir;
    const std::string name = dir / "a.q0";
    std::FILE* f = create_binary_file(name);
    ASSERT_NE(f, nullptr);
    std::fputs("head", f);
    std::string expected = "head";
    const std::size_t pieces[] = {100, 192000, 3, 192000, 4096, 5000, 8192, 1, 192000};
    {
        WholePageWrites whole_pages;
        for (std::size_t k = 0; k < std::size(pieces); ++k) {
            std::string piece(pieces[k], '\0');
            for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + (k * 7 + i) % 26);
            ASSERT_TRUE(write_through(f, &whole_pages, piece.data(), piece.size()));
            expected += piece;
            if (expected.size() < 4096) {
                EXPECT_EQ(size_of(name), 4);  // no page end reached yet
            } else {
                EXPECT_EQ(size_of(name) % 4096, 0) << k;
            }
            EXPECT_LT(static_cast<long long>(expected.size()) - size_of(name), 4096) << k;
        }
        ASSERT_TRUE(whole_pages.release());
        EXPECT_EQ(size_of(name), static_cast<long long>(expected.size()));
        ASSERT_TRUE(write_through(f, &whole_pages, "tail", 4));  // held again, and written by the close
        expected += "tail";
        EXPECT_EQ(size_of(name), static_cast<long long>(expected.size()) - 4);
        ASSERT_TRUE(close_binary_file(f, &whole_pages));
    }
    EXPECT_TRUE(test::read_file(name) == expected);
}

TEST(Files, WholePageWritesHoldNothingForAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* f = fdopen(ends[1], "wb");
    ASSERT_NE(f, nullptr);
    WholePageWrites whole_pages;
    ASSERT_TRUE(write_through(f, &whole_pages, "abcde", 5));
    char got[8] = {};
    ASSERT_EQ(read(ends[0], got, sizeof got), 5);  // there at once: a pipe has no pages
    EXPECT_EQ(std::string(got, 5), "abcde");
    ASSERT_TRUE(whole_pages.release());
    std::fclose(f);
    close(ends[0]);
}
#endif

TEST(Files, NamesAsTheReportShowsThem) {
#if defined(_WIN32)
    // Code page 932 with one '?' for a character it lacks, a character outside the BMP included.
    EXPECT_EQ(name_for_console("\xE5\x86\x99\xE7\x9C\x9F.jpg"), "\x8E\xCA\x90\x5E.jpg");  // 写真
    EXPECT_EQ(name_for_console("\xF0\x9F\x98\x80.jpg"), "?.jpg");                          // 😀
    EXPECT_EQ(name_for_console("caf\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), "caf???");
#else
    EXPECT_EQ(name_for_console("\xF0\x9F\x98\x80.jpg"), "\xF0\x9F\x98\x80.jpg");  // the bytes as given
#endif
}

TEST(Files, WritesGoOnWhateverEachCallTakes) {
    // Calls that take 1 to 7 bytes, every third one interrupted first, over a and b and across
    // their boundary; a call that writes nothing, or fails, ends the write as failed.
    std::string a(1000, '\0'), b(777, '\0');
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>('a' + i % 26);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('A' + i % 26);
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    for (std::size_t limit : {1, 2, 3, 7, 4096}) {
        std::string out;
        int calls = 0;
        const auto take = [&](std::size_t n) -> std::size_t {
            if (++calls % 3 == 0) return 0;  // interrupted: nothing taken
            return std::min(n, limit - (calls % 2 == 0 && limit > 1 ? 1 : 0));
        };
        const auto write_two = [&](const unsigned char* p, std::size_t pn, const unsigned char* q, std::size_t qn) -> long {
            const std::size_t n = take(pn + qn);
            if (n == 0) {
                errno = EINTR;
                return -1;
            }
            const std::size_t from_p = std::min(n, pn);
            out.append(reinterpret_cast<const char*>(p), from_p);
            out.append(reinterpret_cast<const char*>(q), n - from_p);
            return static_cast<long>(n);
        };
        ASSERT_TRUE(write_both_with(write_two, pa, a.size(), pb, b.size())) << limit;
        EXPECT_TRUE(out == a + b) << limit;
        ASSERT_TRUE(write_both_with(write_two, pa, 0, pb, b.size())) << limit;
        EXPECT_TRUE(out == a + b + b) << limit;
        out.clear();
        const auto write_some = [&](const unsigned char* p, std::size_t n) -> long {
            const std::size_t k = take(n);
            if (k == 0) {
                errno = EINTR;
                return -1;
            }
            out.append(reinterpret_cast<const char*>(p), k);
            return static_cast<long>(k);
        };
        ASSERT_TRUE(write_all_with(write_some, pa, a.size())) << limit;
        EXPECT_TRUE(out == a) << limit;
    }
    const auto full = [](const unsigned char*, std::size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_FALSE(write_all_with(full, pa, a.size()));
    EXPECT_FALSE(write_all_with([](const unsigned char*, std::size_t) -> long { return 0; }, pa, a.size()));
    EXPECT_FALSE(write_both_with([](const unsigned char*, std::size_t, const unsigned char*, std::size_t) -> long { return 0; }, pa,
                                 a.size(), pb, b.size()));
}
