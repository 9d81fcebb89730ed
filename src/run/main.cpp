#include <string>
#include <vector>

#include "platform/console.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
    prepare_console();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_tembro(arguments);
}
