#include "platform/console.h"

#include <csignal>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <conio.h>
#include <windows.h>
#endif
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "platform/files.h"

namespace {

std::string* capture_sink = nullptr;
thread_local std::string* diverted = nullptr;
std::atomic<bool> stdout_failed{false};
std::atomic<bool> report_in_english{false};

// A write to standard output that failed for another reason than a reader gone.
void note_stdout_failure() {
    if (errno != EPIPE) stdout_failed.store(true, std::memory_order_relaxed);
}

// No exception could be made (memory gone before any was set aside), or one escaped: where
// that is memory, it is reported as memory running out anywhere else is.
[[noreturn]] void end_without_exceptions() {
    bool memory = true;
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            memory = false;
        }
    }
    if (!memory) std::abort();
    const std::string_view text = message_text(Msg::out_of_memory);
    if (capture_sink == nullptr) {
        (void)std::fwrite(text.data(), 1, text.size(), stdout);
        (void)std::fflush(stdout);
    }
    std::_Exit(message_status(Msg::out_of_memory));
}

void append_number(std::string& out, unsigned long long magnitude, bool negative, int width,
                   int base) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad) out.push_back(' ');
    while (n > 0) out.push_back(digits[--n]);
}

#if defined(_WIN32)
// Where standard output is a console, the report is written through the wide call, turned from
// code page 932 (the report's; ASCII is part of it) into UTF-16, so that it shows whatever code
// page the console has. False where standard output is a file or a pipe, which take the bytes.
bool write_to_console(const char* bytes, std::size_t n) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
    if (n == 0) return true;
    (void)std::fflush(stdout);
    const int length = n < 0x10000000 ? static_cast<int>(n) : 0x10000000;
    const int count = MultiByteToWideChar(932, 0, bytes, length, nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(932, 0, bytes, length, converted.data(), count);
    // The line ends a text-mode stream would write.
    std::wstring text;
    for (wchar_t c : converted) {
        if (c == L'\n') text.push_back(L'\r');
        text.push_back(c);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        if (!WriteConsoleW(out, text.data() + done, chunk, &written, nullptr) || written == 0) {
            stdout_failed.store(true, std::memory_order_relaxed);
            break;
        }
        done += written;
    }
    return true;
}
#endif

}  // namespace

std::string format_message(std::string_view pattern, std::initializer_list<Arg> args) {
    std::string out;
    const Arg* next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out.push_back(c);
            continue;
        }
        int width = 0;
        std::size_t k = i + 1;
        while (k < pattern.size() && pattern[k] >= '0' && pattern[k] <= '9')
            width = width * 10 + (pattern[k++] - '0');
        char conv = k < pattern.size() ? pattern[k] : '\0';
        Arg arg = next != args.end() ? *next++ : Arg(0);
        switch (conv) {
            case 'd': {  // the value as a signed 16-bit number: 40000 prints as -25536
                auto v = static_cast<std::int16_t>(arg.number);
                append_number(out, v < 0 ? -static_cast<long long>(v) : v, v < 0, width, 10);
                break;
            }
            case 'u':
                append_number(out, static_cast<std::uint16_t>(arg.number), false, width, 10);
                break;
            case 'X':
                append_number(out, static_cast<std::uint16_t>(arg.number), false, width, 16);
                break;
            case 's':
                if (arg.text != nullptr) out += arg.text;
                break;
            default:
                out.append(pattern, i, k - i + 1);
                break;
        }
        i = k;
    }
    return out;
}

void copy_printable_text(const unsigned char* text, unsigned limit, char* out) {
    unsigned k = 0;
    for (; k < limit && text[k] != 0; ++k)
        out[k] = (text[k] < 0x20 || text[k] == 0x7F) ? '?' : static_cast<char>(text[k]);
    out[k] = '\0';
}

void prepare_console() {
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::set_terminate(end_without_exceptions);
}

void keep_own_console_open() {
#if defined(_WIN32)
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode) || !GetConsoleMode(in, &mode)) return;  // redirected
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;  // a shell holds the window too
    say(Msg::press_a_key);
    console_flush();
    FlushConsoleInputBuffer(in);
    (void)_getch();
#endif
}

void console_capture(std::string* sink) { capture_sink = sink; }

void console_divert(std::string* held) { diverted = held; }

void console_write(const char* bytes, std::size_t n) {
    if (diverted != nullptr) {
        diverted->append(bytes, n);
        return;
    }
    // Rows this thread still holds back reach the file first: a write that fails is then
    // reported before anything printed after it.
    if (n > 0 && !WholePageWrites::release_all_held()) fail(Msg::write_failed);
    if (capture_sink != nullptr) {
        capture_sink->append(bytes, n);
        return;
    }
#if defined(_WIN32)
    if (write_to_console(bytes, n)) return;
#endif
    // A closed pipe or a full disk on the console must not stop a conversion.
    if (std::fwrite(bytes, 1, n, stdout) != n) note_stdout_failure();
}

void HeldConsole::print() const {
    console_write(text.data(), text.size());
    if (out_of_memory) say(Msg::out_of_memory);
}

void console_flush() {
    if (capture_sink == nullptr && std::fflush(stdout) != 0) note_stdout_failure();
}

void console_start() {
    stdout_failed.store(false, std::memory_order_relaxed);
    report_in_english.store(false, std::memory_order_relaxed);
}

void console_use_english(bool english) { report_in_english.store(english, std::memory_order_relaxed); }

std::string_view message_text(Msg m) {
    return report_in_english.load(std::memory_order_relaxed) ? message_english(m) : message_sjis(m);
}

bool console_failed() { return stdout_failed.load(std::memory_order_relaxed); }

void say(Msg m, std::initializer_list<Arg> args) {
    const std::string_view pattern = message_text(m);
    if (args.size() == 0 && pattern.find('%') == std::string_view::npos) {
        console_write(pattern.data(), pattern.size());
        return;
    }
    std::string text = format_message(pattern, args);
    console_write(text.data(), text.size());
}

void fail(Msg m, std::initializer_list<Arg> args) {
    say(m, args);
    end_run(message_status(m));
}

void end_run(int status) { throw ExitRequest{status}; }

int report_out_of_memory() {
    console_divert(nullptr);
    try {
        say(Msg::out_of_memory);
    } catch (const std::bad_alloc&) {
        // The catalogue could not be made: the status alone tells.
    }
    return message_status(Msg::out_of_memory);
}
