/*
 * Turns frame and scan header segments into the component lists of the decoder state and tells the
 * caller which kind of scan follows. For a sequential frame one call runs through the frame
 * fields, the tables up to the next marker and the scan header, whose checks need those tables. A
 * progressive frame stops at its SOS marker, and its scan headers go through a reader of their own
 * that also returns the progression. Each header is copied out of the shared segment buffer before
 * another segment overwrites it. The checks rely on fail not returning.
 */
#include "jpeg/frame_header.h"

#include "decode/progressive.h"

#include "jpeg/input_buffer.h"
#include "jpeg/markers.h"
#include "platform/console.h"

FrameNext read_frame_header(DecoderState& state, FrameKind kind) {
    unsigned n = read_strict_body(state, Msg::sof_too_long);
    // Six bytes cover precision, height, width and component count; the component entries are
    // checked separately once their count is known.
    if (n < 6) state.console->fail(Msg::sof_too_short, {n});
    const std::uint8_t* b = state.segment_buffer;

    // Any precision but 8 ends the run; the frame kind only decides which message is given.
    if (b[0] != 8) {
        if (kind == FrameKind::baseline) state.console->fail(Msg::bad_precision, {b[0]});
        state.console->fail(Msg::no_12bit);
    }
    // The cast makes sizes above 32767 negative, so the single test for <= 0 refuses them along
    // with zero: 0x8000 becomes -32768.
    state.image_height = static_cast<std::int16_t>(word_at(b + 1));
    state.image_width = static_cast<std::int16_t>(word_at(b + 3));
    if (state.image_height <= 0 || state.image_width <= 0)
        state.console->fail(Msg::bad_size, {state.image_width, state.image_height});

    int nf = b[5];
    state.component_count = nf;
    // Must precede the loop, which writes one entry of frame_components per component.
    if (nf > 4) state.console->fail(Msg::too_many_components, {nf});
    // Each component takes three bytes, so three components need a body of at least 15.
    if (n < 6u + 3u * nf) state.console->fail(Msg::sof_too_short, {n});

    int hmax = 0, vmax = 0;
    for (int i = 0; i < nf; ++i) {
        ComponentSpec& c = state.frame_components[i];
        c.component_id = b[6 + 3 * i];
        // The high half of the byte is the horizontal factor and the low half the vertical one:
        // 0x21 gives 2 and 1.
        c.h_factor = b[7 + 3 * i] >> 4;
        c.v_factor = b[7 + 3 * i] & 15;
        c.quant_table = b[8 + 3 * i];
        if (c.h_factor < 1 || c.h_factor > 4) state.console->fail(Msg::bad_h_factor, {c.h_factor});
        if (c.v_factor < 1 || c.v_factor > 4) state.console->fail(Msg::bad_v_factor, {c.v_factor});
        // Only the range is checked here, because the table itself may still arrive before the
        // scan. The scan header readers index quant_tables with this value and rely on it being at
        // most 3.
        if (c.quant_table > 3) state.console->fail(Msg::bad_quant_id, {c.quant_table});
        if (c.h_factor > hmax) hmax = c.h_factor;
        if (c.v_factor > vmax) vmax = c.v_factor;
    }
    state.Hmax = hmax;
    state.Vmax = vmax;

    if (state.info_level >= 2) {
        state.console->say(kind == FrameKind::baseline ? Msg::sof0_line : kind == FrameKind::progressive ? Msg::sof2_line : Msg::sof1_line);
        state.console->say(Msg::frame_size_long, {state.image_width, state.image_height});
        state.console->say(Msg::component_count_line, {nf});
    } else {
        state.console->say(Msg::picture_size, {state.image_width, state.image_height});
    }
    if (state.info_level >= 3) {
        for (int i = 0; i < nf; ++i) {
            const ComponentSpec& c = state.frame_components[i];
            state.console->say(Msg::frame_component_line, {c.component_id, c.quant_table, c.h_factor, c.v_factor});
        }
        state.console->say(Msg::max_sampling, {hmax, vmax});
    }
    if (kind == FrameKind::progressive && state.info_level >= 2) state.console->say(Msg::progressive_frame);

    // While this flag is set, read_dnl_segment refuses a line count of 0 or above 32767, since the
    // height has yet to be used. It covers just the segments that next_marker handles between
    // frame and scan.
    state.reading_frame_tables = true;
    int c = next_marker(state);
    state.reading_frame_tables = false;
    // On 0xDA (SOS) the input stands right before the scan header's length field. The progressive
    // case leaves it there for the caller, while the sequential case reads the header now.
    if (c == 0xDA) return kind == FrameKind::progressive ? FrameNext::progressive_scan : read_scan_header(state);
    if (c == 0xD9) {
        state.console->say(Msg::no_sos);
        return FrameNext::end_of_image;
    }
    state.console->fail(Msg::unexpected_marker, {c});
}

namespace {

// The -i3 lines of a scan header's components.
void report_scan_components(DecoderState& state) {
    if (state.info_level < 3) return;
    state.console->say(Msg::scan_count, {state.scan_count});
    for (int j = 0; j < state.scan_count; ++j) {
        const ScanComponent& s = state.scan_components[j];
        state.console->say(Msg::scan_component_line, {s.component_id, s.dc_table, s.ac_table});
    }
}

}  // namespace

// Where identifiers repeat, the later component cannot be reached: with 1, 1, 2 a search for 1
// gives position 0.
int find_component(DecoderState& state, int identifier) {
    for (int i = 0; i < state.component_count; ++i)
        if (state.frame_components[i].component_id == identifier) return i;
    return -1;
}

// Expects the frame header and the tables to be in state already, and links each scan component to
// its frame component through frame_index.
FrameNext read_scan_header(DecoderState& state) {
    unsigned n = read_strict_body(state, Msg::sos_too_long);
    if (n < 1) state.console->fail(Msg::sos_too_short, {n});
    const std::uint8_t* b = state.segment_buffer;
    int ns = b[0];
    if (ns > 4) state.console->fail(Msg::too_many_scan_components, {ns});
    // Covers the count and two bytes per component, 7 for three components; the bytes after that
    // list are not examined here.
    if (n < 1u + 2u * ns) state.console->fail(Msg::sos_too_short, {n});
    state.scan_count = ns;

    for (int j = 0; j < ns; ++j) {
        ScanComponent& s = state.scan_components[j];
        s.component_id = b[1 + 2 * j];
        s.dc_table = b[2 + 2 * j] >> 4;
        // The range test stands first so that dc_tables is never indexed beyond 1; the AC test
        // below works the same way.
        if (s.dc_table > 1 || !state.dc_tables[s.dc_table].defined)
            state.console->fail(Msg::undefined_dc_table, {s.dc_table});
        s.ac_table = b[2 + 2 * j] & 15;
        if (s.ac_table > 1 || !state.ac_tables[s.ac_table].defined)
            state.console->fail(Msg::undefined_ac_table, {s.ac_table});
        s.frame_index = find_component(state, s.component_id);
        if (s.frame_index < 0) state.console->fail(Msg::undefined_component, {s.component_id});
        int q = state.frame_components[s.frame_index].quant_table;
        if (!state.quant_tables[q].defined) state.console->fail(Msg::undefined_quant_table, {q});
    }

    if (state.info_level >= 2) state.console->say(Msg::sos_line);
    report_scan_components(state);
    // The counts decide: 3 of 3 components is interleaved, while 1 of 1 is not, although it also
    // covers the whole frame.
    if (ns == state.component_count && state.component_count > 1) {
        if (state.info_level >= 3) state.console->say(Msg::interleave);
        return FrameNext::interleaved_scan;
    }
    if (state.info_level >= 3) state.console->say(Msg::non_interleave);
    return FrameNext::single_component_scan;
}

// Called once the SOS marker has been consumed. It checks the progression before it looks at the
// components, because the progression decides which Huffman table each of them needs.
Progression read_progressive_scan_header(DecoderState& state) {
    unsigned n = read_strict_body(state, Msg::sos_too_long);
    if (n < 1) state.console->fail(Msg::sos_too_short, {n});
    const std::uint8_t* b = state.segment_buffer;
    const int ns = b[0];
    if (ns > 4) state.console->fail(Msg::too_many_scan_components, {ns});
    // One count byte, two bytes per component and three progression bytes: 10 for three
    // components.
    if (n < 4u + 2u * ns) state.console->fail(Msg::sos_too_short, {n});
    state.scan_count = ns;
    // The last byte holds two values: 0x21 gives ah = 2 and al = 1, a refinement that lowers the
    // bit position by one.
    const Progression p{b[1 + 2 * ns], b[2 + 2 * ns], b[3 + 2 * ns] >> 4, b[3 + 2 * ns] & 15};
    // T.81, G.1.1.1.1: a DC scan (of one component or several) or an AC band of one component;
    // a refinement takes one bit more.
    const bool dc = p.ss == 0;
    // With one component, ss = 1, se = 5, ah = 0, al = 2 passes. ss = 0 with se = 5 fails, because
    // a DC scan may not carry AC coefficients.
    if (ns < 1 || (dc && p.se != 0) || (!dc && (p.se < p.ss || p.se > 63 || ns != 1)) || p.al > 13 ||
        (p.ah != 0 && p.al != p.ah - 1))
        state.console->fail(Msg::bad_progression, {p.ss, p.se, p.ah, p.al});
    for (int j = 0; j < ns; ++j) {
        ScanComponent& s = state.scan_components[j];
        s.component_id = b[1 + 2 * j];
        s.dc_table = b[2 + 2 * j] >> 4;
        s.ac_table = b[2 + 2 * j] & 15;
        s.frame_index = find_component(state, s.component_id);
        if (s.frame_index < 0) state.console->fail(Msg::undefined_component, {s.component_id});
        // A scan reads the table of its kind alone; a DC refinement reads none.
        if (dc && p.ah == 0 && (s.dc_table > 1 || !state.dc_tables[s.dc_table].defined))
            state.console->fail(Msg::undefined_dc_table, {s.dc_table});
        // No test of ah here: an AC refinement still reads Huffman codes, so it needs its table
        // too.
        if (!dc && (s.ac_table > 1 || !state.ac_tables[s.ac_table].defined))
            state.console->fail(Msg::undefined_ac_table, {s.ac_table});
        const int q = state.frame_components[s.frame_index].quant_table;
        if (!state.quant_tables[q].defined) state.console->fail(Msg::undefined_quant_table, {q});
    }
    if (state.info_level >= 2) state.console->say(Msg::progressive_sos_line);
    report_scan_components(state);
    if (state.info_level >= 3) {
        state.console->say(Msg::progression_line, {p.ss, p.se, p.ah, p.al});
        state.console->say(ns > 1 ? Msg::interleave : Msg::non_interleave);
    }
    return p;
}
