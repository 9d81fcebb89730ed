// The default number of threads, from what the system says when a run starts.
#include <gtest/gtest.h>

#include "platform/threads.h"

TEST(Threads, TheDefaultTakesTheProcessorsThatAreFree) {
    struct Case {
        int available, online, others_running, expected;
    } cases[] = {
        {15, 15, 0, 5},   // an idle machine: five, as many as pay
        {2, 15, 0, 2},    // a CPU set of two
        {15, 15, 14, 1},  // fifteen runs at once: one thread each
        {15, 15, 12, 3},  // three processors free
        {15, 15, 40, 1},  // more work than processors
        {2, 15, 10, 2},   // busy elsewhere, the run's own two free
        {4, 4, 3, 1},
        {1, 1, 0, 1},
        {0, 0, 0, 1},     // nothing known: one
        {8, -1, 3, 5},    // the system does not say how many are online
    };
    for (const Case& c : cases)
        EXPECT_EQ(threads_for(c.available, c.online, c.others_running), c.expected)
            << c.available << " available, " << c.online << " online, " << c.others_running << " others";
}

#if defined(__linux__) && !defined(TEMBRO_TESTS_EMULATED)
TEST(Threads, TheEnvironmentStillForcesACount) {
    setenv("TEMBRO_THREADS", "7", 1);
    EXPECT_EQ(thread_count_wanted(), 7);
    setenv("TEMBRO_THREADS", "99", 1);
    EXPECT_EQ(thread_count_wanted(), 64);
    setenv("TEMBRO_THREADS", "0", 1);  // ignored: the default
    const int fallback = thread_count_wanted();
    EXPECT_GE(fallback, 1);
    EXPECT_LE(fallback, 5);
    unsetenv("TEMBRO_THREADS");
}
#endif
