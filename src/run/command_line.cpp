/*
 * Turns the argument list into the settings of a run and its open files. The line is gone through
 * three times: for the report's language, for a line that asks only for the usage, and for the
 * options and names themselves. From the names come those of the input, the Q0 file and the base,
 * and the input is opened before the Q0 file is created, so that a run refused on the way creates
 * none. Faults do not come back to the caller as a result: they end the run through the console's
 * fail or end_run.
 */
#include "run/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>

#include "output/output_size.h"
#include "platform/builtins.h"
#include "platform/console.h"
#include "platform/files.h"
#include "state/decoder_state.h"

namespace {

void print_banner(DecoderState& state) { state.console->say(Msg::banner); }

[[noreturn]] void print_usage_and_end(DecoderState& state, bool english) {
    for (Msg m : {Msg::usage_1, Msg::usage_2, Msg::usage_3, Msg::usage_4, Msg::usage_5, Msg::usage_6})
        state.console->say(m);
    // The Japanese usage stays as its readers know it; the English one lists every option.
    if (english) {
        state.console->say(Msg::usage_7);
        state.console->say(Msg::usage_9);
        state.console->say(Msg::usage_8);
    }
    // Status 1 even where the usage was asked for with -?, as nothing was converted.
    end_run(1);
}

[[noreturn]] void bad_parameter(DecoderState& state, const std::string& argument) {
    state.console->fail(Msg::bad_parameter, {name_for_console(argument).c_str()});
}

// An empty argument counts as a name. A lone "-" counts as an option, and read_options refuses it
// because it has no letter.
bool is_option(const std::string& a) {
    if (a.empty() || (a[0] != '-' && a[0] != '/')) return false;
    // An absolute path such as /home/u/a.jpg is a name, not an option.
    return !(a[0] == '/' && a.find('/', 1) != std::string::npos);
}

// Letter case is ignored in ASCII only, as the names' other bytes may be of any code page.
bool equal_ignoring_case(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    // The loop stops where the shorter text ends, so both must end here to be equal: "jp" against
    // "jpg" compares '\0' with 'g' and fails.
    return *a == *b;
}

// `dot` must come from find_extension for this same name; npos matches nothing. All that follows
// the dot has to match an entry, so "jpg2" is not "jpg".
bool extension_is(const std::string& name, std::size_t dot, std::initializer_list<const char*> any) {
    if (dot == std::string::npos) return false;
    const char* ext = name.c_str() + dot + 1;
    for (const char* e : any)
        if (equal_ignoring_case(ext, e)) return true;
    return false;
}

// Whether -e stands anywhere on the line: it is read before anything is printed, so that the
// whole report, a fault in an earlier option included, is in one language.
bool is_english_option(const std::string& a) { return is_option(a) && a.size() > 1 && (a[1] == 'e' || a[1] == 'E'); }

bool english_asked(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), is_english_option);
}

// Options go straight into the record, a later one replacing an earlier, and may stand before,
// between or after the names. `names` tells the caller whether an output name was given.
void read_options(DecoderState& state, const std::vector<std::string>& arguments, std::string& jpeg_name,
                  std::string& output_name, int& names, bool english) {
    for (const std::string& a : arguments) {
        if (!is_option(a)) {
            if (names == 0) jpeg_name = a;
            else if (names == 1) output_name = a;
            else bad_parameter(state, a);
            ++names;
            continue;
        }
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 may be as plain char.
        char letter = a.size() > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(a[1]))) : '\0';
        const char* value_text = a.size() > 2 ? a.c_str() + 2 : "";
        switch (letter) {
            case 'm': {
                // Starts from the mode in force, because read_option_value leaves it alone when
                // the text is no number: -mx keeps the mode, while a bare -m is refused.
                int v = state.OutputMode;
                if (!read_option_value(value_text, v)) bad_parameter(state, a);
                if (v != 0 && v != 1 && v != 2 && v != 5 && v != 6 && v != 8) bad_parameter(state, a);
                state.OutputMode = v;
                break;
            }
            case 'f': {
                int v = state.PaletteOutput;
                if (!read_option_value(value_text, v) || v < 0 || v > 2) bad_parameter(state, a);
                state.PaletteOutput = v;
                break;
            }
            case 'i': {
                int v = state.info_level;
                // Unlike -m and -f, a bare -i is no fault: it means level 1, as a negative value
                // does.
                if (!read_option_value(value_text, v) || v < 0) v = 1;
                state.info_level = v;
                break;
            }
            case 'y': state.multi_image = -1; break;
            case 'p': state.progressive = -1; break;
            case 'e': break;  // taken before the banner
            case '?': print_usage_and_end(state, english);
            default: bad_parameter(state, a);
        }
    }
}

// Derives the names, opens the JPEG file and creates the Q0 file.
void open_files(DecoderState& state, const std::string& jpeg_argument, const std::string& output_name, bool two_names) {
    const FileNames names = derive_file_names(jpeg_argument, output_name, two_names);
    state.base_name = names.base;
    state.console->say(Msg::file_name, {name_for_console(names.jpeg).c_str()});
    state.input_handle = open_input_file(names.jpeg);
    if (state.input_handle < 0) state.console->fail(open_failed_for_memory() ? Msg::out_of_memory : Msg::jpeg_open_failed);

    const std::string& q0_name = names.q0;
    if (two_names) {
        std::size_t out_dot = find_extension(output_name);
        // No output may replace the input or another output of the same run.
        if ((state.PaletteOutput == 1 && extension_is(output_name, out_dot, {"rgb"})) ||
            (state.PaletteOutput == 2 && extension_is(output_name, out_dot, {"pal"}))) {
            state.console->say(Msg::palette_name_clash);
            // This clash costs only the palette file and the run goes on, where the checks below
            // end it.
            state.PaletteOutput = 0;
        }
        if (extension_is(output_name, out_dot, {"jpg", "jpeg", "jpe", "jfif"}))
            state.console->fail(Msg::output_is_jpeg);
        // An output named out.fal gives the base "out", whose FAL file would be out.fal again.
        if (extension_is(output_name, out_dot, {"fal"})) state.console->fail(Msg::output_is_fal);
    }
    // Nor, through a link, the input or another output.
    const std::string fal_name = state.base_name + ".fal";
    // Has to stand before create_binary_file, so that a refused run has created no output.
    if (is_another_file_of_the_run(state, q0_name) || is_another_file_of_the_run(state, fal_name)) state.console->fail(Msg::input_is_output);

    state.q0_file = create_binary_file(q0_name);
    if (state.q0_file == nullptr) state.console->fail(open_failed_for_memory() ? Msg::out_of_memory : Msg::q0_open_failed);
}

}  // namespace

void set_up_run(DecoderState& state, const std::vector<std::string>& arguments) {
    const bool english = english_asked(arguments);
    state.console->use_english(english);
    print_banner(state);
    // A line of nothing but the language asks for the usage, as an empty one does.
    if (std::all_of(arguments.begin(), arguments.end(), is_english_option)) print_usage_and_end(state, english);
    std::string jpeg_name, output_name;
    int names = 0;
    read_options(state, arguments, jpeg_name, output_name, names, english);
    if (names == 0) state.console->fail(Msg::no_jpeg_name);
    open_files(state, jpeg_name, output_name, names == 2);
}

// Called once the images are decoded; after a fault the files close with the record instead. The
// input was only read, so its closing does not affect the result.
bool close_files(DecoderState& state) {
    state.input_handle.close();
    return state.q0_file.close();
}

// The last dot of the last component counts: "dir.x/pic" gives npos, as the '/' cancels the dot
// before it, and "dir.x/pic.jpg" gives 9. A dot at the very end counts too, so "pic." gets no
// ".jpg" added.
std::size_t find_extension(const std::string& name) {
    std::size_t d = std::string::npos;
    for (std::size_t k = 0; k < name.size(); ++k) {
        if (name[k] == '.') d = k;
        else if (name[k] == ':' || name[k] == '\\' || name[k] == '/') d = std::string::npos;
    }
    return d;
}

// With one name, "dir/pic" gives dir/pic.jpg, dir/pic.q0 and the base dir/pic. With "out.bin" as a
// second name, the Q0 file is out.bin and the base is "out", so the other outputs follow the
// output name, not the input.
FileNames derive_file_names(const std::string& jpeg_argument, const std::string& output_name, bool two_names) {
    FileNames n;
    const std::size_t dot = find_extension(jpeg_argument);
    n.jpeg = dot == std::string::npos ? jpeg_argument + ".jpg" : jpeg_argument;
    if (!two_names) {
        n.base = dot == std::string::npos ? jpeg_argument : jpeg_argument.substr(0, dot);
        n.q0 = n.base + ".q0";
        return n;
    }
    const std::size_t out_dot = find_extension(output_name);
    n.base = out_dot == std::string::npos ? output_name : output_name.substr(0, out_dot);
    n.q0 = out_dot == std::string::npos ? output_name + ".q0" : output_name;
    return n;
}

bool read_option_value(const char* text, int& value) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '\0') return false;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A sign without digits also ends here, and counts as a value that changes nothing.
    if (*p < '0' || *p > '9') return true;
    std::uint32_t v = 0;
    // Masking at each digit gives the same low 16 bits as masking once at the end, and keeps v
    // below 655,360, so a number of any length cannot overflow. Text after the digits is ignored.
    for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFF;
    // Two's complement in 16 bits: 3 becomes 0xFFFD, which the cast below turns into -3, and the
    // mask brings 0x10000 back to 0 for "-0".
    if (negative) v = (0x10000 - v) & 0xFFFF;
    value = static_cast<std::int16_t>(v);  // kept to 16 bits: -m65541 is mode 5
    return true;
}
