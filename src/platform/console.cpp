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

// The language a run last asked for: the process's last words, when no exception could be made,
// are in it.
std::atomic<bool> last_report_english{false};

// A write to standard output that failed for another reason than a reader gone.
void note_stdout_failure(std::atomic<bool>& failed) {
    if (errno != EPIPE) failed.store(true, std::memory_order_relaxed);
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
    const std::string_view text = last_report_english.load() ? message_english(Msg::out_of_memory) : message_sjis(Msg::out_of_memory);
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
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
bool write_to_console(const char* bytes, std::size_t n, std::atomic<bool>& failed) {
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
            failed.store(true, std::memory_order_relaxed);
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

// The buffer needs limit + 1 bytes, as the closing zero comes after up to limit characters.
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
    Console console;
    console.use_english(last_report_english.load());
    console.say(Msg::press_a_key);
    console.flush();
    FlushConsoleInputBuffer(in);
    (void)_getch();
#endif
}

Console::Console(std::string* capture) : run_(this), capture_(capture) {}

Console::Console(Console& run, std::string* held, WholePageWrites* pages) : run_(run.run_), held_(held), pages_(pages) {}

bool Console::write(const char* bytes, std::size_t n) {
    if (held_ != nullptr) {
        held_->append(bytes, n);
        return true;
    }
    // Rows still held back reach the file first: a write that fails is then reported before
    // anything printed after it.
    if (n > 0 && pages_ != nullptr && !pages_->release()) return false;
    run_->print(bytes, n);
    return true;
}

void Console::print(const char* bytes, std::size_t n) {
    if (capture_ != nullptr) {
        capture_->append(bytes, n);
        return;
    }
#if defined(_WIN32)
    if (write_to_console(bytes, n, failed_)) return;
#endif
    // A closed pipe or a full disk on the console must not stop a conversion.
    if (std::fwrite(bytes, 1, n, stdout) != n) note_stdout_failure(failed_);
}

bool HeldConsole::print(Console& console) const {
    if (!console.write(text.data(), text.size())) return false;
    if (out_of_memory) console.say(Msg::out_of_memory);
    return true;
}

void Console::flush() {
    if (run_->capture_ == nullptr && std::fflush(stdout) != 0) note_stdout_failure(run_->failed_);
}

void Console::use_english(bool english) {
    run_->english_.store(english, std::memory_order_relaxed);
    last_report_english.store(english, std::memory_order_relaxed);
}

std::string_view Console::text(Msg m) const {
    return run_->english_.load(std::memory_order_relaxed) ? message_english(m) : message_sjis(m);
}

bool Console::failed() const { return run_->failed_.load(std::memory_order_relaxed); }

void Console::say(Msg m, std::initializer_list<Arg> args) {
    const std::string_view pattern = text(m);
    bool written;
    if (args.size() == 0 && pattern.find('%') == std::string_view::npos) {
        written = write(pattern.data(), pattern.size());
    } else {
        const std::string line = format_message(pattern, args);
        written = write(line.data(), line.size());
    }
    if (!written) fail(Msg::write_failed);
}

void Console::fail(Msg m, std::initializer_list<Arg> args) {
    say(m, args);
    end_run(message_status(m));
}

void end_run(int status) { throw ExitRequest{status}; }

int Console::report_out_of_memory() {
    held_ = nullptr;
    try {
        say(Msg::out_of_memory);
    } catch (const std::bad_alloc&) {
        // The catalogue could not be made: the status alone tells.
    } catch (const ExitRequest& e) {
        return e.status;  // the rows held could not be written first, and that was reported
    }
    return message_status(Msg::out_of_memory);
}
