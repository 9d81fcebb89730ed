// The file layer's answers that the choice of threads relies on.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

// Checks that input_file_size reports the length of a regular file, here 70000 bytes, and answers
// -1 for a pipe, whose length is unknown; the pipe part is built on systems other than Windows.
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
