// Every console text of the program, each once, by name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

enum class Msg : int {
#define TEMBRO_MESSAGE(name, status, text, english) name,
#include "platform/message_list.inc"
#undef TEMBRO_MESSAGE
    count_
};

// The exit status of the fault the message reports; 0 for report lines.
int message_status(Msg m);
// The UTF-8 text as written in the catalogue.
const char* message_utf8(Msg m);
// The same text as Shift JIS bytes, ready for the console: made when the program is compiled,
// so that printing a message needs no memory.
std::string_view message_sjis(Msg m);
// Its English twin, plain ASCII, for the report in English (option -e).
std::string_view message_english(Msg m);
// Converts UTF-8 to Shift JIS for the characters the catalogue uses; exposed for tests.
std::string utf8_to_sjis(const std::string& utf8);
