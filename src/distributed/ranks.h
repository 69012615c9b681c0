// The processes of a distributed run (MPI ranks) and what they do together. Every stage runs on
// all ranks and ends in an agreement: a failure on any rank is known to all of them, which then
// stop with the message of the lowest failing rank, instead of waiting for each other for ever.
#pragma once

#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

struct Ranks {
    MPI_Comm comm = MPI_COMM_WORLD;
    int rank = 0, size = 1;
    bool root() const { return rank == 0; }
};

Ranks world_ranks();

// Runs `stage` on this rank, then agrees with the others: when the stage threw Error (or
// ran out of memory) on any rank, every rank throws the Error of the lowest failing rank.
// The stage itself must not wait for other ranks.
void together(const Ranks& ranks, const std::function<void()>& stage);

// Collectives on plain values, every rank getting the result.
double max_over(const Ranks& ranks, double v);
long long max_over(const Ranks& ranks, long long v);
long long min_over(const Ranks& ranks, long long v);
long long sum_over(const Ranks& ranks, long long v);
bool any_of(const Ranks& ranks, bool v);
void sum_over(const Ranks& ranks, double* values, int count);
// The sum of v over the ranks below this one (0 on rank 0).
long long sum_below(const Ranks& ranks, long long v);
// The lowest rank where `here` is true, or -1.
int first_rank_with(const Ranks& ranks, bool here);
// A string from rank `from` to every rank.
std::string broadcast(const Ranks& ranks, const std::string& s, int from);
// The values of every rank, in rank order, on every rank.
std::vector<long long> gather_all(const Ranks& ranks, const std::vector<long long>& mine);
// Values of every rank, in rank order, on the root (empty elsewhere).
std::vector<double> gather_on_root(const Ranks& ranks, double v);
