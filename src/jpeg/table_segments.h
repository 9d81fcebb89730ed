// DHT and DQT segments into the record's tables (T.81, B.2.4.1 and B.2.4.2), checked, with
// their report lines. Huffman tables are built for decoding when a scan first uses them.
#pragma once

struct DecoderState;

void read_dht_segment(DecoderState& state);
void read_dqt_segment(DecoderState& state);
