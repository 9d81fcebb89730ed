// Builds JPEG streams segment by segment, with a small baseline entropy encoder, so tests can
// make exactly the bytes a case needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<std::uint8_t>;

struct HuffmanSpec {
    std::array<std::uint8_t, 16> counts;
    std::vector<std::uint8_t> symbols;
};
// The example tables of T.81, Annex K.3.
HuffmanSpec annex_k_luma_dc();
HuffmanSpec annex_k_luma_ac();

struct FrameComponent {
    int id, h, v, tq;
};

class JpegBuilder {
public:
    JpegBuilder& raw(const Bytes& b);
    JpegBuilder& marker(int code);
    // A marker segment: the code, a length field (body + 2 unless given) and the body.
    JpegBuilder& segment(int code, const Bytes& body, int length_field = -1);
    JpegBuilder& soi() { return marker(0xD8); }
    JpegBuilder& eoi() { return marker(0xD9); }
    JpegBuilder& dqt(int id, int value = 1);  // an 8-bit table of one value
    JpegBuilder& dht(int class_id, const HuffmanSpec& def);
    JpegBuilder& standard_tables();  // DQT 0 of ones, Annex K luminance DC 0 and AC 0
    JpegBuilder& sof(int code, int width, int height, const std::vector<FrameComponent>& comps, int precision = 8);
    JpegBuilder& sos(const std::vector<std::array<int, 2>>& ids_and_tables);  // {id, Td<<4|Ta}
    JpegBuilder& dri(int interval);
    JpegBuilder& com(const std::string& text);
    Bytes bytes() const { return out_; }
    std::string str() const { return std::string(out_.begin(), out_.end()); }

private:
    Bytes out_;
};

// Entropy-codes blocks with the Annex K luminance tables (T.81, F.1.2).
class BlockEncoder {
public:
    // Quantized coefficients in zigzag order; the DC is absolute, its difference is coded.
    void block(int component, const std::array<int, 64>& zigzag);
    // A block's parts for the first scans of a progressive frame (no successive approximation):
    // its DC difference alone, or its AC values 1 to 63 alone, coded as a sequential block codes them.
    void dc_only(int component, int dc);
    void ac_only(const std::array<int, 64>& zigzag);
    void flat_block(int component, int dc) {
        std::array<int, 64> z{};
        z[0] = dc;
        block(component, z);
    }
    void restart(int n);  // pads to a byte, writes RSTn, resets the predictors
    Bytes finish();       // pads the last byte with ones

    void put_bits(unsigned value, int count);

private:
    void put_symbol(bool ac, int symbol);
    void flush_byte();
    Bytes out_;
    unsigned acc_ = 0;
    int acc_bits_ = 0;
    int predictor_[4] = {0, 0, 0, 0};
};

// DC coefficient that makes a flat block of the given level with a quantization value of 1.
inline int dc_for_level(int level) { return 8 * (level - 128); }

// A complete picture of flat blocks: level(component, block x, block y) gives each block's level.
// Components as in the frame, one interleaved scan (or the single component), table 0 for all.
template <typename LevelOf>
Bytes flat_picture(int width, int height, const std::vector<FrameComponent>& comps, LevelOf level_of,
                   int restart_interval = 0) {
    JpegBuilder j;
    j.soi().standard_tables();
    if (restart_interval) j.dri(restart_interval);
    j.sof(0xC0, width, height, comps);
    std::vector<std::array<int, 2>> scan;
    for (auto& c : comps) scan.push_back({c.id, 0x00});
    j.sos(scan);
    int hmax = 1, vmax = 1;
    for (auto& c : comps) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    BlockEncoder e;
    bool single = comps.size() == 1;
    int mcu_w = single ? 8 : 8 * hmax, mcu_h = single ? 8 : 8 * vmax;
    int mcus_x = (width + mcu_w - 1) / mcu_w, mcus_y = (height + mcu_h - 1) / mcu_h;
    int count = 0, rst = 0;
    for (int my = 0; my < mcus_y; ++my)
        for (int mx = 0; mx < mcus_x; ++mx) {
            if (restart_interval && count > 0 && count % restart_interval == 0) e.restart(rst++ & 7);
            ++count;
            for (std::size_t k = 0; k < comps.size(); ++k) {
                int h = single ? 1 : comps[k].h, v = single ? 1 : comps[k].v;
                for (int by = 0; by < v; ++by)
                    for (int bx = 0; bx < h; ++bx)
                        e.flat_block(static_cast<int>(k), dc_for_level(level_of(static_cast<int>(k), mx * h + bx, my * v + by)));
            }
        }
    Bytes data = e.finish();
    j.raw(data).eoi();
    return j.bytes();
}

}  // namespace test
