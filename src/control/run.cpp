#include "control/run.h"

#include "reduction/stages.h"
#include "report/dumps.h"
#include "report/report.h"

void reduce_and_report(ModelStore& s) {
    pivot(s);
    std::fputs("\n partition \n", s.out);
    partition(s);
    std::fputs("\n transformation matrix \n", s.out);
    transformation_matrix(s);
    mass_projection(s);
    output(s);

    // Everything the dumps hold must have reached the disk before the run says it is complete.
    for (int role = DUMP_K22; role <= DUMP_CC; ++role) close_output(s, static_cast<FileRole>(role));
}
