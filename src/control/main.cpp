// quorvel: rigid-body mass properties of a free-free model from its mass and stiffness matrices.
#include "control/run.h"
#include "control/stop.h"
#include "model/store.h"
#include "platform/console_key.h"

// The banner goes to s.out, the store's console stream, before any input is asked for.
int main() {
    ModelStore s;
    std::fputs("\n\n", s.out);
    std::fputs(" quorvel  ver 1.3  March 24, 2010 \n", s.out);
    std::fputs(" This program calculates the mass properties for a dynamic system \n", s.out);
    std::fputs(" from its unconstrained mass and stiffness matrices. \n\n", s.out);
    std::fputs(" The model must have 6 dof per node. \n\n", s.out);
    std::fprintf(s.out, "\n The maximum matrix size is: (%ld x %ld) \n", static_cast<long>(nmn),
                 static_cast<long>(nmn));

    // Each stage ends the process through the error stop when it fails, so the lines after it run
    // only once both have succeeded.
    run_input(s);
    reduce_and_report(s);
    std::fputs("\n\n Calculation complete. \n Press any key to exit.", s.out);
    std::fflush(s.out);
    wait_for_key(s.in);
    // end_run still turns a lost console output into status 1.
    end_run(s, 0);
}
