// A run as other programs call it: arguments in, status out, nothing shared with another run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_builder.h"
#include "run/run.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string console, q0, fal, palette;
    bool operator==(const Outcome&) const = default;
};

// One conversion of a fixture in a folder of its own, on the threads and chunks given.
struct Job {
    std::vector<std::string> options;
    std::string name;
    int threads;
    int chunk_bytes;
    std::unique_ptr<test::TempDir> dir = std::make_unique<test::TempDir>();

    Outcome run() const {
        std::vector<std::string> args = options;
        args.push_back(*dir / "in.jpg");
        Outcome o{};
        o.status = run_tembro(args, {&o.console, nullptr, threads, chunk_bytes});
        o.q0 = test::read_file(*dir / "in.q0");
        o.fal = test::read_file(*dir / "in.fal");
        o.palette = test::read_file(*dir / "in.rgb") + test::read_file(*dir / "in.pal");
        return o;
    }
};

}  // namespace

TEST(Run, ConversionsAtOnceGiveWhatEachGivesAlone) {
    // Modes, report levels, languages, thread counts and a fault each their own: a record, a
    // console, a writer's held pages or a 640 mode's weights shared between runs would show.
    test::Watchdog watchdog("conversions alone and at once");
    std::vector<Job> jobs;
    jobs.push_back({{"-m0", "-i5"}, "restarts", 3, 512});
    jobs.push_back({{"-m5", "-i3", "-y"}, "two_images.jpg", 1, 0});
    jobs.push_back({{"-e", "-m6", "-i2"}, "w2048.jpg", 2, 1024});
    jobs.push_back({{"-m1", "-i5"}, "s444.jpg", 4, 256});
    jobs.push_back({{"-m8", "-f1"}, "grey.jpg", 1, 0});
    jobs.push_back({{"-m2", "-e"}, "truncated", 2, 256});
    std::vector<Outcome> alone;
    // A 4:2:0 picture of many levels, with restart intervals where asked.
    const auto picture = [](int interval) {
        const test::Bytes b = test::flat_picture(
            640, 480, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
            [](int k, int x, int y) { return k == 0 ? (x * 7 + y * 13) % 256 : (x + 3 * y + 40 * k) % 256; }, interval);
        return std::string(b.begin(), b.end());
    };
    for (Job& j : jobs) {
        if (j.name == "restarts") {
            test::write_file(*j.dir / "in.jpg", picture(7));
        } else if (j.name == "truncated") {
            const std::string whole = picture(0);
            test::write_file(*j.dir / "in.jpg", whole.substr(0, whole.size() * 2 / 3));
        } else {
            fs::copy_file(test::fixture(j.name), *j.dir / "in.jpg");
        }
        alone.push_back(j.run());
        ASSERT_FALSE(alone.back().q0.empty()) << j.name;
    }
    EXPECT_NE(alone[5].status, 0);  // the truncated file's fault
    EXPECT_NE(alone[2].console.find("File name = "), std::string::npos);  // English beside Japanese

    std::vector<std::vector<Outcome>> together(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < jobs.size(); ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 4; ++round) together[k].push_back(jobs[k].run());
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < jobs.size(); ++k)
        for (const Outcome& o : together[k]) EXPECT_TRUE(o == alone[k]) << jobs[k].name;
}
