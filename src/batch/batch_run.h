// A whole quorvel-batch computation short of writing the report: read the two files, reduce with
// the dense or the sparse engine, run the checks and derive the mass properties.
#pragma once

#include "batch/engines.h"
#include "batch/options.h"
#include "batch/report_writer.h"

// Fills the report; stage times on standard error with verbose. With --dumps, the dump folder is
// made and the dumps written to the files open_dump gives (each engine's own dumps and T.mtx).
// Throws BatchError.
void compute_report(const BatchOptions& o, BatchReport& report,
                    const DumpOpener& open_dump = nullptr);
