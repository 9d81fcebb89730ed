// The command line: options, names, the files made and the statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#if defined(TEMBRO_BINARY)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "jpeg_builder.h"
#include "run/command_line.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test::sjis;

namespace {

// Kept as UTF-8 and turned into Shift JIS where it is compared. The console is compared byte for
// byte, so the spacing counts.
const char* usage_utf8 =
    "使用法 : TEMBRO [options] filename [output-filename]\n"
    "options:  -m数字 = 出力モード [0:ｶﾗｰ,1:ﾓﾉｸﾛ,2:1/2縮小,8:1/8ｸｲｯｸ縮小]\n"
    "(省略値)                      [5:横640縮小,6:640x400縮小]             (0)\n"
    "          -f数字 = 出力ﾊﾟﾚｯﾄ指定 [0:出力なし,1:rgb形式,2:GIF16形式]   (0)\n"
    "          -i数字 = 詳細情報表示                                       (1)\n"
    "          -y     = マルチリソース対応                               (ｼﾅｲ)\n";

// The message repeats the argument as typed, with its leading '-' or '/' and any trailing space.
std::string bad(const std::string& arg) { return sjis("パラメタ（" + arg + "）の指定が間違っています．\n"); }


// The default size is two blocks side by side, which makes 16 * 8 * 3 = 384 bytes of full-size
// output.
test::Bytes grey_picture(int w = 16, int h = 8) {
    return test::flat_picture(w, h, {{1, 1, 1, 0}}, [](int, int, int) { return 200; });
}

}  // namespace

// Arguments are judged from left to right and the first decisive one ends the run: "-?" before
// "-m3" gives the usage text and status 1, after it the fault and status 2. A lone "-m" or "-f" is
// a fault, while a lone "-i" is taken. The last row shows what passes as an option: unreadable
// text after "-m", either letter case, and 65541, which wraps to mode 5. That run gets as far as
// missing its file name.
TEST(CommandLine, ParameterFaultsAndUsage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string console_after_banner;
    } cases[] = {
        {{}, 1, sjis(usage_utf8)},
        {{"-?"}, 1, sjis(usage_utf8)},
        {{"/?"}, 1, sjis(usage_utf8)},
        {{"-m2", "-?", "-m3"}, 1, sjis(usage_utf8)},
        {{"-m3", "-?"}, 2, bad("-m3")},
        {{"-m3"}, 2, bad("-m3")},
        {{"-m7"}, 2, bad("-m7")},
        {{"-m9"}, 2, bad("-m9")},
        {{"-m-1"}, 2, bad("-m-1")},
        {{"-m"}, 2, bad("-m")},
        {{"/m"}, 2, bad("/m")},
        {{"-m "}, 2, bad("-m ")},
        {{"-f3"}, 2, bad("-f3")},
        {{"-f-1"}, 2, bad("-f-1")},
        {{"-f"}, 2, bad("-f")},
        {{"-"}, 2, bad("-")},
        {{"/"}, 2, bad("/")},
        {{"--m2"}, 2, bad("--m2")},
        {{"-x"}, 2, bad("-x")},
        {{"a", "b", "c"}, 2, bad("c")},
        {{"-m2"}, 2, sjis("ＪＰＥＧファイルが指定されてません。")},
        {{"-mx", "-i", "-i-4", "-y5", "/Y", "-F2", "-m65541"}, 2, sjis("ＪＰＥＧファイルが指定されてません。")},
    };
    for (const Case& c : cases) {
        test::RunResult r = test::run(c.args);
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined;
        // The whole console is compared, so nothing may be printed between the banner and the
        // message or after it.
        EXPECT_EQ(r.console, test::banner() + c.console_after_banner) << joined;
    }
}

// Leading spaces and a sign are taken, and reading stops at the first character that is not a
// digit. The result says whether there was any text besides spaces, not whether a number was
// found: "x" returns true and leaves the value alone. Numbers wrap to 16 bits, so -65535 becomes
// -65535 + 65536 = 1.
TEST(CommandLine, OptionValuesReadLikeDecimalInput) {
    struct Case {
        const char* text;
        bool has_value;
        int value;  // starting at 7
    } cases[] = {
        {"5", true, 5},      {"  5", true, 5},      {"+5", true, 5},  {"5x", true, 5},    {"x", true, 7},
        {"", false, 7},      {"   ", false, 7},     {"-", true, 7},   {"-4", true, -4},   {"65541", true, 5},
        {"40000", true, -25536}, {"-65535", true, 1},
    };
    for (const Case& c : cases) {
        // Starting from 7, a value no row spells out, shows when the function leaves its argument
        // untouched.
        int v = 7;
        EXPECT_EQ(read_option_value(c.text, v), c.has_value) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The answer is the index of the last dot after the last ':', '\\' or '/', or npos if there is
// none. A dot in a folder name does not count, and a dot at the very end does: "PIC." gives 3.
TEST(CommandLine, ExtensionSearch) {
    struct Case {
        const char* name;
        std::size_t dot;
    } cases[] = {
        {"PIC", std::string::npos}, {"PIC.JPE", 3}, {"A:\\PHOTO.D\\PIC", std::string::npos}, {"PIC.", 3},
        {"X.TAR.JPG", 5}, {"./pics/a", std::string::npos}, {"dir.v2/pic", std::string::npos}, {"a/b.c", 3},
        {"C:\\pics\\a", std::string::npos}, {"a.b\\pic", std::string::npos}, {"C:pic", std::string::npos},
        {"C:pic.jpeg", 5}, {"c:/PICS/X.DAT", 9},
    };
    for (const Case& c : cases) EXPECT_EQ(find_extension(c.name), c.dot) << c.name;
}

TEST(CommandLine, NamesOfARun) {
    // The same rules on every system: ':', '\\' and '/' end a folder part.
    struct Case {
        // A name without an extension gets ".jpg" for the input and ".q0" for the output, and one
        // that has an extension is kept as typed. The base is the output name without its
        // extension, or the input name's when only one name is given.
        const char* jpeg_argument;
        const char* output;  // nullptr: one name
        FileNames names;
    } cases[] = {
        {"C:\\pics\\a", nullptr, {"C:\\pics\\a.jpg", "C:\\pics\\a.q0", "C:\\pics\\a"}},
        {"a.b\\pic", nullptr, {"a.b\\pic.jpg", "a.b\\pic.q0", "a.b\\pic"}},
        {"C:pic", nullptr, {"C:pic.jpg", "C:pic.q0", "C:pic"}},
        {"C:pic.jpeg", nullptr, {"C:pic.jpeg", "C:pic.q0", "C:pic"}},
        {"pic.raw", "PIC.RAW", {"pic.raw", "PIC.RAW", "PIC"}},
        {"C:\\pics\\x.dat", "c:/PICS/X.DAT", {"C:\\pics\\x.dat", "c:/PICS/X.DAT", "c:/PICS/X"}},
        {"IN", "d.v\\OUT", {"IN.jpg", "d.v\\OUT.q0", "d.v\\OUT"}},
    };
    for (const Case& c : cases) {
        // The flag, not the empty text, tells the function that no second name was given.
        FileNames n = derive_file_names(c.jpeg_argument, c.output ? c.output : "", c.output != nullptr);
        EXPECT_EQ(n.jpeg, c.names.jpeg) << c.jpeg_argument;
        EXPECT_EQ(n.q0, c.names.q0) << c.jpeg_argument;
        EXPECT_EQ(n.base, c.names.base) << c.jpeg_argument;
    }
}

TEST(CommandLine, NamesAndFilesMade) {
    // The .fal name comes from the output name's base, so "IN OUT.RAW" makes OUT.fal. A palette
    // file that would share the output's name brings a warning, not an error: the status stays 0
    // and the output is still made. The clash depends on the palette format, .rgb for "-f1" and
    // .pal for "-f2", and ignores letter case; OUT.RGB with "-f2" therefore gives no message.
    struct Case {
        std::string input_file;                 // written into the folder
        std::vector<std::string> args;          // names relative to the folder
        std::string shown_name;                 // on the file-name line
        std::vector<std::string> made;          // files that must exist afterwards
        std::string extra_console;              // after the file-name line, before the size line
        int status;
    } cases[] = {
        {"PIC.jpg", {"PIC"}, "PIC.jpg", {"PIC.q0", "PIC.fal"}, "", 0},
        {"PIC.JPE", {"PIC.JPE"}, "PIC.JPE", {"PIC.q0", "PIC.fal"}, "", 0},
        {"IN.jpg", {"IN", "OUT"}, "IN.jpg", {"OUT.q0", "OUT.fal"}, "", 0},
        {"IN.jpg", {"IN", "OUT.RAW"}, "IN.jpg", {"OUT.RAW", "OUT.fal"}, "", 0},
        {"IN.jpg", {"-f1", "IN", "OUT.RGB"}, "IN.jpg", {"OUT.RGB", "OUT.fal"},
         "出力ファイルとパレット出力ファイルが重複しています。\n", 0},
        {"IN.jpg", {"-f2", "IN", "out.Pal"}, "IN.jpg", {"out.Pal", "out.fal"},
         "出力ファイルとパレット出力ファイルが重複しています。\n", 0},
        {"IN.jpg", {"-f2", "IN", "OUT.RGB"}, "IN.jpg", {"OUT.RGB"}, "", 0},
        {"IN.jpg", {"-m5", "-m2", "IN"}, "IN.jpg", {"IN.q0"}, "", 0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::write_file(dir / c.input_file, grey_picture());
        std::vector<std::string> args;
        // Only names get the folder in front; options are passed on as they are.
        for (auto& a : c.args) args.push_back(a[0] == '-' ? a : dir / a);
        test::RunResult r = test::run(args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        std::string expect = test::banner() + sjis("ファイル名 = ") + (dir / c.shown_name) + "\n" + sjis(c.extra_console);
        // Just the beginning is compared, because the size line and the rest of the report follow.
        EXPECT_EQ(r.console.substr(0, expect.size()), expect) << c.args.back();
        for (auto& m : c.made) EXPECT_TRUE(fs::exists(dir / m)) << m;
    }
}

TEST(CommandLine, ModeTwoWinsWhenGivenLast) {
    test::TempDir dir;
    test::write_file(dir / "IN.jpg", grey_picture(16, 8));
    auto r = test::run({"-m5", "-m2", dir / "IN"});
    EXPECT_EQ(r.status, 0);
    // Half size turns 16 x 8 into 8 x 4 pixels of 3 bytes, 96 in all, which also shows that the
    // earlier "-m5" was dropped.
    EXPECT_EQ(test::read_file(dir / "IN.q0").size(), 8u * 4 * 3);
}

// Each case ends with status 2 after the file-name line, and the refused outputs must not appear
// on the disk, so these checks have to come before any output file is created.
TEST(CommandLine, FileFaults) {
    test::TempDir dir;
    test::write_file(dir / "in.jpg", grey_picture());
    // Folders that bear the names of files make opening fail even for a user whom permissions
    // would not stop.
    fs::create_directory(dir / "folder.jpg");
    fs::create_directory(dir / "taken.q0");
    struct Case {
        std::vector<std::string> args;
        std::string console_after_name;
        int status;
        std::vector<std::string> not_made;
    } cases[] = {
        {{dir / "missing"}, "ＪＰＥＧファイルをオープンできません。\n", 2, {"missing.q0"}},
        {{dir / "folder.jpg"}, "ＪＰＥＧファイルをオープンできません。\n", 2, {"folder.q0"}},
        {{dir / "in", dir / "taken"}, "Ｑ０ファイルをオープンできません。\n", 2, {}},
        {{dir / "in", dir / "nodir/out"}, "Ｑ０ファイルをオープンできません。\n", 2, {}},
        {{dir / "in", dir / "other.JPG"}, "出力ファイルがＪＰＥＧファイルです。\n", 2, {"other.JPG", "other.fal"}},
        {{dir / "in", dir / "other.jfif"}, "出力ファイルがＪＰＥＧファイルです。\n", 2, {"other.jfif"}},
        {{dir / "in", dir / "other.Fal"}, "出力ファイルとＦＡＬファイルが重複しています。\n", 2, {"other.Fal"}},
        {{dir / "in.jpg", dir / "in.jpg"}, "出力ファイルがＪＰＥＧファイルです。\n", 2, {}},
    };
    for (const Case& c : cases) {
        auto r = test::run(c.args);
        std::string name = c.args[0];
        // The report shows the name after ".jpg" was added, so the expectation adds it by the same
        // rule.
        if (find_extension(name) == std::string::npos) name += ".jpg";
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.console, test::banner() + sjis("ファイル名 = ") + name + "\n" + sjis(c.console_after_name)) << c.args.back();
        for (auto& m : c.not_made) EXPECT_FALSE(fs::exists(dir / m)) << m;
    }
    // The last case names in.jpg as input and output at once, and the input must have survived it
    // whole.
    const test::Bytes original = grey_picture();
    EXPECT_EQ(test::read_file(dir / "in.jpg"), std::string(original.begin(), original.end()));
}

TEST(CommandLine, OutputNeverReplacesTheInput) {
    test::TempDir dir;
    const test::Bytes picture = grey_picture();
    const std::string original(picture.begin(), picture.end());
    for (std::string name : {"pic.q0", "pic.fal"}) {
        test::write_file(dir / name, picture);
        auto r = test::run({dir / name});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.console, test::banner() + sjis("ファイル名 = ") + (dir / name) + "\n" +
                                 sjis("入力ファイルと出力ファイルが同じです。\n"));
        EXPECT_EQ(test::read_file(dir / name), original);
        fs::remove(dir / name);
    }
    test::write_file(dir / "in.raw", picture);
    auto r = test::run({dir / "in.raw", dir / "in.raw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(test::read_file(dir / "in.raw"), original);
}

#if !defined(_WIN32)
TEST(CommandLine, NoOutputReplacesAnotherThroughALink) {
    // A picture with a 16-colour palette record before its frame, converted as "in out.raw":
    // the outputs are out.raw, out.fal and, with -f1, out.rgb. Each case links one name to
    // another before the run.
    std::string jpeg = test::read_file(test::fixture("s420.jpg"));
    test::Bytes app9{'T', 'O', 'V', 'I', 'K', 0, 4};
    for (int k = 0; k < 48; ++k) app9.push_back(static_cast<std::uint8_t>(3 * k));
    const test::Bytes segment = test::JpegBuilder().segment(0xE9, app9).bytes();
    jpeg.insert(2, std::string(segment.begin(), segment.end()));
    const std::string two = test::read_file(test::fixture("two_images.jpg"));

    enum Kind { symbolic, hard, dangling };  // dangling: a symbolic link to a name not yet there
    struct Case {
        Kind kind;
        const char* name;    // made a link ...
        const char* target;  // ... to this
        bool multi;          // -y over two images, or -f1 over the palette picture
        int status;          // 2: refused as the input case is; 0: the palette alone refused
    } cases[] = {
        {symbolic, "out.fal", "out.raw", false, 2}, {symbolic, "out.raw", "out.fal", false, 2},
        {hard, "out.fal", "out.raw", false, 2},     {dangling, "out.fal", "out.raw", false, 2},
        {dangling, "out.raw", "out.fal", false, 2}, {symbolic, "out.fal", "out.raw", true, 2},
        {symbolic, "out.raw", "out.fal", true, 2},  {hard, "out.raw", "out.fal", true, 2},
        {dangling, "out.fal", "out.raw", true, 2},  {dangling, "out.raw", "out.fal", true, 2},
        {symbolic, "out.rgb", "out.raw", false, 0}, {symbolic, "out.rgb", "out.fal", false, 0},
        {symbolic, "out.raw", "out.rgb", false, 0}, {symbolic, "out.fal", "out.rgb", false, 0},
        {hard, "out.rgb", "out.raw", false, 0},     {hard, "out.rgb", "out.fal", false, 0},
        {dangling, "out.rgb", "out.raw", false, 0}, {dangling, "out.raw", "out.rgb", false, 0},
        {dangling, "out.rgb", "out.fal", false, 2}, {dangling, "out.fal", "out.rgb", false, 2},
    };
    const std::string old_contents = "OLD CONTENTS";
    for (const Case& c : cases) {
        const std::string at = std::string(c.name) + " -> " + c.target + (c.kind == hard ? " (hard)" : c.kind == dangling ? " (dangling)" : "") +
                               (c.multi ? " -y" : " -f1");
        test::TempDir dir;
        test::write_file(dir / "in.jpg", c.multi ? two : jpeg);
        const std::vector<std::string> args = {c.multi ? "-y" : "-f1", dir / "in.jpg", dir / "out.raw"};
        const test::RunResult plain = test::run(args);
        ASSERT_EQ(plain.status, 0) << at;
        const std::string q0 = test::read_file(dir / "out.raw"), fal = test::read_file(dir / "out.fal");
        const std::string rgb = c.multi ? "" : test::read_file(dir / "out.rgb");
        for (const char* name : {"out.raw", "out.fal", "out.rgb"}) fs::remove(dir / name);

        if (c.kind != dangling) test::write_file(dir / c.target, old_contents);
        if (c.kind == hard) fs::create_hard_link(dir / c.target, dir / c.name);
        else fs::create_symlink(dir / c.target, dir / c.name);
        const test::RunResult r = test::run(args);
        EXPECT_EQ(r.status, c.status) << at;
        const std::string target = fs::exists(dir / c.target) ? test::read_file(dir / c.target) : "";
        if (c.status == 2) {
            EXPECT_TRUE(r.console.ends_with(sjis("入力ファイルと出力ファイルが同じです。\n"))) << at;
            // Nothing replaced what was there; a name that was not there holds no more than
            // the output written through it before the clash came to light.
            if (c.kind == dangling) EXPECT_TRUE(target.empty() || target == rgb) << at;
            else EXPECT_EQ(target, old_contents) << at;
            continue;
        }
        // The palette file is refused as one that cannot be created; the run is otherwise whole.
        EXPECT_EQ(r.console, plain.console.substr(0, plain.console.find(sjis("画像サイズ"))) +
                                 sjis("ＲＧＢファイルをオープンできません。\n") +
                                 plain.console.substr(plain.console.find(sjis("画像サイズ")))) << at;
        EXPECT_TRUE(test::read_file(dir / "out.raw") == q0) << at;
        EXPECT_EQ(test::read_file(dir / "out.fal"), fal) << at;
    }
}
#endif

TEST(CommandLine, TheEnglishReportDiffersOnlyInItsTexts) {
    // -e, written like the other options, anywhere on the line: the same lines in the same
    // order, the same status and the same files; the texts are plain ASCII.
    test::TempDir dir;
    std::string truncated = test::read_file(test::fixture("s420_restart.jpg"));
    truncated.resize(truncated.size() * 2 / 3);
    test::write_file(dir / "cut.jpg", truncated);
    fs::copy_file(test::fixture("two_images.jpg"), dir / "two.jpg");
    fs::copy_file(test::fixture("s411.jpg"), dir / "pic.jpg");
    test::write_file(dir / "bad.jpg", std::string("\xFF\xD8\xFF\xC2\x00\x02", 6));
    struct Case {
        std::vector<std::string> plain;
        const char* english;  // the option as written, and where: at the front or "+" at the end
    } cases[] = {
        {{"-i5", dir / "cut.jpg"}, "-e"},        {{"-i3", "-y", dir / "two.jpg"}, "/E"},
        {{"-i2", "-m8", dir / "pic.jpg"}, "-Eanything"}, {{"-m6", dir / "pic.jpg", dir / "out.raw"}, "+-e"},
        {{dir / "bad.jpg"}, "-e"},               {{"-m3", dir / "pic.jpg"}, "+-e"},
        {{dir / "missing.jpg"}, "-e"},           {{"-?"}, "-e"},
        {{}, "-e"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> english = c.plain;
        if (c.english[0] == '+') english.push_back(c.english + 1);
        else english.insert(english.begin(), c.english);
        const std::string at = std::accumulate(english.begin(), english.end(), std::string(), [](std::string a, const std::string& b) { return a + b + " "; });
        auto outputs = [&] {
            std::string all;
            for (const char* name : {"cut.q0", "cut.fal", "two.q0", "two.fal", "pic.q0", "pic.fal", "out.raw", "out.fal"}) {
                all += std::string(name) + "=" + (fs::exists(dir / name) ? test::read_file(dir / name) : "-") + ";";
                fs::remove(dir / name);
            }
            return all;
        };
        const test::RunResult japanese = c.plain.empty() ? test::run({}) : test::run(c.plain);
        const std::string japanese_files = outputs();
        const test::RunResult r = test::run(english);
        const std::string english_files = outputs();
        EXPECT_EQ(r.status, japanese.status) << at;
        EXPECT_TRUE(english_files == japanese_files) << at;
        EXPECT_EQ(std::count(r.console.begin(), r.console.end(), '\n'), std::count(japanese.console.begin(), japanese.console.end(), '\n') + (c.plain.empty() || c.plain[0] == "-?" ? 3 : 0)) << at;
        EXPECT_NE(r.console, japanese.console) << at;
        for (char ch : r.console) ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << at << r.console;
    }
    // The English usage names every option.
    const test::RunResult usage = test::run({"-e", "-?"});
    for (const char* option : {"-mN", "-fN", "-iN", "-y ", "-e ", "-p ", "-? "}) EXPECT_NE(usage.console.find(option), std::string::npos) << option;
    EXPECT_NE(usage.console.find("Usage : TEMBRO [options] filename [output-filename]\n"), std::string::npos);
}

// A '/' introduces an option as in "/m2", but also begins an absolute path on POSIX systems; the
// two must be told apart.
TEST(CommandLine, AbsolutePathsAreNames) {
    test::TempDir dir;
    test::write_file(dir / "a.jpg", grey_picture());
    auto r = test::run({"/m2", (dir / "a.jpg")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(dir / "a.q0"));
}

// The name is 204 characters with its extension, still within the 255 that common file systems
// allow for one part of a path.
TEST(CommandLine, LongNamesAreTaken) {
    test::TempDir dir;
    std::string name(200, 'n');
    test::write_file(dir / (name + ".jpg"), grey_picture());
    EXPECT_EQ(test::run({dir / name}).status, 0);
    EXPECT_TRUE(fs::exists(dir / (name + ".fal")));
}

#if defined(TEMBRO_BINARY)
TEST(Program, ClosedConsolePipeDoesNotStopTheConversion) {
    test::TempDir dir;
    // A restart marker after every block: the trace runs well past what a pipe holds.
    test::write_file(dir / "in.jpg", test::flat_picture(2048, 512, {{1, 1, 1, 0}}, [](int, int, int) { return 99; }, 1));
    // pipefail makes the pipeline's status the converter's own.
    std::string bash = std::string("bash -c 'set -o pipefail; ") + TEMBRO_BINARY + " -i5 " + (dir / "in.jpg") + " | head -c 1 > /dev/null'";
    // head leaves after one byte, so later writes to the console fail. Were the converter ended by
    // the broken pipe's signal, the status would be 128 plus the signal's number instead of 0.
    int status = std::system(bash.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The size shows that the picture was written to its end, although the console had gone.
    EXPECT_EQ(fs::file_size(dir / "in.q0"), 2048u * 512 * 3);
}

TEST(Program, ARunCutShortLeavesABeginningOfItsOwnOutputAlone) {
    // The Q0 file is emptied when it is opened, so a run killed outright or stopped by a
    // file-size limit leaves a beginning of its own output and nothing of the longer old file,
    // on every thread count.
    test::TempDir dir;
    const int w = 4096, h = 4096;
    test::write_file(dir / "in.jpg", test::flat_picture(w, h, {{1, 1, 1, 0}}, [](int, int bx, int by) { return 40 + (bx + by) % 150; }));
    // The old file is longer than the new output and filled with 0xEE, or 238, while the picture's
    // levels stay within 40..189. Old bytes left at the start or past the end can therefore not
    // pass for new ones.
    const std::string old_contents(static_cast<std::size_t>(w) * h * 3 + 12345, '\xEE');
    // The reference output is made in a folder of its own, so it owes nothing to the old file.
    fs::create_directory(dir.path() / "fresh");
    fs::copy_file(dir / "in.jpg", dir.path() / "fresh" / "in.jpg");
    ASSERT_EQ(test::run({(dir.path() / "fresh" / "in.jpg").string()}, nullptr, 1).status, 0);
    const std::string fresh = test::read_file((dir.path() / "fresh" / "in.q0").string());
    ASSERT_EQ(fresh.size(), old_contents.size() - 12345);
    // An empty file counts as a beginning too, as a run may be killed right after the open.
    auto is_beginning = [&](const std::string& left) {
        return left.size() <= fresh.size() && fresh.compare(0, left.size(), left) == 0;
    };

    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::string run = "TEMBRO_THREADS=" + std::to_string(threads) + " " + TEMBRO_BINARY + " " + (dir / "in.jpg") + " > /dev/null";
        // A negative time: the run is left to end by itself.
        auto run_for = [&](double seconds) {
            // Each run starts from the old contents again; otherwise the result of the run before
            // could be mistaken for this one's.
            test::write_file(dir / "in.q0", old_contents);
            // The kill's own error text is dropped, since the run may have ended before the signal
            // comes.
            const std::string stop = seconds < 0 ? "" : "sleep " + std::to_string(seconds) + "; kill -KILL $pid 2> /dev/null; ";
            // The program runs in the background so that $! is its process number. The wait lets
            // the shell return only after the process is gone, when the file no longer changes and
            // the time covers the whole run.
            const std::string command = "bash -c '" + run + " & pid=$!; " + stop + "wait $pid'";
            const auto start = std::chrono::steady_clock::now();
            (void)std::system(command.c_str());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // The shorter of two whole runs, so that one slowed by a busy machine does not put every
        // signal past the end.
        double whole = run_for(-1);
        ASSERT_TRUE(test::read_file(dir / "in.q0") == fresh);
        whole = std::min(whole, run_for(-1));
        int cut_short = 0;
        for (double part : {0.1, 0.25, 0.4, 0.55, 0.7, 0.85}) {
            run_for(whole * part);
            const std::string left = test::read_file(dir / "in.q0");
            // Killed before the open, the old file is still whole; after it, none of it is left.
            EXPECT_TRUE(left == old_contents || is_beginning(left)) << "killed at " << part << " of the run: " << left.size() << " bytes";
            // Only a beginning shorter than the full output counts: an untouched old file was
            // killed too early and a complete one too late.
            if (is_beginning(left) && left.size() < fresh.size()) ++cut_short;
        }
        // At least one of the kills is meant to come while the rows are being written.
        EXPECT_GT(cut_short, 0);

        // A file-size limit whose signal nobody takes: the run ends at the limit's bytes.
        test::write_file(dir / "in.q0", old_contents);
        // bash counts the limit in units of 1024 bytes, so writing stops at 5120000 of the
        // 50331648 bytes.
        const std::string limited = "bash -c 'ulimit -f 5000; " + run + "'";
        const int status = std::system(limited.c_str());
        EXPECT_NE(WEXITSTATUS(status), 0);
        const std::string left = test::read_file(dir / "in.q0");
        // The exact size shows that the rows before the limit reached the file and that the old
        // file's longer tail is gone.
        EXPECT_EQ(left.size(), 5000u * 1024);
        EXPECT_TRUE(is_beginning(left));
    }
}

TEST(Program, AnAddressSpaceLimitEndsWithTheOutOfMemoryMessageOrNotAtAll) {
    // Under `ulimit -v` the planes, the rings, the chunks, the threads' stacks and the heap run
    // out at one point or another. Every run either gives the whole result, as the threads fall
    // back to fewer or to one, or ends with the out-of-memory message and status 4 after whole
    // rows of MCUs; below about 1.8 MB the process cannot start at all, which is no run of ours.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
    test::TempDir dir;
    // Luma stays within 30..219 and chroma within 100..149, and both change from block to block,
    // so a misplaced row would not match.
    auto level = [](int k, int bx, int by) { return k == 0 ? 30 + (5 * bx + 3 * by) % 190 : 100 + (bx + by) % 50; };
    const std::vector<std::pair<std::string, test::Bytes>> pictures = {
        {"plain", test::flat_picture(2048, 1024, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, level)},
        {"restart", test::flat_picture(2048, 1024, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, level, 16)},
    };
    const std::string oom = sjis("メモリーが足りません。\n");
    // One row of MCUs is 16 lines of 2048 pixels, 98304 bytes, the unit in which a stopped run may
    // leave its output.
    const std::size_t row_bytes = 2048u * 16 * 3;
    for (const auto& [name, picture] : pictures) {
        test::write_file(dir / "in.jpg", picture);
        auto run_under = [&](long limit_kb, int threads, std::string& console) {
            // Without this a run that never opens its output would be judged by the file of the
            // run before.
            fs::remove(dir / "in.q0");
            // A limit of 0 stands for none, as the reference run needs. The limit is set in the
            // shell and inherited by the program.
            const std::string limit = limit_kb > 0 ? "ulimit -v " + std::to_string(limit_kb) + "; " : "";
            const std::string command = "bash -c '" + limit + "TEMBRO_THREADS=" + std::to_string(threads) + " " + TEMBRO_BINARY +
                                        " -i5 " + (dir / "in.jpg") + " > " + (dir / "console") + " 2> /dev/null'";
            const int status = std::system(command.c_str());
            console = test::read_file(dir / "console");
            return WEXITSTATUS(status);
        };
        std::string whole_console;
        // The unlimited run on one thread supplies both the trace and the picture; the other
        // thread counts must reproduce them byte for byte.
        ASSERT_EQ(run_under(0, 1, whole_console), 0) << name;
        const std::string whole = test::read_file(dir / "in.q0");
        ASSERT_EQ(whole.size(), 2048u * 1024 * 3);
        int ended = 0, whole_runs = 0;
        // Finely at first: a start-up needs about 1.9 MB, and below 4 MB lie the limits where the
        // first allocations, not the later ones, fail.
        for (long limit = 1800; limit <= 40000; limit += limit < 4000 ? 200 : 1400)
            for (int threads : {1, 2, 5}) {
                const std::string at = name + " under " + std::to_string(limit) + " KB on " + std::to_string(threads);
                std::string console;
                const int status = run_under(limit, threads, console);
                // An empty console with another status means that the loader gave up before the
                // program printed anything, so there is nothing to judge.
                if (console.empty() && status != 0 && status != 4) continue;  // never started
                const std::string q0 = fs::exists(dir / "in.q0") ? test::read_file(dir / "in.q0") : "";
                if (status == 0) {
                    ++whole_runs;
                    // Falling back to fewer threads must not show, neither in the trace nor in the
                    // picture.
                    EXPECT_EQ(console, whole_console) << at;
                    EXPECT_TRUE(q0 == whole) << at;
                    continue;
                }
                ++ended;
                ASSERT_EQ(status, 4) << at;
                ASSERT_TRUE(console.ends_with(oom)) << at;
                // What stands before the message must be a beginning of the full trace: a stopped
                // run may print less, but nothing different or out of order.
                const std::string before = console.substr(0, console.size() - oom.size());
                EXPECT_EQ(whole_console.compare(0, before.size(), before), 0) << at;
                EXPECT_EQ(whole.compare(0, q0.size(), q0), 0) << at;
                // An empty or absent output passes as zero rows, which suits a run that fails in
                // its first allocations.
                EXPECT_EQ(q0.size() % row_bytes, 0u) << at;
            }
        // Both outcomes must occur for each picture; if the range of limits missed one of them,
        // the checks for it would never have run.
        EXPECT_GT(whole_runs, 0) << name;
        EXPECT_GT(ended, 0) << name;
    }
}

TEST(Program, MemoryOnThreadsDoesNotGrowWithTheScan) {
    // Busy grey pictures 2048 wide with a restart marker after every MCU, and stuffed bytes
    // throughout: what the threads note of the markers and the stuffing must go as the rows are
    // written, so that a picture four times as tall takes no more memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory aside";
#endif
    test::TempDir dir;
    auto picture = [](int height) {
        test::JpegBuilder j;
        j.soi().standard_tables().dri(1).sof(0xC0, 2048, height, {{1, 1, 1, 0}});
        j.sos({{1, 0}});
        test::BlockEncoder e;
        unsigned seed = 99;
        auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        for (int block = 0; block < 256 * height / 8; ++block) {
            if (block > 0) e.restart((block - 1) & 7);
            std::array<int, 64> z{};
            z[0] = static_cast<int>(next() % 400) - 200;
            for (int k = 1; k < 12; ++k) z[k] = static_cast<int>(next() % 31) - 15;
            e.block(0, z);
        }
        j.raw(e.finish()).eoi();
        return j.bytes();
    };
    // The peak a child process reports starts at the size its parent had when it forked: this
    // process makes the pictures in children of its own, so that it stays small.
    auto write_picture = [&](int height) {
        const pid_t pid = fork();
        if (pid == 0) {
            test::write_file(dir / "in.jpg", picture(height));
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_EQ(WEXITSTATUS(status), 0);
    };
    auto peak_kb = [&](int height, int threads) {
        write_picture(height);
        const std::string command = "exec env TEMBRO_THREADS=" + std::to_string(threads) + " " + TEMBRO_BINARY + " " + (dir / "in.jpg") + " > /dev/null";
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return usage.ru_maxrss;
    };
    for (int threads : {5, 16}) {
        // Past 8192 lines the threads' memory is at its steady state (16 threads: 16.6 MB, and
        // 19.4 at 32760 lines), where the markers' notes alone would add 13 MB.
        const long short_run = peak_kb(8192, threads), tall_run = peak_kb(32760, threads);
        EXPECT_LT(tall_run, short_run + 6144) << threads << " threads: " << short_run << " KB at 8192 lines, " << tall_run << " KB at 32760";
    }
}

TEST(Program, AConsoleOnAFullDeviceEndsWithStatusFour) {
    // The conversion goes on and its files are whole; the status tells that the report is not.
    test::TempDir dir;
    fs::copy_file(test::fixture("s420_restart.jpg"), dir / "in.jpg");
    ASSERT_EQ(test::run({dir / "in.jpg"}).status, 0);
    const std::string q0 = test::read_file(dir / "in.q0");
    for (const char* level : {"-i1", "-i5"}) {
        fs::remove(dir / "in.q0");
        const int status = std::system((std::string(TEMBRO_BINARY) + " " + level + " " + (dir / "in.jpg") + " > /dev/full").c_str());
        EXPECT_EQ(WEXITSTATUS(status), 4) << level;
        EXPECT_TRUE(test::read_file(dir / "in.q0") == q0) << level;
    }
}

TEST(Program, ExitStatusesOfTheProcess) {
    test::TempDir dir;
    auto status_of = [](const std::string& args) {
        // The console goes to /dev/null, so only the status is looked at: 1 for the usage text, 2
        // for a parameter fault, 3 for a broken picture and 0 for success.
        int s = std::system((std::string(TEMBRO_BINARY) + " " + args + " > /dev/null").c_str());
        return WEXITSTATUS(s);
    };
    EXPECT_EQ(status_of(""), 1);
    EXPECT_EQ(status_of("-m3"), 2);
    // The file is a start-of-image marker and one more marker, then nothing, so it opens well and
    // fails only in decoding.
    test::write_file(dir / "bad.jpg", std::string("\xFF\xD8\xFF\x01", 4));
    EXPECT_EQ(status_of(dir / "bad.jpg"), 3);
    // The outputs are written beside the input, so the fixture is copied to keep them out of its
    // own folder.
    fs::copy_file(test::fixture("grey.jpg"), dir / "ok.jpg");
    EXPECT_EQ(status_of(dir / "ok.jpg"), 0);
}
#endif

#if defined(_WIN32)
TEST(CommandLine, WindowsNamesInRealRuns) {
    // This system ignores letter case in names and takes '/' and '\' alike; a drive letter
    // without a separator names the current folder of that drive.
    test::TempDir dir;
    const fs::path previous = fs::current_path();
    // The relative names and the one with a bare drive letter depend on the current folder, so it
    // is moved into the temporary one.
    fs::current_path(dir.path());
    fs::create_directory(dir.path() / "pics");
    fs::create_directory(dir.path() / "a.b");
    for (const char* name : {"pics\\a.jpg", "a.b\\pic.jpg", "pic.jpg", "pic.raw", "pics\\x.dat"})
        test::write_file(dir.path() / name, grey_picture());
    const std::string drive = dir.path().root_name().string();  // "C:"
    std::string folder = (dir.path() / "pics").string();
    std::string shouted = folder;
    // This spells the same folder in capitals with '/' as separator and, below, a small drive
    // letter. Comparing names as text would miss that X.DAT there is the input itself.
    for (char& ch : shouted) ch = ch == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    shouted[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(shouted[0])));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> made;  // relative to the folder
    } cases[] = {
        {{folder + "\\a"}, 0, {"pics\\a.q0", "pics\\a.fal"}},
        {{"a.b\\pic"}, 0, {"a.b\\pic.q0", "a.b\\pic.fal"}},
        {{drive + "pic"}, 0, {"pic.q0", "pic.fal"}},
        {{"pic.raw", "PIC.RAW"}, 2, {}},
        {{folder + "\\x.dat", shouted + "/X.DAT"}, 2, {}},
        {{"pic.raw", "other.raw"}, 0, {"other.raw", "other.fal"}},
    };
    for (const Case& c : cases) {
        auto r = test::run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        if (c.status == 2) {
            EXPECT_TRUE(r.console.ends_with(sjis("入力ファイルと出力ファイルが同じです。\n"))) << c.args.back();
        }
        for (auto& m : c.made) EXPECT_TRUE(fs::exists(dir.path() / m)) << m;
    }
    // Both refused runs named their input as the output, so the two pictures must be unchanged.
    const test::Bytes original = grey_picture();
    EXPECT_EQ(test::read_file(dir.path() / "pic.raw"), std::string(original.begin(), original.end()));
    EXPECT_EQ(test::read_file(dir.path() / "pics\\x.dat"), std::string(original.begin(), original.end()));
    // Windows does not delete a folder that is a process's current one, so the old one is restored
    // before dir goes out of scope.
    fs::current_path(previous);
}

namespace {

// UTF-8 bytes of a path, as the program holds names on this system.
std::string utf8_of(const fs::path& p) {
    // u8string gives char8_t units, which std::string does not take directly, so the bytes are
    // copied over.
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

TEST(CommandLine, WindowsNamesOutsideTheCodePageOpen) {
    // Names are taken as UTF-16 and opened by the wide functions, whatever the system's code
    // page; the report shows them in code page 932, '?' for a character it has no code for.
    test::TempDir dir;
    struct Case {
        std::u8string name;
        std::string shown;  // its code page 932 bytes
    } cases[] = {
        {u8"写真", "\x8E\xCA\x90\x5E"},
        {u8"фото", "\x84\x86\x84\x80\x84\x84\x84\x80"},
        {u8"表", "\x95\x5C"},  // a second byte of 0x5C, the separator's code
        {u8"们们", "??"},
        {u8"café", "caf?"},
    };
    for (const Case& c : cases) {
        // A path built from a u8 literal is read as UTF-8; from a plain string it would be read in
        // the system's code page.
        const fs::path jpeg = dir.path() / fs::path(c.name + u8".jpg");
        test::write_file(jpeg, grey_picture());
        auto r = test::run({utf8_of(jpeg)});
        const std::string at = utf8_of(jpeg);
        EXPECT_EQ(r.status, 0) << at;
        EXPECT_TRUE(fs::exists(dir.path() / fs::path(c.name + u8".q0"))) << at;
        EXPECT_TRUE(fs::exists(dir.path() / fs::path(c.name + u8".fal"))) << at;
        // The folder is inserted as UTF-8 and only the file name in code page 932 bytes, so the
        // line matches as long as the temporary folder's path is plain ASCII.
        const std::string line = sjis("ファイル名 = ") + utf8_of(dir.path()) + "\\" + c.shown + ".jpg\n";
        EXPECT_NE(r.console.find(line), std::string::npos) << at;
    }
    // A path of more than 260 characters.
    fs::path deep = dir.path();
    // Six folders of 48 letters with their separators make 294 characters, past the limit of 260
    // before the temporary folder and the file name are added.
    for (int k = 0; k < 6; ++k) deep /= fs::path(std::string(48, static_cast<char>('a' + k)));
    fs::create_directories(deep);
    const fs::path jpeg = deep / fs::path(u8"長い道.jpg");
    ASSERT_GT(utf8_of(jpeg).size(), 260u);
    test::write_file(jpeg, grey_picture());
    EXPECT_EQ(test::run({utf8_of(jpeg)}).status, 0);
    // The full 384 bytes show that the output was opened under the long name as well as the input.
    EXPECT_EQ(fs::file_size(deep / fs::path(u8"長い道.q0")), 16u * 8 * 3);
}

#if defined(TEMBRO_WINDOWS_BINARY)
TEST(Program, WindowsTakesItsArgumentsAsUtf16) {
    // The program itself, started with a name outside any code page but the system's own.
    test::TempDir dir;
    const fs::path jpeg = dir.path() / fs::path(u8"写真们.jpg");
    test::write_file(jpeg, grey_picture());
    std::wstring program = fs::path(TEMBRO_WINDOWS_BINARY).wstring();
    // Wine shows the root of the host's file system as drive Z:, so a path that begins with '/'
    // gets that drive.
    if (!program.empty() && program[0] == L'/') program = L"Z:" + program;  // under Wine
    for (wchar_t& ch : program)
        if (ch == L'/') ch = L'\\';
    // The command interpreter strips the first and the last quotation mark of such a line, so an
    // extra outer pair keeps the ones around the program and the picture.
    const std::wstring command = L"\"\"" + program + L"\" \"" + jpeg.wstring() + L"\" > NUL\"";
    EXPECT_EQ(_wsystem(command.c_str()), 0);
    // The output's name is derived from the argument, so finding it under the same characters
    // shows that they came through the command line intact.
    EXPECT_TRUE(fs::exists(dir.path() / fs::path(u8"写真们.q0")));
}
#endif
#endif
