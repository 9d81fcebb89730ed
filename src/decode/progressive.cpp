#include "decode/progressive.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <new>

#include "decode/bit_reader.h"
#include "decode/block_start.h"
#include "decode/huffman_tables.h"
#include "platform/builtins.h"
#include "platform/threads.h"
#include "platform/console.h"
#include "state/coding_tables.h"
#include "state/decoder_state.h"

void FreeCoefficientStore::operator()(CoefficientStore* store) const { delete store; }
void CoefficientStore::FreeValues::operator()(void* p) const { std::free(p); }

namespace {

long ceil_div(long a, long b) { return (a + b - 1) / b; }

bool interleaved_frame(const DecoderState& state) { return state.component_count > 1; }

// The blocks of component k that a scan of it alone covers, and where each MCU of an
// interleaved scan puts its blocks.
struct ScanGeometry {
    long mcus_across, mcus_down;
};

ScanGeometry interleaved_geometry(const DecoderState& state) {
    return {ceil_div(state.image_width, 8L * state.Hmax), ceil_div(state.image_height, 8L * state.Vmax)};
}

// For each byte value and n, the position of its set bit n (0 the lowest), 8 where it has fewer.
constexpr auto set_bit_in_byte = [] {
    std::array<std::array<std::uint8_t, 8>, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int n = 0; n < 8; ++n) {
            t[v][n] = 8;
            for (int b = 0, c = 0; b < 8; ++b)
                if ((v >> b & 1) != 0 && c++ == n) t[v][n] = static_cast<std::uint8_t>(b);
        }
    return t;
}();

// The set bits of each byte value.
constexpr auto bits_in_byte = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(v)));
    return t;
}();

// The position of set bit n of x (0 the lowest), 64 where x has n or fewer set bits: byte by
// byte from the lowest set bit's, which for a refinement's short runs of zeros is nearly always
// the byte that holds it.
inline int position_of_set_bit(std::uint64_t x, unsigned n) {
    if (x == 0) return 64;
    int base = std::countr_zero(x) & ~7;
    for (x >>= base; x != 0; base += 8, x >>= 8) {
        const auto b = static_cast<std::size_t>(x & 0xFF);
        if (n < bits_in_byte[b]) return base + set_bit_in_byte[b][n];
        n -= bits_in_byte[b];
    }
    return 64;
}

// What one scan decodes: the bits through the wide reader's cursor, which falls back on the
// byte-at-a-time reader where a block ends or a marker is near, and the end-of-band run of its
// AC bands.
struct ScanDecoder {
    DecoderState& state;
    CoefficientStore& store;
    const Progression p;
    ScanProgress* const progress;
    DecoderState* record = &state;
    StreamBits<true> bits{BitCursor::load(state), &record};
    int predictor[4] = {};
    long end_of_band_run = 0;

    int symbol(const HuffmanTable& t) {
        int s;
        bits.symbol(t, s);
        return s;
    }
    unsigned get(int n) { return bits.extra(n); }
    int receive_extend(int s) { return s == 0 ? 0 : extend(get(s), s); }

    // At the start of each MCU (a block, in a scan of one component): the restart due there.
    void count_down() {
        if (state.restart_interval != 0 && --state.restart_countdown <= 0) {
            bits.store(state);
            process_restart(state);
            static_cast<BitCursor&>(bits) = BitCursor::load(state);
            for (int& v : predictor) v = 0;
            end_of_band_run = 0;
        }
    }

    void dc_first(std::int16_t& dc, int k, const HuffmanTable& table) {
        predictor[k] += receive_extend(symbol(table));
        dc = static_cast<std::int16_t>(static_cast<unsigned>(predictor[k]) << p.al);
    }
    void dc_refine(std::int16_t& dc) {
        if (get(1) != 0) dc = static_cast<std::int16_t>(dc | (1 << p.al));
    }

    void ac_first(std::int16_t* block, std::uint64_t& nonzero, const HuffmanTable& ac) {
        if (end_of_band_run > 0) {
            --end_of_band_run;
            return;
        }
        for (int k = p.ss; k <= p.se; ++k) {
            const int rs = symbol(ac);
            const int r = rs >> 4, s = rs & 15;
            if (s != 0) {
                k += r;
                const int v = receive_extend(s);
                if (k > 63) break;  // a run past the band: its value is dropped
                block[zigzag_order[k]] = static_cast<std::int16_t>(static_cast<unsigned>(v) << p.al);
                nonzero |= std::uint64_t{1} << k;
            } else if (r == 15) {
                k += 15;
            } else {
                end_of_band_run = (1L << r) - 1;
                if (r != 0) end_of_band_run += get(r);
                break;
            }
        }
    }

    // Bits k to `last` (at most 63) of a block's mask.
    static std::uint64_t positions(int k, int last) {
        const std::uint64_t to_last = last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1;
        return k > 63 ? 0 : to_last & ~((std::uint64_t{1} << k) - 1);
    }

    // The values not zero at the positions of `m`, in order, each take a correction bit: a set
    // bit makes its magnitude grow by the bit refined. The bits are read 16 at a time.
    void correct(std::int16_t* block, std::uint64_t m, int plus, int minus) {
        // Where 16 bits are buffered, the bits are looked at and as many passed as there were
        // values, without counting the values first.
        while (m != 0) {
            bits.ready_for_runs();
            if (!bits.holds(16)) break;
            const unsigned got = bits.peek(16);
            int used = 0;
            for (; m != 0 && used < 16; ++used, m &= m - 1) {
                std::int16_t& c = block[zigzag_order[std::countr_zero(m)]];
                const int grow = -static_cast<int>((got >> (15 - used) & 1) & static_cast<unsigned>((c & plus) == 0));
                c = static_cast<std::int16_t>(c + ((c >= 0 ? plus : minus) & grow));
            }
            bits.skip(used);
        }
        for (int left = count_bits(m); left > 0;) {
            const int take = left < 16 ? left : 16;
            const unsigned got = get(take);
            for (int i = take - 1; i >= 0; --i, m &= m - 1) {
                // Without a branch: the bits are as often 0 as 1.
                std::int16_t& c = block[zigzag_order[std::countr_zero(m)]];
                const int grow = -static_cast<int>((got >> i & 1) & static_cast<unsigned>((c & plus) == 0));
                c = static_cast<std::int16_t>(c + ((c >= 0 ? plus : minus) & grow));
            }
            left -= take;
        }
    }

    void ac_refine(std::int16_t* block, std::uint64_t& nonzero, const HuffmanTable& ac) {
        const int plus = 1 << p.al, minus = -(1 << p.al);
        int k = p.ss;
        if (end_of_band_run == 0) {
            for (; k <= p.se; ++k) {
                const int rs = symbol(ac);
                int r = rs >> 4;
                int value = 0;
                if ((rs & 15) != 0) {
                    value = get(1) != 0 ? plus : minus;
                } else if (r != 15) {
                    end_of_band_run = 1L << r;
                    if (r != 0) end_of_band_run += get(r);
                    break;
                }
                // The run passes over r zero values, correcting the others on the way, and stops
                // at the zero after them (past the band where there are not as many).
                const std::uint64_t band = positions(k, p.se);
                const int zero = position_of_set_bit(~nonzero & band, static_cast<unsigned>(r));
                const int stop = zero < 64 ? zero : p.se + 1;
                correct(block, nonzero & band & ~positions(stop, 63), plus, minus);
                k = stop;
                if (value != 0 && k <= 63) {
                    block[zigzag_order[k]] = static_cast<std::int16_t>(value);
                    nonzero |= std::uint64_t{1} << k;
                }
            }
        }
        if (end_of_band_run > 0) {
            correct(block, nonzero & positions(k, p.se), plus, minus);
            --end_of_band_run;
        }
    }

    enum class Kind { dc_first, dc_refine, ac_first, ac_refine };

    // One scan kind's loop, so that no block asks again which kind it is.
    template <Kind kind>
    TEMBRO_ALWAYS_INLINE void block_of_scan(CoefficientStore::Plane& plane, long i, int frame_index, const HuffmanTable& table) {
        if constexpr (kind == Kind::dc_first) dc_first(plane.dc[i], frame_index, table);
        if constexpr (kind == Kind::dc_refine) dc_refine(plane.dc[i]);
        if constexpr (kind == Kind::ac_first) ac_first(plane.values.get() + 64 * i, plane.nonzero[i], table);
        if constexpr (kind == Kind::ac_refine) ac_refine(plane.values.get() + 64 * i, plane.nonzero[i], table);
    }

    const HuffmanTable& table_of(const ScanComponent& sc) const {
        return p.ss == 0 ? state.dc_tables[sc.dc_table] : state.ac_tables[sc.ac_table];
    }

    template <Kind kind>
    void decode_as() {
        if (state.scan_count == 1) {
            const ScanComponent& sc = state.scan_components[0];
            CoefficientStore::Plane& plane = store.planes[sc.frame_index];
            const HuffmanTable& table = table_of(sc);
            // A row of MCUs of the store holds v_factor rows of the component's blocks (all the
            // rest, at the bottom).
            const long rows_of_mcu = interleaved_frame(state) ? state.frame_components[sc.frame_index].v_factor : 1;
            for (long by = 0; by < plane.height_in_blocks; ++by) {
                for (long bx = 0; bx < plane.width_in_blocks; ++bx) {
                    count_down();
                    block_of_scan<kind>(plane, plane.index(bx, by), sc.frame_index, table);
                }
                if (progress != nullptr)
                    progress->rows_done(by + 1 == plane.height_in_blocks ? store.mcus_down : (by + 1) / rows_of_mcu);
            }
            return;
        }
        // The store's geometry, the frame's as it was made: a DNL segment between scans changes
        // the record's height, not the store.
        for (long my = 0; my < store.mcus_down; ++my) {
            for (long mx = 0; mx < store.mcus_across; ++mx) {
                count_down();
                for (int j = 0; j < state.scan_count; ++j) {
                    const ScanComponent& sc = state.scan_components[j];
                    const ComponentSpec& f = state.frame_components[sc.frame_index];
                    CoefficientStore::Plane& plane = store.planes[sc.frame_index];
                    const HuffmanTable& table = table_of(sc);
                    for (int v = 0; v < f.v_factor; ++v)
                        for (int h = 0; h < f.h_factor; ++h)
                            block_of_scan<kind>(plane, plane.index(mx * f.h_factor + h, my * f.v_factor + v), sc.frame_index, table);
                }
            }
            if (progress != nullptr) progress->rows_done(my + 1);
        }
    }

    void decode() {
        if (p.ss == 0) {
            if (p.ah == 0) decode_as<Kind::dc_first>();
            else decode_as<Kind::dc_refine>();
        } else if (p.ah == 0) {
            decode_as<Kind::ac_first>();
        } else {
            decode_as<Kind::ac_refine>();
        }
    }
};

}  // namespace

bool make_coefficient_store(DecoderState& state) {
    auto store = std::unique_ptr<CoefficientStore, FreeCoefficientStore>(new (std::nothrow) CoefficientStore);
    if (store == nullptr) return false;
    const ScanGeometry g = interleaved_geometry(state);
    for (int k = 0; k < state.component_count; ++k) {
        const ComponentSpec& f = state.frame_components[k];
        CoefficientStore::Plane& plane = store->planes[k];
        plane.width_in_blocks = ceil_div(ceil_div(static_cast<long>(state.image_width) * f.h_factor, state.Hmax), 8);
        plane.height_in_blocks = ceil_div(ceil_div(static_cast<long>(state.image_height) * f.v_factor, state.Vmax), 8);
        plane.blocks_across = interleaved_frame(state) ? g.mcus_across * f.h_factor : plane.width_in_blocks;
        plane.blocks_down = interleaved_frame(state) ? g.mcus_down * f.v_factor : plane.height_in_blocks;
        const std::size_t values = 64 * static_cast<std::size_t>(plane.blocks_across) * static_cast<std::size_t>(plane.blocks_down);
        // Zeroed pages from the system, untouched until a scan writes them.
        plane.values.reset(static_cast<std::int16_t*>(std::calloc(values, sizeof(std::int16_t))));
        plane.dc.reset(static_cast<std::int16_t*>(std::calloc(values / 64, sizeof(std::int16_t))));
        plane.nonzero.reset(static_cast<std::uint64_t*>(std::calloc(values / 64, sizeof(std::uint64_t))));
        if (plane.values == nullptr || plane.dc == nullptr || plane.nonzero == nullptr) return false;
        // The first AC scans write nearly every block: the pages in large ones, faulted in a few steps.
        ask_for_large_pages(plane.values.get(), values * sizeof(std::int16_t));
    }
    store->mcus_across = interleaved_frame(state) ? g.mcus_across : store->planes[0].width_in_blocks;
    store->mcus_down = interleaved_frame(state) ? g.mcus_down : store->planes[0].height_in_blocks;
    store->image_height = state.image_height;
    state.coefficient_store = std::move(store);
    return true;
}

void decode_progressive_scan(DecoderState& state, const Progression& p, ScanProgress* progress) {
    // Each scan starts on a byte, from predictors 0, with the restart interval's count afresh.
    state.bit_buffer = 0;
    state.bit_count = 0;
    state.restart_countdown = static_cast<long>(state.restart_interval) + 1;
    for (int j = 0; j < state.scan_count; ++j) {
        const ScanComponent& sc = state.scan_components[j];
        if (p.ss == 0 && p.ah == 0) ready_huffman_table(state.dc_tables[sc.dc_table], TableClass::dc);
        if (p.ss != 0) ready_huffman_table(state.ac_tables[sc.ac_table], TableClass::ac);
    }
    ScanDecoder d{state, *state.coefficient_store, p, progress};
    d.decode();
    d.bits.store(state);
    give_back_unused_bytes(state);
}

ScanTables store_tables_of(DecoderState& state, bool interleaved, const Kernels& kernels) {
    ScanTables t = scan_tables_of(state, interleaved, kernels);
    // The store holds natural order: so do the tables its decoders read.
    for (int c = 0; c < t.slot_count; ++c) {
        std::int16_t* natural = state.coefficient_store->natural_quant[c];
        for (int k = 0; k < 64; ++k) natural[zigzag_order[k]] = t.slots[c].quant[k];
        t.slots[c].quant = natural;
    }
    for (int b = 0; b < t.blocks_per_mcu; ++b) t.blocks[b].quant = t.slots[t.blocks[b].slot].quant;
    return t;
}

namespace {

// Where the blocks of MCU m lie in the store, slot by slot, as an interleaved scan of the frame
// (or, for one component, a scan of it alone) orders them.
template <class Each>
void for_each_block_of_mcu(const ScanTables& t, long m, Each each) {
    CoefficientStore& store = *t.record->coefficient_store;
    const long mx = m % store.mcus_across, my = m / store.mcus_across;
    for (int c = 0; c < t.slot_count; ++c) {
        const SlotTables& s = t.slots[c];
        CoefficientStore::Plane& plane = store.planes[c];
        for (int v = 0; v < s.blocks_v; ++v)
            for (int h = 0; h < s.blocks_h; ++h) {
                const long i = plane.index(mx * s.blocks_h + h, my * s.blocks_v + v);
                each(c, h, v, s, plane.values.get() + 64 * i, plane.dc[i]);
            }
    }
}

// A stored block as the sequential decoder leaves it: dequantized, flat where no AC value is
// coded (every sample DC / 8), otherwise waiting for its inverse DCT. `quant` is in natural
// order, as the store is.
bool rebuild(std::int16_t* out, const std::int16_t* natural, std::int16_t stored_dc, const std::int16_t* quant) {
    const auto dc = static_cast<std::int16_t>(stored_dc * quant[0]);
    int any = 0;
    for (int k = 1; k < 64; ++k) any |= natural[k];
    if (any == 0) {
        const auto v = static_cast<std::int16_t>(dc >> 3);
        for (int k = 0; k < 64; ++k) out[k] = v;
        return false;
    }
    for (int k = 1; k < 64; ++k) out[k] = static_cast<std::int16_t>(natural[k] * quant[k]);
    out[0] = dc;
    return true;
}

template <bool luma_only>
void mcu_from_store(const ScanTables& t, long m, CoefficientBuffer& mcu) {
    std::int16_t* pending[max_mcu_blocks];
    int count = 0;
    for_each_block_of_mcu(t, m, [&](int c, int h, int v, const SlotTables& s, const std::int16_t* natural, std::int16_t dc) {
        if (luma_only && c != 0) return;
        std::int16_t* blk = mcu.block[c][h][v];
        if (rebuild(blk, natural, dc, s.quant)) pending[count++] = blk;
    });
    int k = 0;
    for (; k + 1 < count; k += 2) t.idct_pair(pending[k], pending[k + 1]);
    if (k < count) t.idct(pending[k]);
}

void dc_from_store(const ScanTables& t, long m, CoefficientBuffer& mcu) {
    for_each_block_of_mcu(t, m, [&](int c, int h, int v, const SlotTables& s, const std::int16_t*, std::int16_t dc) {
        mcu.block[c][h][v][0] = static_cast<std::int16_t>(static_cast<std::int16_t>(dc * s.quant[0]) >> 3);
    });
}

long next_mcu_of(const ScanTables& t) { return t.record->coefficient_store->next_mcu++; }

}  // namespace

void mcu_from_store(const ScanTables& t, long m, StoreMcu kind, CoefficientBuffer& mcu) {
    switch (kind) {
        case StoreMcu::full: mcu_from_store<false>(t, m, mcu); break;
        case StoreMcu::luma: mcu_from_store<true>(t, m, mcu); break;
        case StoreMcu::dc: dc_from_store(t, m, mcu); break;
    }
}

void store_mcu_full(const ScanTables& t, CoefficientBuffer& mcu) { mcu_from_store<false>(t, next_mcu_of(t), mcu); }
void store_mcu_luma(const ScanTables& t, CoefficientBuffer& mcu) { mcu_from_store<true>(t, next_mcu_of(t), mcu); }
void store_mcu_dc(const ScanTables& t, CoefficientBuffer& mcu) { dc_from_store(t, next_mcu_of(t), mcu); }
