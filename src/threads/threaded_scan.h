// A scan decoded on several threads, with exactly the bytes, console and status of the one-thread
// loop. The words used here and in the files beside this one:
//
//   chunk          a stretch of the scan's entropy-coded data with the stuffing (and restart
//                  markers) taken out, decoded by one worker (chunk.h)
//   guessed decoding  a chunk decoded from a state guessed at its first bit: the first block of
//                  an MCU, predictors 0. Codes resynchronise, so after a few it decodes what one
//                  decoder reading the whole scan would
//   break          where a guessed decoding met a block it could not decode and guessed again a
//                  byte further on
//   meeting        a chunk decoded on past its end, from its true state there, until it stands
//                  where the next chunk's guessed decoding recorded a block at the same bit and
//                  the same place in the MCU: from there the next chunk's records are true.
//                  Where they do not meet, the next chunk is decoded again from the true state
//                  the meeting ended in
//   overlap        the next chunk's first bytes, which a chunk holds for its meeting
//   commit         to turn a chunk's records into verified spans, in chunk order (committer.h)
//   verified span  consecutive blocks of the scan known to be what one decoder would decode
//   row task       rows of MCUs whose blocks are verified, given to a worker to convert
//                  (row_converter.h)
//   take-up        the scan handed to the one-thread decoder at the start of a row, from the
//                  state reading one MCU at a time has there (take_up.h): wherever anything is
//                  irregular, and at the scan's end
//
// The parts: the scan reader (scan_reader.h) reads ahead and cuts chunks on the calling thread;
// workers decode chunks (chunk_decoding.h) and convert rows (row_converter.h); the committer
// (committer.h) verifies, on the calling thread, which also hands out the row tasks; the
// ordered writer (ordered_writer.h) writes the rows in order on a thread of its own.
#pragma once

#include "pixels/row_planes.h"

struct DecoderState;

// Whether this scan can go on threads: several threads, a regular layout (slot k is frame
// component k, steps of one MCU), rows enough, restart intervals of a few rows at most, and no
// bits buffered nor predictors counted yet. Whether it gains is the caller's choice.
bool scan_suits_threads(DecoderState& state, const ScanPlan& plan);

// Decodes and writes the whole scan. False, with nothing read, when the threads or their memory
// cannot be had; a fault or a failed write ends the run as on one thread. Where the scan is taken
// up on one thread, it goes on into `planes` with the writer thread where `writer_pays`, and
// writes its rows itself otherwise.
bool decode_scan_on_threads(DecoderState& state, bool interleaved, RowDecoder& rows, const Planes& planes, bool writer_pays);
