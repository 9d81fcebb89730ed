#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/threads.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
    prepare_console();
    prepare_memory_and_threads();
    std::vector<std::string> arguments;
    try {
        arguments.assign(argv + 1, argv + argc);
    } catch (const std::bad_alloc&) {
        return report_out_of_memory();
    }
    return run_tembro(arguments);
}
