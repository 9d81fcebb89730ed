#include <csignal>
#include <string>
#include <vector>

#include "run/command_line.h"

int main(int argc, char** argv) {
    // A closed console pipe must not end a conversion half-way.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_tembro(arguments);
}
