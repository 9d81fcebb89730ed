#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "run/run.h"

namespace {

template <typename Char>
int run_program(int argc, Char** argv) {
    prepare_console();
    prepare_memory_and_threads();
    std::vector<std::string> arguments;
    try {
        arguments = program_arguments(argc, argv);
    } catch (const std::bad_alloc&) {
        Console console;
        return console.report_out_of_memory();
    }
    const int status = run_tembro(arguments);
    keep_own_console_open();
    return status;
}

}  // namespace

#if defined(_WIN32)
// The arguments as the system holds them, UTF-16: a name outside the code page opens too.
int wmain(int argc, wchar_t** argv) { return run_program(argc, argv); }
#else
int main(int argc, char** argv) { return run_program(argc, argv); }
#endif
