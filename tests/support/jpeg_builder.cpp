/*
 * Appends JPEG segments to a growing byte vector and, separately, Huffman-codes coefficient blocks
 * into the scan data that goes between them. The segment writers return the builder itself, so
 * calls chain in the order the bytes appear in the stream. On the coding side a symbol is looked
 * up in canonical codes derived from the same tables the builder can write as DHT, then pushed bit
 * by bit through an accumulator. Predictors and pending bits carry over from block to block, so
 * blocks must come in scan order, and the stream is complete only once finish() has padded it.
 */
#include "jpeg_builder.h"

namespace test {

HuffmanSpec annex_k_luma_dc() {
    return {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
}

// A symbol holds the zero run in its high four bits and the value's category in the low four.
// Categories stop at 10, so AC values must stay within -1023 to 1023.
HuffmanSpec annex_k_luma_ac() {
    return {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
            {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
             0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
             0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
             0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
             0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
             0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
             0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
             0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
             0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
             0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
             0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}};
}

JpegBuilder& JpegBuilder::raw(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

JpegBuilder& JpegBuilder::marker(int code) {
    out_.push_back(0xFF);
    out_.push_back(static_cast<std::uint8_t>(code));
    return *this;
}

JpegBuilder& JpegBuilder::segment(int code, const Bytes& body, int length_field) {
    marker(code);
    // The length counts its own two bytes but not the marker: a 65-byte DQT body gives 67, written
    // 00 43. A given length changes this field alone; the body still goes out whole.
    int len = length_field >= 0 ? length_field : static_cast<int>(body.size()) + 2;
    out_.push_back(static_cast<std::uint8_t>(len >> 8));
    out_.push_back(static_cast<std::uint8_t>(len));
    return raw(body);
}

JpegBuilder& JpegBuilder::dqt(int id, int value) {
    Bytes body{static_cast<std::uint8_t>(id)};
    body.insert(body.end(), 64, static_cast<std::uint8_t>(value));
    return segment(0xDB, body);
}

JpegBuilder& JpegBuilder::dht(int class_id, const HuffmanSpec& def) {
    Bytes body{static_cast<std::uint8_t>(class_id)};
    body.insert(body.end(), def.counts.begin(), def.counts.end());
    body.insert(body.end(), def.symbols.begin(), def.symbols.end());
    return segment(0xC4, body);
}

JpegBuilder& JpegBuilder::standard_tables() {
    return dqt(0).dht(0x00, annex_k_luma_dc()).dht(0x10, annex_k_luma_ac());
}

JpegBuilder& JpegBuilder::sof(int code, int width, int height, const std::vector<FrameComponent>& comps, int precision) {
    Bytes body{static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(height >> 8),
               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(comps.size())};
    for (auto& c : comps) {
        body.push_back(static_cast<std::uint8_t>(c.id));
        // Sampling factors share a byte, horizontal first: 2 x 1 becomes 0x21.
        body.push_back(static_cast<std::uint8_t>(c.h << 4 | c.v));
        body.push_back(static_cast<std::uint8_t>(c.tq));
    }
    return segment(code, body);
}

JpegBuilder& JpegBuilder::sos(const std::vector<std::array<int, 2>>& ids_and_tables) {
    Bytes body{static_cast<std::uint8_t>(ids_and_tables.size())};
    for (auto& c : ids_and_tables) {
        body.push_back(static_cast<std::uint8_t>(c[0]));
        body.push_back(static_cast<std::uint8_t>(c[1]));
    }
    // Spectral range 0 to 63 without successive approximation, as a sequential scan requires.
    body.insert(body.end(), {0, 63, 0});
    return segment(0xDA, body);
}

JpegBuilder& JpegBuilder::dri(int interval) {
    return segment(0xDD, {static_cast<std::uint8_t>(interval >> 8), static_cast<std::uint8_t>(interval)});
}

JpegBuilder& JpegBuilder::com(const std::string& text) { return segment(0xFE, Bytes(text.begin(), text.end())); }

namespace {

struct Code {
    unsigned value;
    int length;
};

// Canonical codes (T.81, C.2) of a table, by symbol.
std::array<Code, 256> codes_of(const HuffmanSpec& def) {
    std::array<Code, 256> codes{};
    unsigned code = 0;
    std::size_t k = 0;
    // Codes count up within a length and double on moving to the next. In the DC table symbol 0
    // gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110.
    for (int len = 1; len <= 16; ++len) {
        for (int n = 0; n < def.counts[len - 1]; ++n) codes[def.symbols[k++]] = {code++, len};
        code <<= 1;
    }
    return codes;
}

int category(int v) {
    int a = v < 0 ? -v : v, s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}

// Negative values are stored as v + 2^s - 1, so a leading 0 bit marks them: with s = 3, 5 is 101
// and -5 is 010.
unsigned magnitude_bits(int v, int s) { return v >= 0 ? static_cast<unsigned>(v) : static_cast<unsigned>(v + (1 << s) - 1); }

}  // namespace

void BlockEncoder::flush_byte() {
    std::uint8_t b = static_cast<std::uint8_t>(acc_ >> (acc_bits_ - 8));
    out_.push_back(b);
    // A data byte of FF needs a zero after it, or a decoder would take it for the start of a
    // marker.
    if (b == 0xFF) out_.push_back(0x00);
    acc_bits_ -= 8;
    acc_ &= (1u << acc_bits_) - 1;
}

// Writes the low `count` bits, highest first. Flushing at eight leaves at most seven bits pending
// between calls.
void BlockEncoder::put_bits(unsigned value, int count) {
    for (int k = count - 1; k >= 0; --k) {
        acc_ = (acc_ << 1) | ((value >> k) & 1);
        if (++acc_bits_ == 8) flush_byte();
    }
}

void BlockEncoder::put_symbol(bool ac, int symbol) {
    static const auto dc_codes = codes_of(annex_k_luma_dc());
    static const auto ac_codes = codes_of(annex_k_luma_ac());
    const Code& c = (ac ? ac_codes : dc_codes)[symbol];
    put_bits(c.value, c.length);
}

void BlockEncoder::block(int component, const std::array<int, 64>& z) {
    dc_only(component, z[0]);
    ac_only(z);
}

// `component` indexes the predictors, 0 to 3, and is not the id in the frame header. An unchanged
// DC gives category 0: a code and no magnitude bits.
void BlockEncoder::dc_only(int component, int dc) {
    int diff = dc - predictor_[component];
    predictor_[component] = dc;
    int s = category(diff);
    put_symbol(false, s);
    put_bits(magnitude_bits(diff, s), s);
}

void BlockEncoder::ac_only(const std::array<int, 64>& z) {
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        if (z[k] == 0) {
            ++run;
            continue;
        }
        // A symbol can hold a run of 15 at most, so each 0xF0 stands for 16 zeros. Twenty zeros
        // before a 3 give 0xF0, then 0x42 and the bits 11.
        while (run > 15) {
            put_symbol(true, 0xF0);
            run -= 16;
        }
        int sa = category(z[k]);
        put_symbol(true, run << 4 | sa);
        put_bits(magnitude_bits(z[k], sa), sa);
        run = 0;
    }
    // End of block replaces the trailing zeros, however many; a block whose value 63 is nonzero
    // must not have one.
    if (run > 0) put_symbol(true, 0x00);
}

void BlockEncoder::restart(int n) {
    // Supplies just the ones missing from the byte, one to seven of them; going through put_bits
    // keeps the stuffing should the byte become FF.
    if (acc_bits_ > 0) put_bits(0x7F, 8 - acc_bits_);
    // The marker bypasses put_bits, since its FF must not be stuffed. `n` runs from 0 to 7.
    out_.push_back(0xFF);
    out_.push_back(static_cast<std::uint8_t>(0xD0 + n));
    for (int& p : predictor_) p = 0;
}

Bytes BlockEncoder::finish() {
    if (acc_bits_ > 0) put_bits(0x7F, 8 - acc_bits_);
    return out_;
}

}  // namespace test
