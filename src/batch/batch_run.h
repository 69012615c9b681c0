// A whole quorvel-batch computation short of writing the report: read the two files, reduce with
// the dense or the sparse engine, run the checks and derive the mass properties.
#pragma once

#include "batch/options.h"
#include "batch/report_writer.h"

// Fills the report; writes the dumps when asked; stage times on standard error with verbose.
// Throws BatchError.
void compute_report(const BatchOptions& o, BatchReport& report);
