/*
 * Builds the program's message tables from one list, included once for each column, so that a Msg
 * value is the index into all of them. The Japanese texts are also converted from UTF-8 to Shift
 * JIS during compilation, into one byte array with an offset for each message. Lookups then only
 * index static data, while utf8_to_sjis runs the same conversion at run time into a new string.
 */
#include "platform/messages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace {

constexpr const char* texts[] = {
#define TEMBRO_MESSAGE(name, status, text, english) text,
#include "platform/message_list.inc"
#undef TEMBRO_MESSAGE
};

constexpr const char* english_texts[] = {
#define TEMBRO_MESSAGE(name, status, text, english) english,
#include "platform/message_list.inc"
#undef TEMBRO_MESSAGE
};

constexpr int statuses[] = {
#define TEMBRO_MESSAGE(name, status, text, english) status,
#include "platform/message_list.inc"
#undef TEMBRO_MESSAGE
};
// Ties the tables to the enum: Msg::count_ is one past the last message and must not be passed to
// the lookups below.
static_assert(std::size(texts) == static_cast<std::size_t>(Msg::count_));

struct SjisCode {
    char32_t unicode;
    std::uint16_t sjis;
};

// Must be in ascending order of unicode, because to_sjis finds its entries by binary search.
constexpr SjisCode sjis_codes[] = {
#include "platform/sjis_table.inc"
};

// Decodes one UTF-8 sequence at s[i]; advances i.
constexpr char32_t next_code_point(std::string_view s, std::size_t& i) {
    // Reads past the end give 0, so a sequence cut off at the end of the text stays within bounds;
    // i may then pass the end, which stops the loop in to_sjis.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(k < s.size() ? s[k] : 0); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        i += 2;
        return ((b0 & 0x1Fu) << 6) | (byte(i - 1) & 0x3Fu);
    }
    // E3 81 82 gives 3000, 40 and 2 in hexadecimal, together U+3042. Continuation bytes are
    // masked, not checked.
    if ((b0 & 0xF0) == 0xE0) {
        i += 3;
        return ((b0 & 0x0Fu) << 12) | ((byte(i - 2) & 0x3Fu) << 6) | (byte(i - 1) & 0x3Fu);
    }
    i += 4;
    return ((b0 & 0x07u) << 18) | ((byte(i - 3) & 0x3Fu) << 12) | ((byte(i - 2) & 0x3Fu) << 6) |
           (byte(i - 1) & 0x3Fu);
}

// The Shift JIS bytes of UTF-8 text, each given to `put`.
template <class Put>
constexpr void to_sjis(std::string_view utf8, Put put) {
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = next_code_point(utf8, i);
        if (cp < 0x80) {
            put(static_cast<char>(cp));
            continue;
        }
        auto it = std::lower_bound(std::begin(sjis_codes), std::end(sjis_codes), cp,
                                   [](const SjisCode& e, char32_t c) { return e.unicode < c; });
        if (it == std::end(sjis_codes) || it->unicode != cp) {
            put('?');  // not in the catalogue's repertoire
        } else if (it->sjis < 0x100) {
            put(static_cast<char>(it->sjis));
        } else {
            // Lead byte first: a code of 0x82A0 goes out as 82, then A0.
            put(static_cast<char>(it->sjis >> 8));
            put(static_cast<char>(it->sjis & 0xFF));
        }
    }
}

// Every message in Shift JIS, converted when the program is compiled: a run spends nothing on
// them, and printing one needs no memory.
constexpr std::size_t sjis_bytes_of_all() {
    // A counting pass gives the array its exact size; the filling pass uses the same to_sjis, so
    // the two agree.
    std::size_t n = 0;
    for (const char* t : texts) to_sjis(t, [&](char) { ++n; });
    return n;
}

struct SjisCatalogue {
    std::array<char, sjis_bytes_of_all()> bytes{};
    // Texts of 3, 0 and 5 bytes give starts 0, 3, 3 and 8; the extra entry lets the last message
    // find its length like the others.
    std::array<std::size_t, std::size(texts) + 1> start{};  // of message k, and the end
};

constexpr SjisCatalogue make_sjis_catalogue() {
    SjisCatalogue c;
    std::size_t n = 0;
    for (std::size_t k = 0; k < std::size(texts); ++k) {
        c.start[k] = n;
        to_sjis(texts[k], [&](char b) { c.bytes[n++] = b; });
    }
    c.start[std::size(texts)] = n;
    return c;
}

constexpr SjisCatalogue sjis_catalogue = make_sjis_catalogue();

}  // namespace

std::string utf8_to_sjis(const std::string& utf8) {
    std::string out;
    to_sjis(utf8, [&](char b) { out.push_back(b); });
    return out;
}

int message_status(Msg m) { return statuses[static_cast<int>(m)]; }

const char* message_utf8(Msg m) { return texts[static_cast<int>(m)]; }

std::string_view message_english(Msg m) { return english_texts[static_cast<int>(m)]; }

// The view points into static data and stays valid for the whole run. No zero byte follows the
// text, so use its length.
std::string_view message_sjis(Msg m) {
    const auto k = static_cast<std::size_t>(m);
    return {sjis_catalogue.bytes.data() + sjis_catalogue.start[k], sjis_catalogue.start[k + 1] - sjis_catalogue.start[k]};
}
