// The block decoders on streams coded symbol by symbol.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"
#include "decode/bit_reader.h"
#include "decode/block_decoders.h"
#include "decode/huffman_tables.h"
#include "decode/idct.h"
#include "state/coding_tables.h"
#include "jpeg_builder.h"
#include "run/kernel_sets.h"

namespace {

test::StageRecord stage;
DecoderState& state = stage.state;

ScanTables tables;

// One component, quantization values all 1 (stored as 16), Annex K tables, bytes in the block.
void set_up(const test::Bytes& data, int slots = 1, const Kernels& kernels = plain_kernels()) {
    stage.clear();
    std::memcpy(state.input_buffer, data.data(), data.size());
    state.input_next = state.input_buffer;
    state.input_left = static_cast<long>(data.size());
    auto dc = test::annex_k_luma_dc(), ac = test::annex_k_luma_ac();
    build_huffman_table(state.dc_tables[0], dc.counts.data(), dc.symbols.data(), TableClass::dc);
    build_huffman_table(state.ac_tables[0], ac.counts.data(), ac.symbols.data(), TableClass::ac);
    for (auto& v : state.quant_tables[0].values) v = 16;
    state.component_count = slots;
    state.mcu_slots = slots;
    for (int c = 0; c < slots; ++c) {
        state.frame_components[c] = {c + 1, 1, 1, 0, 0};
        state.scan_components[c] = {c + 1, 0, 0, c};
    }
    tables = scan_tables_of(state, true, kernels);
}

// Both forms of each decoder: the plain one and the wide one, which must agree.
struct Decoders {
    const Kernels* kernels;
    McuDecoder full, luma, dc;
};
const Decoders both_forms[] = {
    {&plain_kernels(), decode_mcu_full<false>, decode_mcu_luma<false>, decode_mcu_dc<false>},
    {&fastest_kernels(), decode_mcu_full<true>, decode_mcu_luma<true>, decode_mcu_dc<true>},
};

const std::int16_t* block(int slot = 0) { return state.coefficients.block[slot][0][0]; }

test::Bytes code(std::initializer_list<std::array<int, 64>> blocks) {
    test::BlockEncoder e;
    for (auto& b : blocks) e.block(0, b);
    test::Bytes d = e.finish();
    d.insert(d.end(), 16, 0);  // room for the reader to look ahead
    return d;
}

}  // namespace

TEST(BlockDecoders, FlatBlockShortcutEqualsTheIdct) {
    for (const Decoders& form : both_forms) {
        std::array<int, 64> z{};
        z[0] = 25;  // element 0 = 25 x 16 = 400
        set_up(code({z}), 1, *form.kernels);
        std::memset(state.coefficients.block, 0x55, sizeof state.coefficients.block);
        form.full(tables, state.coefficients);
        std::int16_t expect[64] = {400};
        idct_block(expect);
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block()[k], 50) << form.kernels->name;
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block()[k], expect[k]);
    }
}

TEST(BlockDecoders, ZrlThenEobIsNotFlat) {
    for (const Decoders& form : both_forms) {
        // DC, ZRL, EOB: written by hand, since an encoder never emits a trailing ZRL.
        test::BlockEncoder e;
        e.put_bits(0b00, 2);          // DC category 0
        e.put_bits(0b11111111001, 11);  // ZRL (0xF0) in the Annex K AC table
        e.put_bits(0b1010, 4);        // EOB
        test::Bytes d = e.finish();
        d.insert(d.end(), 16, 0);
        set_up(d, 1, *form.kernels);
        std::memset(state.coefficients.block, 0x55, sizeof state.coefficients.block);
        form.full(tables, state.coefficients);
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block()[k], 0);  // the IDCT of zeros, not stale data
    }
}

TEST(BlockDecoders, RunsPastTheBlockEndStayInside) {
    for (const Decoders& form : both_forms) {
        // A coefficient at zigzag 63, then a run of 15 with a value would pass 63.
        std::array<int, 64> z{};
        z[60] = 3;
        test::BlockEncoder e;
        e.block(0, z);
        test::Bytes d = e.finish();
        d.insert(d.end(), 16, 0);
        set_up(d, 1, *form.kernels);
        form.full(tables, state.coefficients);
        std::int16_t expect[64] = {};
        expect[zigzag_order[60]] = 48;
        idct_block(expect);
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block()[k], expect[k]);
    }
}

TEST(BlockDecoders, LumaAndDcVariants) {
    for (const Decoders& form : both_forms) {
        std::array<int, 64> a{}, b{};
        a[0] = 10;
        a[5] = -7;
        b[0] = -20;
        b[1] = 4;
        test::BlockEncoder e;
        e.block(0, a);
        e.block(1, b);
        e.block(0, a);  // second MCU: DC difference 0
        e.block(1, b);
        test::Bytes d = e.finish();
        d.insert(d.end(), 16, 0);

        set_up(d, 2, *form.kernels);
        form.dc(tables, state.coefficients);
        EXPECT_EQ(block(0)[0], 10 * 16 / 8);
        EXPECT_EQ(block(1)[0], -20 * 16 / 8);
        form.dc(tables, state.coefficients);
        EXPECT_EQ(state.frame_components[0].dc_predictor, 10);
        EXPECT_EQ(state.frame_components[1].dc_predictor, -20);

        set_up(d, 2, *form.kernels);
        std::memset(state.coefficients.block[1], 0x55, sizeof state.coefficients.block[1]);
        form.luma(tables, state.coefficients);
        std::int16_t expect[64] = {160};
        expect[zigzag_order[5]] = -7 * 16;
        idct_block(expect);
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block(0)[k], expect[k]);
        EXPECT_EQ(block(1)[0], 0x5555);  // other slots untouched
        EXPECT_EQ(state.frame_components[1].dc_predictor, 0);
        form.luma(tables, state.coefficients);  // and the bits were read past exactly
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block(0)[k], expect[k]);
    }
}
