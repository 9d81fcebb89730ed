#include "run/run.h"

#include <memory>
#include <new>

#include "output/palette_files.h"
#include "platform/console.h"
#include "run/command_line.h"
#include "run/image_loop.h"
#include "run/kernel_sets.h"
#include "state/decoder_state.h"

namespace {

int convert(DecoderState& state, const std::vector<std::string>& arguments) {
    try {
        set_up_run(state, arguments);
        image_loop(state);
        if (!close_files(state)) state.console->fail(Msg::write_failed);
    } catch (const ExitRequest& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        // Every thread of the scan has stopped by now; the rows written stay.
        return state.console->report_out_of_memory();
    }
    return 0;
}

}  // namespace

int run_tembro(const std::vector<std::string>& arguments, const RunSettings& settings) {
    Console console(settings.console);
    int status;
    try {
        Record state = new_record(console);
        state->kernels = settings.kernels != nullptr ? settings.kernels : &fastest_kernels();
        state->threads = settings.threads;  // 0: chosen as the first scan starts
        state->chunk_bytes = settings.chunk_bytes;
        state->write_palette = write_palette_file;
        status = convert(*state, arguments);  // the files a fault left open close with the record
        if (settings.report != nullptr) *settings.report = state->thread_report;
    } catch (const std::bad_alloc&) {
        status = console.report_out_of_memory();  // not even the record could be made
    }
    console.flush();
    // The files are whole, but the report is not.
    if (status == 0 && console.failed()) status = message_status(Msg::write_failed);
    return status;
}
