#include "decode/chunk_decoder.h"

#include <algorithm>
#include <cstring>

#include "decode/bit_reader.h"
#include "decode/quant_tables.h"
#include "platform/builtins.h"
#include "state/decoder_state.h"

namespace {

namespace ce = CoefficientEntry;

// Bits of a buffer without stuffing, most significant first, held in a register: `count` valid
// bits at the top of `buffer`; below them lie the bits that follow, never anything else.
struct Bits {
    const std::uint8_t* data;
    const std::uint8_t* next;
    std::uint64_t buffer;
    int count;

    Bits(const std::uint8_t* d, std::uint64_t bit) : data(d), next(d + (bit >> 3)), buffer(0), count(0) {
        refill();
        skip(static_cast<int>(bit & 7));
    }
    // To 56 bits or more; the bytes loaded past them are the ones `next` points at, so loading
    // them again changes nothing.
    TEMBRO_ALWAYS_INLINE void refill() {
        buffer |= load_be64(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    std::uint64_t position() const { return static_cast<std::uint64_t>(next - data) * 8 - static_cast<std::uint64_t>(count); }
    TEMBRO_ALWAYS_INLINE unsigned peek_fast() const { return static_cast<unsigned>(buffer >> (64 - fast_bits)); }
    TEMBRO_ALWAYS_INLINE void skip(int n) {
        buffer <<= n;
        count -= n;
    }
    TEMBRO_ALWAYS_INLINE unsigned take(int n) {  // n is 1 to 16
        auto v = static_cast<unsigned>(buffer >> (64 - n));
        skip(n);
        return v;
    }
};

// A symbol for the next bits, 17 or more of them buffered; false when no code matches.
TEMBRO_ALWAYS_INLINE bool symbol_of(Bits& b, const HuffmanTable& t, int& symbol) {
    if (unsigned e = t.fast[b.peek_fast()]; e != 0) {
        symbol = SymbolEntry::symbol(e);
        b.skip(SymbolEntry::length(e));
        return true;
    }
    int length;
    symbol = long_code_symbol(b.buffer, t, length);
    if (symbol < 0) return false;
    b.skip(length);
    return true;
}

// The AC codes of one block into the list. Returns the values kept, or -1 when no code matches;
// `flat` tells an end of block straight after DC.
TEMBRO_ALWAYS_INLINE int decode_ac(Bits& b, const HuffmanTable& ac, const std::int16_t* quant, std::uint32_t* out,
                                   bool& flat) {
    int kept = 0;
    int k = 1;
    flat = false;
    auto put = [&](int at, int value) {
        out[kept++] = static_cast<std::uint32_t>(zigzag_order[at]) << 16 |
                      static_cast<std::uint16_t>(static_cast<std::int16_t>(value * quant[at]));
    };
    for (bool first = true;; first = false) {
        b.refill();
        if (std::uint64_t c = ac.fast_ac[b.peek_fast()]; c != 0) {
            b.skip(ce::bits(c));
            k += ce::advance(c);
            if (k > 63) {
                flat = first && ce::advance(c) == ce::end_of_block;
                return kept;
            }
            put(k, ce::value(c));
            if (++k > 63) return kept;
            std::uint64_t second = ce::second(c);
            if (ce::bits(second) != 0) {
                b.skip(ce::bits(second));
                k += ce::advance(second);
                if (k > 63) return kept;
                put(k, ce::value(second));
                if (++k > 63) return kept;
            }
            continue;
        }
        int rs;
        if (!symbol_of(b, ac, rs)) return -1;
        int r = rs >> 4, s = rs & 15;
        if (s != 0) {
            k += r;
            b.refill();
            unsigned extra = b.take(s);
            if (k > 63) return kept;  // a run past the block: its value is dropped
            put(k, extend(extra, s));
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            flat = first;
            return kept;
        }
        if (k > 63) return kept;
    }
}

// Reads past the AC codes of one block, several at a look where they fit; false when no code
// matches.
TEMBRO_ALWAYS_INLINE bool skip_ac(Bits& b, const HuffmanTable& ac) {
    int k = 1;
    for (;;) {
        b.refill();
        const unsigned peek = b.peek_fast();
        if (std::uint32_t run = ac.skip[peek]; run != 0 && k + SkipEntry::advance(run) <= 64) {
            b.skip(SkipEntry::bits(run));
            k += SkipEntry::advance(run);
            if (k >= 64 || SkipEntry::ends_block(run)) return true;
            continue;
        }
        if (std::uint64_t c = ac.fast_ac[peek]; c != 0) {
            b.skip(ce::bits(c));
            k += ce::advance(c) + 1;  // an end of block goes past 64
            if (k >= 64) return true;
            std::uint64_t second = ce::second(c);
            b.skip(ce::bits(second));
            k += ce::advance(second) + (ce::bits(second) != 0);
            if (k >= 64) return true;
            continue;
        }
        int rs;
        if (!symbol_of(b, ac, rs)) return false;
        int s = rs & 15;
        if (s == 0) {
            if ((rs >> 4) != 15) return true;
            k += 16;
        } else {
            k += (rs >> 4) + 1;
            b.refill();
            b.skip(s);
        }
        if (k >= 64) return true;
    }
}

// The DC difference; false when no code matches.
TEMBRO_ALWAYS_INLINE bool decode_dc(Bits& b, const HuffmanTable& dc, int& diff) {
    b.refill();
    if (std::uint64_t c = ce::first(dc.fast_ac[b.peek_fast()]); c != 0) {
        b.skip(ce::bits(c));
        diff = ce::value(c);
        return true;
    }
    int s;
    if (!symbol_of(b, dc, s)) return false;
    if (s == 0) {
        diff = 0;
        return true;
    }
    b.refill();
    diff = extend(b.take(s), s);
    return true;
}

template <ChunkMode mode>
bool decode_blocks(const ChunkTables& t, const std::uint8_t* data, std::uint64_t stop_bit, std::uint64_t limit_bit,
                   ChunkCursor& c, ChunkOutput& out, std::uint64_t max_blocks) {
    Bits b(data, c.bit);
    int position = c.position;
    std::int16_t predictor[3] = {c.predictor[0], c.predictor[1], c.predictor[2]};
    bool done = true;
    std::uint64_t start = c.bit;
    for (std::uint64_t n = 0; start < stop_bit && n < max_blocks; ++n) {
        const McuBlock& m = t.blocks[position];
        int diff;
        if (!decode_dc(b, *m.dc, diff)) {
            done = false;
            break;
        }
        const bool keep = mode == ChunkMode::full || (mode == ChunkMode::luma && m.slot == 0);
        const bool counts = mode != ChunkMode::luma || m.slot == 0;  // luma leaves the others' predictors
        std::int16_t dc = predictor[m.slot];
        if (counts) dc = static_cast<std::int16_t>(dc + diff);
        const std::size_t first = out.coefficient_count;
        bool flat = false;
        int kept = 0;
        if (keep) {
            if (out.coefficient_room < first + 64) out.grow_coefficients(first + 64);
            kept = decode_ac(b, *m.ac, m.quant, out.coefficients.get() + first, flat);
        } else if (!skip_ac(b, *m.ac)) {
            kept = -1;
        }
        const std::uint64_t end = b.position();
        if (kept < 0 || end > limit_bit) {
            done = false;
            break;
        }
        out.coefficient_count = first + static_cast<std::size_t>(kept);
        predictor[m.slot] = dc;
        out.blocks.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(first), dc,
                              static_cast<std::uint8_t>(kept),
                              static_cast<std::uint8_t>(position | (flat ? block_flat : 0))});
        if (++position == t.blocks_per_mcu) position = 0;
        start = end;
    }
    c.bit = start;
    c.position = position;
    for (int k = 0; k < 3; ++k) c.predictor[k] = predictor[k];
    return done;
}

}  // namespace

void ChunkOutput::make_room(std::uint64_t bits, std::uint64_t max_blocks) {
    // Measured on photographs at q85 to q95, colour and grey: a value takes 6 to 8 bits, a block
    // 29 to 60 (flat pictures take more): half as many again as they hold.
    const auto values = static_cast<std::size_t>(std::min(bits / 4, 63 * max_blocks) + 64);
    if (values > coefficient_room) grow_coefficients(values);
    const auto block_count = static_cast<std::size_t>(std::min(bits / 16, max_blocks) + 64);
    if (blocks.capacity() < block_count) blocks.reserve(block_count);
}

void ChunkOutput::grow_coefficients(std::size_t values) {
    if (values <= coefficient_room) return;
    values = std::max(values, 2 * coefficient_room);
    std::unique_ptr<std::uint32_t[]> more(new std::uint32_t[values]);
    if (coefficient_count > 0) std::memcpy(more.get(), coefficients.get(), coefficient_count * sizeof(std::uint32_t));
    coefficients = std::move(more);
    coefficient_room = values;
}

ChunkTables chunk_tables_of_scan(bool interleaved, ChunkMode mode) {
    ChunkTables t{};
    t.mode = mode;
    int n = 0;
    for (int slot = 0; slot < state.mcu_slots; ++slot) {
        const ScanComponent& sc = state.scan_components[slot];
        const ComponentSpec& f = state.frame_components[sc.frame_index];
        const int bh = interleaved ? f.h_factor : 1, bv = interleaved ? f.v_factor : 1;
        for (int v = 0; v < bv; ++v)
            for (int h = 0; h < bh; ++h)
                t.blocks[n++] = {&state.dc_tables[sc.dc_table], &state.ac_tables[sc.ac_table],
                                 state.quant_tables[f.quant_table].values, slot, h, v};
    }
    t.blocks_per_mcu = n;
    return t;
}

bool decode_chunk_blocks(const ChunkTables& t, const std::uint8_t* data, std::uint64_t stop_bit, std::uint64_t limit_bit,
                         ChunkCursor& c, ChunkOutput& out, std::uint64_t max_blocks) {
    switch (t.mode) {
        case ChunkMode::full: return decode_blocks<ChunkMode::full>(t, data, stop_bit, limit_bit, c, out, max_blocks);
        case ChunkMode::luma: return decode_blocks<ChunkMode::luma>(t, data, stop_bit, limit_bit, c, out, max_blocks);
        case ChunkMode::dc: return decode_blocks<ChunkMode::dc>(t, data, stop_bit, limit_bit, c, out, max_blocks);
    }
    return false;
}
