// The command line of quorvel-batch.
#pragma once

#include "analysis/request.h"

enum OptionsOutcome { OPTIONS_RUN, OPTIONS_HELP, OPTIONS_VERSION };

// Parses argv; throws Error of kind request on a bad command line.
OptionsOutcome parse_options(int argc, char** argv, RunRequest& o);

extern const char* const batch_usage; // the short usage lines
extern const char* const batch_help;  // everything --help prints after them
