#include "decode/chunk_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decode/entropy_core.h"
#include "platform/builtins.h"
#include "state/coding_tables.h"
#include "state/decoder_state.h"

namespace {

// Bits of a chunk's bytes, which hold no stuffing, most significant first, held in a register:
// `count` valid bits at the top of `buffer`; below them lie the bits that follow, never anything
// else. The guard bytes past the data let every refill load eight bytes blindly, so 56 bits or
// more are always there to look at. A code that matches nothing stops the decoding.
struct ChunkBits {
    static constexpr bool fast = true;

    const std::uint8_t* data;
    const std::uint8_t* next;
    std::uint64_t buffer;
    int count;

    ChunkBits(const std::uint8_t* d, std::uint64_t bit) : data(d), next(d + (bit >> 3)), buffer(0), count(0) {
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

    // Every look and every long way of decoding leaves fast_bits bits or more, so the entry can
    // be read before the refill, which adds only bits below them, and the two overlap.
    TEMBRO_ALWAYS_INLINE std::uint64_t look(const HuffmanTable& t) {
        const std::uint64_t e = t.fast_ac[peek_fast()];
        refill();
        return e;
    }
    TEMBRO_ALWAYS_INLINE std::uint64_t look_light(const HuffmanTable& t) { return look(t); }
    TEMBRO_ALWAYS_INLINE int look_dc(const HuffmanTable& t) {
        const int e = t.fast_dc[peek_fast()];
        refill();
        return e;
    }
    TEMBRO_ALWAYS_INLINE void ready_for_runs() { refill(); }
    TEMBRO_ALWAYS_INLINE static bool holds(int) { return true; }
    TEMBRO_ALWAYS_INLINE static std::uint64_t within(std::uint64_t e) { return e; }
    // With 17 bits or more buffered, as after every look.
    TEMBRO_ALWAYS_INLINE bool symbol(const HuffmanTable& t, int& symbol) {
        if (unsigned e = t.fast[peek_fast()]; e != 0) {
            symbol = SymbolEntry::symbol(e);
            skip(SymbolEntry::length(e));
            return true;
        }
        int length;
        symbol = long_code_symbol(buffer, t, length);
        if (symbol < 0) return false;
        skip(length);
        return true;
    }
    TEMBRO_ALWAYS_INLINE unsigned extra(int n) {  // n is 1 to 16
        refill();
        auto v = static_cast<unsigned>(buffer >> (64 - n));
        skip(n);
        return v;
    }
};

// Each zigzag position's natural index, where a list entry holds it.
const auto natural_index_entry = [] {
    std::array<std::uint32_t, 64> entry{};
    for (int k = 0; k < 64; ++k) entry[k] = static_cast<std::uint32_t>(zigzag_order[k]) << 16;
    return entry;
}();

// The values of a block as a list: natural index << 16 | value.
struct IntoList {
    std::uint32_t* out;
    int kept = 0;
    TEMBRO_ALWAYS_INLINE void begin(std::int16_t) {}
    TEMBRO_ALWAYS_INLINE void put(int k, std::int16_t v) { out[kept++] = natural_index_entry[k] | static_cast<std::uint16_t>(v); }
    // Written either way, counted only where present: the list has room for 64.
    TEMBRO_ALWAYS_INLINE void put_if(int k, std::int16_t v, bool present) {
        out[kept] = natural_index_entry[k] | static_cast<std::uint16_t>(v);
        kept += present;
    }
};

template <ChunkMode mode>
bool decode_blocks(const ScanTables& t, const std::uint8_t* data, std::uint64_t stop_bit, std::uint64_t limit_bit,
                   ChunkCursor& c, ChunkOutput& out, std::uint64_t max_blocks) {
    ChunkBits b(data, c.bit);
    int position = c.position;
    std::int16_t predictor[3] = {c.predictor[0], c.predictor[1], c.predictor[2]};
    bool done = true;
    std::uint64_t start = c.bit;
    // The list's state in registers, not reread through `out` at every block.
    std::uint32_t* values = out.coefficients.get();
    std::size_t value_count = out.coefficient_count;
    std::size_t value_room = out.coefficient_room;
    for (std::uint64_t n = 0; start < stop_bit && n < max_blocks; ++n) {
        const McuBlock& m = t.blocks[position];
        int diff;
        if (!decode_dc_difference(b, *m.dc, diff)) {
            done = false;
            break;
        }
        const bool keep = mode == ChunkMode::full || (mode == ChunkMode::luma && m.slot == 0);
        const bool counts = mode != ChunkMode::luma || m.slot == 0;  // luma leaves the others' predictors
        std::int16_t dc = predictor[m.slot];
        if (counts) dc = static_cast<std::int16_t>(dc + diff);
        const std::size_t first = value_count;
        bool decoded = true, flat = false;
        int kept = 0;
        if (keep) {
            if (value_room < first + 64) {
                out.coefficient_count = first;
                out.grow_coefficients(first + 64);
                values = out.coefficients.get();
                value_room = out.coefficient_room;
            }
            IntoList list{values + first};
            const BlockEnd e = decode_ac_values(b, *m.ac, m.quant, 0, list);
            decoded = e != BlockEnd::no_match;
            flat = e == BlockEnd::flat;
            kept = list.kept;
        } else {
            decoded = skip_ac_values(b, *m.ac);
        }
        const std::uint64_t end = b.position();
        if (!decoded || end > limit_bit) {
            done = false;
            break;
        }
        value_count = first + static_cast<std::size_t>(kept);
        predictor[m.slot] = dc;
        out.blocks.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(first), dc,
                              static_cast<std::uint8_t>(kept),
                              static_cast<std::uint8_t>(position | (flat ? block_flat : 0))});
        if (++position == t.blocks_per_mcu) position = 0;
        start = end;
    }
    out.coefficient_count = value_count;
    c.bit = start;
    c.position = position;
    for (int k = 0; k < 3; ++k) c.predictor[k] = predictor[k];
    return done;
}

}  // namespace

void ChunkOutput::make_room(std::uint64_t bits, std::uint64_t max_blocks) {
    // Room for half as many values and blocks again as a photograph's bits hold, so that a list
    // seldom grows while it is decoded (docs/performance.md has the bits a value takes).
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

bool decode_chunk_blocks(const ScanTables& t, ChunkMode mode, const std::uint8_t* data, std::uint64_t stop_bit, std::uint64_t limit_bit,
                         ChunkCursor& c, ChunkOutput& out, std::uint64_t max_blocks) {
    switch (mode) {
        case ChunkMode::full: return decode_blocks<ChunkMode::full>(t, data, stop_bit, limit_bit, c, out, max_blocks);
        case ChunkMode::luma: return decode_blocks<ChunkMode::luma>(t, data, stop_bit, limit_bit, c, out, max_blocks);
        case ChunkMode::dc: return decode_blocks<ChunkMode::dc>(t, data, stop_bit, limit_bit, c, out, max_blocks);
    }
    return false;
}
