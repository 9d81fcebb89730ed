// Entropy decoding of a stretch of a scan on a worker thread: from bytes with the stuffing and
// the restart markers taken out, into compact block records, never printing, never failing.
// Whatever would take the one-thread decoder off its plain path (a code that matches nothing,
// bits needed past the data) stops the stretch instead, so that decoder can take it up itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/block_decoders.h"

// What a worker decodes: every block in full, the first component only (the others read past),
// or the DC of every block.
enum class ChunkMode { full, luma, dc };

// One decoded block. Its DC is the component's predictor after the block, counted from the
// predictor the decoding started with; its AC values, dequantized, lie in the chunk's
// coefficient list as natural index << 16 | value.
struct BlockRecord {
    std::uint32_t bit;    // where the block starts, in bits from the start of the chunk's bytes
    std::uint32_t first;  // its first AC value in the coefficient list
    std::int16_t dc;
    std::uint8_t count;   // its AC values
    std::uint8_t flags;   // position in the MCU (low 6 bits); flat: an end of block straight after DC
};
constexpr std::uint8_t block_flat = 0x40;
constexpr std::uint8_t block_position_mask = 0x3F;

struct ChunkOutput {
    std::vector<BlockRecord> blocks;
    // Not zeroed, so that only the pages used become resident: the first coefficient_count are
    // in use, of coefficient_room.
    std::unique_ptr<std::uint32_t[]> coefficients;
    std::size_t coefficient_count = 0;
    std::size_t coefficient_room = 0;

    // Room for what `bits` of data hold in a photograph, so that little moves while decoding;
    // denser data makes more room as it goes (a block takes two bits or more, a value as many,
    // so a chunk's data bounds what it can need). Reserved memory is address space that a
    // process under a limit feels, touched or not.
    // At most `max_blocks` are to come.
    void make_room(std::uint64_t bits, std::uint64_t max_blocks = ~std::uint64_t{0});
    // Room for at least `values` coefficient values, doubling.
    void grow_coefficients(std::size_t values);
    void clear() {
        blocks.clear();
        coefficient_count = 0;
    }
};

// Where a decoding stands at the start of a block.
struct ChunkCursor {
    std::uint64_t bit;       // in the chunk's bytes
    int position;            // the block's position in the MCU
    std::int16_t predictor[3];
};

// Bytes past the data that a buffer must hold, zeroed, for the decoder to read blindly.
constexpr int chunk_guard_bytes = 512;

// Decodes blocks while the cursor stands before `stop_bit`; false when a block could not be
// decoded on the plain path or would end past `limit_bit`: then the cursor stands where that
// block starts and the block is not recorded. At most `max_blocks` are decoded (true on reaching it).
bool decode_chunk_blocks(const ScanTables& t, ChunkMode mode, const std::uint8_t* data, std::uint64_t stop_bit, std::uint64_t limit_bit,
                         ChunkCursor& c, ChunkOutput& out, std::uint64_t max_blocks = ~std::uint64_t{0});
