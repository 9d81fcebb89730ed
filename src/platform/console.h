// The console: every report line and message goes to standard output as Shift JIS bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/messages.h"

// One argument of a console pattern: a number or a zero-terminated byte string.
struct Arg {
    long long number = 0;
    const char* text = nullptr;
    Arg(long long n) : number(n) {}
    Arg(int n) : number(n) {}
    Arg(unsigned n) : number(n) {}
    Arg(long n) : number(n) {}
    Arg(unsigned long n) : number(static_cast<long long>(n)) {}
    Arg(const char* s) : text(s) {}
};

// Expands a pattern of the catalogue with 16-bit number semantics (see message_list.inc).
std::string format_message(std::string_view pattern, std::initializer_list<Arg> args);

// Copies the text up to its first zero byte, with control characters shown as '?', so no
// terminal escape or forged report line can come from a file.
void copy_printable_text(const unsigned char* text, unsigned limit, char* out);

// Sets up standard output for the report: a closed console pipe must not end a conversion
// half-way, so where the system has SIGPIPE it is ignored. On systems with a text mode the
// stream stays in it, so its line ends are the system's own. Where memory is so short that the
// run cannot even raise its out-of-memory fault, the message is printed from the catalogue's
// own bytes and the process ends with its status.
void prepare_console();

// On Windows, where the console window belongs to this run alone (it was started from Explorer,
// and the window would close with it), keeps the report on screen until a key is pressed; never
// on a command line, in a batch file or with redirected input or output. Elsewhere nothing.
void keep_own_console_open();

class WholePageWrites;

// Where a run's report goes, and in which language. A run has one; a thread of the run that
// prints out of turn has a console of its own for it (see the second constructor).
class Console {
public:
    // Standard output, or the string `capture` where it is given (tests and embedding programs
    // collect the report there). Japanese until use_english.
    explicit Console(std::string* capture = nullptr);
    // A console that prints to `run`'s: what it prints waits in `*held`, where held is given,
    // until that text is printed in its turn; where `pages` is given, the bytes it holds of the
    // Q0 file reach the file before anything this console prints.
    Console(Console& run, std::string* held, WholePageWrites* pages = nullptr);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void say(Msg m, std::initializer_list<Arg> args = {});
    // Prints the message and ends the run with the status the catalogue gives it.
    [[noreturn]] void fail(Msg m, std::initializer_list<Arg> args = {});
    // False where bytes held for the Q0 file could not be written first; nothing is printed then.
    [[nodiscard]] bool write(const char* bytes, std::size_t n);
    void flush();
    // Whether standard output took every byte: a full or broken device says no; a pipe whose
    // reader has gone does not count, as a report nobody reads is no fault.
    bool failed() const;
    // The report in English (option -e) or, as made, in Japanese.
    void use_english(bool english);
    // The text of a message in the report's language.
    std::string_view text(Msg m) const;
    // What this console prints waits in `*held` from now on; nullptr prints again.
    void hold_in(std::string* held) { held_ = held; }
    std::string* held() const { return held_; }
    // Bytes `pages` holds of the Q0 file reach it before anything this console prints; nullptr
    // for none.
    void write_first(WholePageWrites* pages) { pages_ = pages; }
    // The status of a run that ran out of memory, its message printed where it can be: for the
    // places that catch std::bad_alloc once every thread of the scan has stopped.
    int report_out_of_memory();
    private:
    void print(const char* bytes, std::size_t n);
    Console* run_;  // the console that prints: this one, or the run's
    std::string* capture_ = nullptr;
    std::string* held_ = nullptr;
    WholePageWrites* pages_ = nullptr;
    std::atomic<bool> english_{false};
    std::atomic<bool> failed_{false};
};

// What a row decoded on one thread and written on another prints, held until its turn: the text,
// and whether memory ran out after it (the message is printed then, as no memory may be had to
// hold it).
struct HeldConsole {
    std::string text;
    bool out_of_memory = false;
    void clear() {
        text.clear();
        out_of_memory = false;
    }
    // False where bytes held for the Q0 file could not be written first.
    [[nodiscard]] bool print(Console& console) const;
};

// Holds what `console` prints in `held` for as long as it lives, however the scope is left.
class ConsoleHeldIn {
public:
    ConsoleHeldIn(Console& console, std::string& held) : console_(console) { console_.hold_in(&held); }
    ~ConsoleHeldIn() { console_.hold_in(nullptr); }
    ConsoleHeldIn(const ConsoleHeldIn&) = delete;
    ConsoleHeldIn& operator=(const ConsoleHeldIn&) = delete;

private:
    Console& console_;
};

// Thrown to end the run with a status; caught where the run started.
struct ExitRequest {
    int status;
};

[[noreturn]] void end_run(int status);
