// The ranks of a run, their agreement on failures and the sums and gathers over them.
#include "distributed/ranks.h"

#include "model/error.h"

#include <climits>
#include <new>

Ranks world_ranks() {
    Ranks r;
    MPI_Comm_rank(r.comm, &r.rank);
    MPI_Comm_size(r.comm, &r.size);
    return r;
}

// Only Error and std::bad_alloc are caught here; the error's default kind and message are replaced
// by whichever failure the agreement picks.
void together(const Ranks& ranks, const std::function<void()>& stage) {
    bool failed_here = false;
    Error error{ErrorKind::input, ""};
    try {
        stage();
    } catch (const Error& e) {
        error = e;
        failed_here = true;
    } catch (const std::bad_alloc&) {
        error = {ErrorKind::memory, "not enough memory for this model (on rank " +
                                        std::to_string(ranks.rank) + " of " +
                                        std::to_string(ranks.size) + ")"};
        failed_here = true;
    }
    // Every rank reaches this collective, failed or not, so the ranks stay matched; -1 means no
    // rank failed.
    const int failed = first_rank_with(ranks, failed_here);
    if (failed < 0) return;
    int kind = static_cast<int>(error.kind);
    // Kind and message both come from the lowest failing rank, e.g. when ranks 1 and 3 fail, every
    // rank throws rank 1's error.
    MPI_Bcast(&kind, 1, MPI_INT, failed, ranks.comm);
    throw Error{static_cast<ErrorKind>(kind), broadcast(ranks, error.message, failed)};
}

double max_over(const Ranks& ranks, double v) {
    double out = v;
    MPI_Allreduce(&v, &out, 1, MPI_DOUBLE, MPI_MAX, ranks.comm);
    return out;
}

long long max_over(const Ranks& ranks, long long v) {
    long long out = v;
    MPI_Allreduce(&v, &out, 1, MPI_LONG_LONG, MPI_MAX, ranks.comm);
    return out;
}

long long min_over(const Ranks& ranks, long long v) {
    long long out = v;
    MPI_Allreduce(&v, &out, 1, MPI_LONG_LONG, MPI_MIN, ranks.comm);
    return out;
}

long long sum_over(const Ranks& ranks, long long v) {
    long long out = v;
    MPI_Allreduce(&v, &out, 1, MPI_LONG_LONG, MPI_SUM, ranks.comm);
    return out;
}

bool any_of(const Ranks& ranks, bool v) {
    // Any true value makes the maximum 1.
    return max_over(ranks, static_cast<long long>(v)) != 0;
}

void sum_over(const Ranks& ranks, double* values, int count) {
    // MPI_IN_PLACE replaces values with the sums on every rank.
    MPI_Allreduce(MPI_IN_PLACE, values, count, MPI_DOUBLE, MPI_SUM, ranks.comm);
}

long long sum_below(const Ranks& ranks, long long v) {
    long long out = 0;
    MPI_Exscan(&v, &out, 1, MPI_LONG_LONG, MPI_SUM, ranks.comm);
    // MPI_Exscan leaves rank 0's result undefined, hence the explicit 0; values 4, 5, 6 give 0, 4,
    // 9.
    return ranks.rank == 0 ? 0 : out;
}

int first_rank_with(const Ranks& ranks, bool here) {
    // LLONG_MAX stands for "not here", so the minimum is the lowest rank that has `here` true.
    const long long first = min_over(ranks, here ? ranks.rank : LLONG_MAX);
    return first == LLONG_MAX ? -1 : static_cast<int>(first);
}

std::string broadcast(const Ranks& ranks, const std::string& s, int from) {
    long long length = static_cast<long long>(s.size());
    MPI_Bcast(&length, 1, MPI_LONG_LONG, from, ranks.comm);
    // Receivers size their buffer from the broadcast length before the characters are sent.
    std::string out = ranks.rank == from ? s : std::string(static_cast<size_t>(length), '\0');
    MPI_Bcast(out.data(), static_cast<int>(length), MPI_CHAR, from, ranks.comm);
    return out;
}

std::vector<double> gather_on_root(const Ranks& ranks, double v) {
    // Only the root allocates, since MPI_Gather writes only the root's buffer.
    std::vector<double> all(ranks.root() ? static_cast<size_t>(ranks.size) : 0);
    MPI_Gather(&v, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, 0, ranks.comm);
    return all;
}

std::vector<long long> gather_all(const Ranks& ranks, const std::vector<long long>& mine) {
    const int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<size_t>(ranks.size)),
        at(static_cast<size_t>(ranks.size), 0);
    MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, ranks.comm);
    // Offsets are running sums of the counts: counts 2, 0, 3 give offsets 0, 2, 2 and a total of
    // 5.
    for (size_t k = 1; k < counts.size(); ++k) at[k] = at[k - 1] + counts[k - 1];
    std::vector<long long> all(static_cast<size_t>(at.back() + counts.back()));
    MPI_Allgatherv(mine.data(), count, MPI_LONG_LONG, all.data(), counts.data(), at.data(),
                   MPI_LONG_LONG, ranks.comm);
    return all;
}
