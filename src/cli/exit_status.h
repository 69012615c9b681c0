// The exit statuses of quorvel-batch and quorvel-mpi, and the one rule from a library error's
// kind to a status.
#pragma once

#include "model/error.h"

enum BatchStatus {
    STATUS_COMPUTED = 0,    // computed, every model check passed
    STATUS_FAILED = 1,      // bad input or failed computation: no results
    STATUS_USAGE = 2,       // bad command line
    STATUS_CHECK_FAILED = 3 // computed and written, but a model check failed
};

// A request that makes no sense is a usage error; every other failure leaves no results.
inline int exit_status(ErrorKind kind) {
    return kind == ErrorKind::request ? STATUS_USAGE : STATUS_FAILED;
}
