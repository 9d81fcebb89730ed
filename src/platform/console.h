// The console: every report line and message goes to standard output as Shift JIS bytes.
#pragma once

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

void say(Msg m, std::initializer_list<Arg> args = {});
void console_write(const char* bytes, std::size_t n);
void console_flush();
// Whether standard output took every byte since console_start: a full or broken device says
// no; a pipe whose reader has gone does not count, as a report nobody reads is no fault.
void console_start();
bool console_failed();
// The report in English (option -e) or, by default, in Japanese; console_start sets Japanese.
void console_use_english(bool english);
// The text of a message in the report's language.
std::string_view message_text(Msg m);

// Tests and the fuzzer collect the console in memory instead of standard output.
void console_capture(std::string* sink);
// What this thread prints is held in `held` until another thread prints it where it belongs, in
// its turn; nullptr prints again. The other threads are not diverted.
void console_divert(std::string* held);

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
    void print() const;
};

// Holds what this thread prints in `held` for as long as it lives, however the scope is left.
class ConsoleHeldIn {
public:
    explicit ConsoleHeldIn(std::string& held) { console_divert(&held); }
    ~ConsoleHeldIn() { console_divert(nullptr); }
    ConsoleHeldIn(const ConsoleHeldIn&) = delete;
    ConsoleHeldIn& operator=(const ConsoleHeldIn&) = delete;
};

// Thrown to end the run with a status; caught where the run started.
struct ExitRequest {
    int status;
};

// The status of a run that ran out of memory, its message printed: for the places that catch
// std::bad_alloc once every thread of the scan has stopped.
int report_out_of_memory();

// Prints the message and ends the run with the status the catalogue gives it.
[[noreturn]] void fail(Msg m, std::initializer_list<Arg> args = {});
[[noreturn]] void end_run(int status);
