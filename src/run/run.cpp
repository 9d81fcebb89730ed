#include "run/run.h"

#include <new>

#include "platform/console.h"
#include "run/command_line.h"
#include "run/image_loop.h"
#include "run/kernel_sets.h"
#include "state/decoder_state.h"

int run_tembro(const std::vector<std::string>& arguments, const Kernels* kernels, int threads, int chunk_bytes) {
    clear_state();
    state.kernels = kernels != nullptr ? kernels : &fastest_kernels();
    state.threads = threads;  // 0: chosen as the first scan starts
    state.chunk_bytes = chunk_bytes;
    console_start();
    int status = 0;
    try {
        set_up_run(arguments);
        image_loop();
        if (!close_files()) fail(Msg::write_failed);
    } catch (const ExitRequest& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        // Every thread of the scan has stopped by now; the rows written stay.
        status = report_out_of_memory();
    }
    close_files();
    console_flush();
    // The files are whole, but the report is not.
    if (status == 0 && console_failed()) status = message_status(Msg::write_failed);
    return status;
}
