// Whether a scan's rows go to the workers, to a writer thread beside the calling thread, or stay
// on one thread: a choice made from a few facts about the picture and the run, measured where
// threads gain.
#pragma once

struct ScanFacts {
    int threads;             // the run's: 1 keeps everything on one thread
    bool every_path;         // a test has set the chunk size: small pictures take every path too
    int mode;                // the image's output mode: 0, 1, 2, 5, 6 or 8
    long long width, height; // of the picture
    int row_lines;           // picture lines a row of MCUs gives (the plan's vertical step)
    long mcu_rows, mcus_a_row;
    long long file_bytes;    // the JPEG file's size, or -1 where it is not known (a pipe)
    bool layout_suits;       // a layout and restart intervals the workers can take
    bool whole_rows;         // each row of MCUs writes its whole area (the steps are the MCU's)
    // The rows come from a progressive frame's store, with no data of their own to decode, while
    // the calling thread decodes the frame's last scan: the file's size says nothing of them.
    bool from_store = false;
};

struct ThreadChoice {
    bool workers;  // the workers decode and convert the rows
    bool writer;   // else, a writer thread writes what the calling thread decodes
};

ThreadChoice choose_threads(const ScanFacts& f);
