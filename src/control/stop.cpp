#include "control/stop.h"

#include "platform/console_key.h"

#include <cstdlib>

void end_run(ModelStore& s, int status) {
    std::fflush(s.out);
    if (s.end_process) s.end_process(status);
    std::exit(status);
}

void error_stop(ModelStore& s, bool wait) {
    std::fflush(s.out);
    if (wait) wait_for_key(s.in);
    end_run(s, 1);
}
