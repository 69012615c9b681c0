// The error stop: the message, the wait for a key, the exit status.
#include "control/stop.h"

#include "platform/console_key.h"

#include <cstdio>
#include <cstdlib>

void end_run(ModelStore& s, int status) {
    // A run whose console output was lost (a full disk, a closed terminal) has not shown its
    // results, so it has not succeeded; the note goes where it can still be seen.
    if (std::fflush(s.out) != 0 || std::ferror(s.out)) {
        std::fputs("\n Error: the console output could not be written. \n", stderr);
        status = 1;
    }
    if (s.end_process) s.end_process(status);
    std::exit(status);
}

void error_stop(ModelStore& s, bool wait) {
    std::fflush(s.out);
    if (wait) wait_for_key(s.in);
    end_run(s, 1);
}
