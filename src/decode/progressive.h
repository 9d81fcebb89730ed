// Progressive scans (T.81, G.1.2): the quantized coefficients of the whole picture, kept until
// the last scan, then handed to the converters MCU by MCU as a sequential scan would give them.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/block_decoders.h"

struct DecoderState;

// The coefficients of every block of every frame component, in natural order, over the MCUs of
// an interleaved scan: each component's blocks across and down, whole MCUs of them.
struct CoefficientStore {
    struct FreeValues {
        void operator()(void* p) const;
    };
    struct Plane {
        long blocks_across = 0, blocks_down = 0;  // of whole MCUs
        long width_in_blocks = 0, height_in_blocks = 0;  // that hold the component's samples
        // 64 a block, rows of blocks; the DC value (position 0) is kept apart, in `dc`: the DC
        // scans then touch 2 bytes a block, not a cache line.
        std::unique_ptr<std::int16_t[], FreeValues> values;
        std::unique_ptr<std::int16_t[], FreeValues> dc;
        // For each block, which of its AC values (bit k: zigzag position k) are not zero: the
        // refinement scans read a bit for each of those alone.
        std::unique_ptr<std::uint64_t[], FreeValues> nonzero;
        long index(long bx, long by) const { return by * blocks_across + bx; }
    };
    Plane planes[4];
    std::int16_t natural_quant[4][64] = {};  // each component's table, in natural order, for the output
    long mcus_across = 0;  // MCUs in a row of the scan the store is handed out as
    long mcus_down = 0;    // and its rows
    int image_height = 0;  // of the frame the store was made for
    long next_mcu = 0;     // the MCU the decoders from the store give next
};

// Makes the store for the frame just read, zeroed; false where memory runs out.
bool make_coefficient_store(DecoderState& state);

// The scan's spectral selection and successive approximation (T.81, B.2.3).
struct Progression {
    int ss, se, ah, al;
};

// Told, as a scan goes on, how many rows of MCUs of the store (as handed out) it has finished:
// no later block of the scan lies in them.
class ScanProgress {
public:
    virtual void rows_done(long rows) = 0;

protected:
    ~ScanProgress() = default;
};

// Decodes the scan whose header was just read into the store, telling `progress` where given. A
// fault in its data ends the run as in a sequential scan.
void decode_progressive_scan(DecoderState& state, const Progression& p, ScanProgress* progress = nullptr);

// The tables the decoders from the store read: the quantization tables and the blocks of the
// MCU of an interleaved scan of the frame (one block, for one component), with the kernels'
// inverse DCT.
ScanTables store_tables_of(DecoderState& state, bool interleaved, const Kernels& kernels);
// MCU decoders that take the next MCU from the store: every block dequantized and transformed,
// slot 0 alone, or each block's DC alone, as the sequential decoders give them.
void store_mcu_full(const ScanTables& t, CoefficientBuffer& mcu);
void store_mcu_luma(const ScanTables& t, CoefficientBuffer& mcu);
void store_mcu_dc(const ScanTables& t, CoefficientBuffer& mcu);
// The same for MCU m of the store, whatever was handed out before: for rows converted in any order.
enum class StoreMcu { full, luma, dc };
void mcu_from_store(const ScanTables& t, long m, StoreMcu kind, CoefficientBuffer& mcu);
