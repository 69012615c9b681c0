// What the tests of quorvel-mpi share: the two programs run under a deadline (quorvel-mpi by
// `mpirun -q` with OpenMPI's run-as-root variables), whether the FE solver is there, and the
// comparisons of their results and messages.
#pragma once

#include "batch_fixtures.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

// Runs a command line through the shell in `dir`.
inline RunResult shell(const TempDir& dir, const std::string& command) {
    return run_program("/bin/sh", dir.path, "exec " + command + "\n");
}

// Each run has a deadline, some forty times what it takes under the sanitizers: a run that hangs
// fails its test with the stacks of its processes rather than stopping the suite.
inline std::string bounded(const std::string& command) {
    return std::string("'") + BOUNDED_RUN + "' 120 " + command;
}

// As the usage line has it: with -q, mpirun adds no banner of its own after a status other than 0.
inline std::string mpi(int ranks, const std::string& args) {
    return bounded(std::string("env ") + MPI_ENVIRONMENT + " " + MPIEXEC + " -q -np " +
                   std::to_string(ranks) + " '" + QUORVEL_MPI_EXE + "' " + args);
}

inline std::string batch(const std::string& args) {
    return bounded(std::string("'") + QUORVEL_BATCH_EXE + "' " + args);
}

// Whether the FE solver (ccx) is installed: the tests that need it are skipped without it.
inline bool have_solver() {
    return std::system("command -v ccx >/dev/null 2>&1") == 0;
}

// The largest difference of two rigid-body mass matrices, each term relative to the square root
// of the product of its two diagonal terms in the first.
inline double difference(const nlohmann::json& a, const nlohmann::json& b) {
    double d = 0.0;
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j) {
            const double scale =
                std::sqrt(std::fabs(a[i][i].get<double>() * a[j][j].get<double>()));
            d = std::fmax(d, std::fabs(a[i][j].get<double>() - b[i][j].get<double>()) / scale);
        }
    return d;
}

// The message of a refused run, without the program's name.
inline std::string message(const RunResult& r, const std::string& program) {
    const std::string first = r.err.substr(0, r.err.find('\n'));
    return first.rfind(program + ": ", 0) == 0 ? first.substr(program.size() + 2) : first;
}

