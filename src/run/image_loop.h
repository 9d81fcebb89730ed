#pragma once

struct DecoderState;

// Decodes the first image of the JPEG file, or every image of it in multi-image mode.
void image_loop(DecoderState& state);
