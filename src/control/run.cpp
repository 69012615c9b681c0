// The interactive program's stages in order, each ending the run through the error stop.
#include "control/run.h"

#include "control/stop.h"
#include "input/input_stop.h"
#include "input/readers.h"
#include "platform/progress.h"
#include "reduction/condense.h"
#include "report/dumps.h"
#include "report/report.h"

#include <cstring>
#include <new>

namespace {

// Runs one part of the run; whatever stops it ends the process here, with its message.
template <class Part> void or_stop(ModelStore& s, Part part) {
    // Only InputStop, WriteFailed and std::bad_alloc are caught, and each handler ends the process
    // through error_stop, so or_stop returns only when the part has finished.
    try {
        part();
    } catch (const InputStop& stop) {
        // The input stop decides whether to wait for a key; write failures and memory shortfalls
        // never wait.
        error_stop(s, stop.wait_for_key);
    } catch (const WriteFailed& failed) {
        std::fprintf(s.out, "\n\n Error: the file %s could not be written: %s \n",
                     failed.name.c_str(), std::strerror(failed.error));
        error_stop(s, false);
    } catch (const std::bad_alloc&) {
        std::fputs("\n\n Error: not enough memory for this model. \n", s.out);
        error_stop(s, false);
    }
}

// CondenseMatrix::CC leaves the switch and takes the final return, which also serves any value
// that no case names.
FileRole dump_role(CondenseMatrix which) {
    switch (which) {
    case CondenseMatrix::K22:
        return DUMP_K22;
    case CondenseMatrix::K21:
        return DUMP_K21;
    case CondenseMatrix::K22inv:
        return DUMP_INV;
    case CondenseMatrix::CC:
        break;
    }
    return DUMP_CC;
}

// The console texts of the stages, the progress of the inverse and the dumps.
CondenseWatch console_watch(ModelStore& s) {
    CondenseWatch w;
    // Both callbacks hold s by reference, so the watch must not be used after the store is gone.
    w.stage = [&s](CondenseStage stage) {
        switch (stage) {
        case CondenseStage::reordered:
            std::fputs("\n\n Pivot \n", s.out);
            break;
        case CondenseStage::partition:
            std::fputs("\n partition \n", s.out);
            break;
        case CondenseStage::transformation:
            std::fputs("\n transformation matrix \n", s.out);
            break;
        // Inverting opens a progress display that inverse_progress updates and the inverted stage
        // closes.
        case CondenseStage::inverting:
            progress_begin("inverting K22");
            break;
        case CondenseStage::inverted:
            progress_end();
            break;
        }
    };
    w.matrix = [&s](CondenseMatrix which, const MatrixBlock& b) {
        const FileRole role = dump_role(which);
        // The inverse is dumped with a tab after each value; the other blocks use the plain
        // format.
        write_dump(s.pFile[role], s.filename[role], b.values, b.rows, b.per_row, b.stride,
                   b.columns, which == CondenseMatrix::K22inv ? " %10.4g \t" : " %10.4g");
    };
    w.inverse_progress = progress_show;
    return w;
}

void reduce(ModelStore& s) {
    const CondenseOutcome outcome = condense(s, console_watch(s));
    switch (outcome.status) {
    case CondenseStatus::done:
        break;
    case CondenseStatus::zero_diagonal: {
        // The message shows the failing index both as reported and offset by s.d2.
        const long i = outcome.index, d2 = s.d2;
        std::fprintf(s.out, "\n i=%ld  d2=%ld  i+d2=%ld   j+d2=%ld \n", i, d2, i + d2, i + d2);
        std::fputs("\n Ref -1: error zero on diagonal  \n", s.out);
        // error_stop does not return, so neither failure case falls into the next or reaches the
        // report.
        error_stop(s, false);
    }
    case CondenseStatus::singular:
        std::fprintf(s.out, "\n Ref 2: Error:  zero in diagonal.  i=%ld\n",
                     static_cast<long>(outcome.index));
        error_stop(s, false);
    }
    // Only a completed condensation reaches the report.
    output(s);
    // Everything the dumps hold must have reached the disk before the run says it is complete.
    for (int role = DUMP_K22; role <= DUMP_CC; ++role)
        close_output(s.pFile[role], s.filename[role]);
}

} // namespace

void run_input(ModelStore& s) {
    // The lambda runs input with the store taken by reference, inside or_stop's handlers.
    or_stop(s, [&] { input(s); });
}

void reduce_and_report(ModelStore& s) {
    or_stop(s, [&] { reduce(s); });
}
