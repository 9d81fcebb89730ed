// Which scans go to the workers or to a writer thread, from the facts a scan gives: each row a
// picture measured on one side or the other of a rule.
#include <gtest/gtest.h>

#include "run/thread_choice.h"

namespace {

// A picture of `width` x `height` at 4:2:0 (rows of MCUs 16 lines high, MCUs 16 wide) whose
// file holds a byte for every `pixels_a_byte` pixels, in `mode`, on `threads`.
ScanFacts picture(long long width, long long height, double pixels_a_byte, int mode = 0, int threads = 5, int mcu = 16) {
    // The values are matched to ScanFacts by position, so they must keep the order of its fields.
    // Both MCU counts round up, so a partly filled MCU counts as one: 1000 lines at 16 a row give
    // (1000 + 15) / 16 = 63 rows. The file size is worked out backwards from the density and the
    // fraction dropped: 4000 x 3000 at 7 pixels a byte gives 1,714,285 bytes. Its cast back to an
    // integer is needed because braces refuse a narrowing conversion from double.
    return {threads,
            false,
            mode,
            width,
            height,
            mcu,
            static_cast<long>((height + mcu - 1) / mcu),
            static_cast<long>((width + mcu - 1) / mcu),
            static_cast<long long>(static_cast<double>(width * height) / pixels_a_byte),
            true,
            true};
}

}  // namespace

// Only the decision is tested: each row hands made-up facts to choose_threads, and no picture is
// decoded. Rows are best read against a neighbour that differs in one fact, which pins the rule
// between them. At half size, 3 MP with 5 pixels a byte goes to the workers on four threads and
// not on three. When adding a row, remember that picture() assumes mode 0, five threads and
// 16-pixel MCUs unless told otherwise.
TEST(ThreadChoice, WorkersWriterThreadOrOneThread) {
    struct Case {
        const char* what;
        // Facts that picture() takes no argument for are changed on a copy, in a lambda called on
        // the spot, so the rest of the row stays an ordinary picture. Setting from_store on the
        // flat 12 MP case, for instance, turns its expected workers from false to true with the
        // same file size.
        ScanFacts facts;
        // The two answers are independent: the table holds rows with both, neither, and each one
        // alone.
        bool workers, writer;
    } cases[] = {
        {"12 MP photograph", picture(4000, 3000, 7), true, true},
        {"12 MP photograph, one thread", picture(4000, 3000, 7, 0, 1), false, false},
        {"12 MP photograph, two threads: the writer thread alone", picture(4000, 3000, 7, 0, 2), false, true},
        {"12 MP 4:4:4 q95, two threads: dense enough for one worker", picture(4000, 3000, 3, 0, 2), true, true},
        {"12 MP photograph, -m1", picture(4000, 3000, 7, 1), true, true},
        {"2 MP photograph: workers, too small for the writer alone", picture(1600, 1200, 7), true, false},
        {"under 1 MP", picture(1000, 1000, 7), false, false},
        {"flat 12 MP, a byte for 60 pixels: neither", picture(4000, 3000, 60), false, false},
        {"blurred 12 MP, a byte for 29 pixels: the writer thread", picture(4000, 3000, 29), false, true},
        {"64 x 32767 at 4:4:4: 512 pixels a row", picture(64, 32767, 3, 0, 5, 8), false, false},
        {"136 x 32767 grey: 1,088 pixels a row, the writer thread", picture(136, 32767, 4, 0, 5, 8), false, true},
        {"128 x 32767 at 4:2:0: 2,048 pixels a row", picture(128, 32767, 5), true, false},
        {"the same in -m1, which needs 4,096", picture(128, 32767, 5, 1), false, false},
        {"a file of unknown size (a pipe)", [] { ScanFacts f = picture(4000, 3000, 7); f.file_bytes = -1; return f; }(), true, true},
        {"12 MP at half size", picture(4000, 3000, 7, 2), true, false},
        {"12 MP at half size, two threads", picture(4000, 3000, 7, 2, 2), false, false},
        {"3 MP at one eighth, a byte for 2.5 pixels, four threads", picture(2000, 1500, 2.5, 8, 4), true, false},
        {"3 MP at one eighth, a byte for 5 pixels", picture(2000, 1500, 5, 8, 4), false, false},
        {"3 MP at half size, a byte for 5 pixels, four threads", picture(2000, 1500, 5, 2, 4), true, false},
        {"3 MP at half size, a byte for 5 pixels, three threads", picture(2000, 1500, 5, 2, 3), false, false},
        {"a layout the workers cannot take", [] { ScanFacts f = picture(4000, 3000, 7); f.layout_suits = false; return f; }(), false, true},
        {"rows whose steps are not the MCU's", [] { ScanFacts f = picture(4000, 3000, 7); f.whole_rows = false; return f; }(), true, false},
        {"one row of MCUs", picture(30000, 16, 7), false, false},
        {"a test's chunk size opens every path", [] { ScanFacts f = picture(64, 64, 60); f.every_path = true; return f; }(), true, true},
        // Rows from a progressive frame's store, behind its last scan: the file's size says nothing.
        {"progressive 12 MP, two threads: a worker", [] { ScanFacts f = picture(4000, 3000, 7, 0, 2); f.from_store = true; return f; }(), true, true},
        {"progressive 12 MP at half size, two threads", [] { ScanFacts f = picture(4000, 3000, 7, 2, 2); f.from_store = true; return f; }(), true, false},
        {"progressive 12 MP at one eighth, two threads", [] { ScanFacts f = picture(4000, 3000, 7, 8, 2); f.from_store = true; return f; }(), false, false},
        {"progressive 2 MP at half size, two threads", [] { ScanFacts f = picture(1600, 1200, 7, 2, 2); f.from_store = true; return f; }(), false, false},
        {"progressive 12 MP, five threads", [] { ScanFacts f = picture(4000, 3000, 7); f.from_store = true; return f; }(), true, true},
        {"progressive flat 12 MP, a byte for 60 pixels", [] { ScanFacts f = picture(4000, 3000, 60); f.from_store = true; return f; }(), true, false},
    };
    for (const Case& c : cases) {
        const ThreadChoice got = choose_threads(c.facts);
        // These checks do not stop the loop, so one run reports each row that disagrees, named by
        // its text.
        EXPECT_EQ(got.workers, c.workers) << c.what;
        EXPECT_EQ(got.writer, c.writer) << c.what;
    }
}
