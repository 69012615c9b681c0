// Fuzz targets: each takes one input of arbitrary bytes and checks what the program does with
// it. The libFuzzer entry points and the corpus replay test call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Called with a description when a target finds a fault. The default prints it and aborts, which
// is what the fuzzer needs; the replay test throws instead.
extern void (*fuzz_failure)(const char* what);

// A private folder for the files of the targets that read files by name, made once.
const std::string& fuzz_folder();
// The bytes as the file at `path`.
void fuzz_write(const std::string& path, std::string_view bytes);

// Reads the bytes as a matrix file with the number reader and holds every value and every
// stopping place against repeated fscanf("%lf") calls on the same bytes.
int fuzz_number_reader(const uint8_t* data, size_t size);

// The bytes are three parts separated by input_stage_separator: the console answers, the file
// "m" and the file "k", both in a private working folder. The answers are given to the input
// stage (a '/' in them becomes '_', so that every name stays inside that folder), and when the
// model is accepted, to the rest of the run. The run must either complete or stop through an
// error stop with status 1 whose message ends the transcript.
int fuzz_input_stage(const uint8_t* data, size_t size);

inline constexpr char input_stage_separator[] = "|||";

// Reads the bytes with quorvel-batch's format detection and the reader of the format found, on a
// stream (batch_targets.cpp). A refusal must name the file; an accepted file must hold together:
// entries inside the matrix, finite and not zero; dense text one number for each token, a
// square count, and the same numbers when read again with that count as the limit; coordinate
// text one index for each label it names; Rutherford-Boeing (through a temporary copy, as RBio
// reads files by name) a symmetric matrix's lower triangle.
int fuzz_batch_readers(const uint8_t* data, size_t size);

// Reads the bytes as an OP4 file (op4_targets.cpp): its listing, then each of its matrices by
// name. A refusal must name the file; an accepted file must be recognised as OP4 and hold
// together: every value inside its matrix, in column order, finite and not zero, as many as the
// listing counts; the matrices read as a mass or stiffness square and real.
int fuzz_op4_reader(const uint8_t* data, size_t size);

// The bytes are the CalculiX dof file JOB.dof and the matrix JOB.sti, separated by
// calculix_separator, written to a private folder: the dof map reader on the first, format
// detection and the CalculiX reader on the second. A refusal must name one of the files; an
// accepted map must find each equation's label again, an accepted matrix hold entries of its
// upper triangle, finite and not zero.
int fuzz_calculix_readers(const uint8_t* data, size_t size);

inline constexpr char calculix_separator[] = "|||";

// The bytes are a bulk data deck deck.bdf and a file inc.bdf it may include, separated by
// bulk_separator, written to a private folder (a '/' made '_', so that includes stay in it): the
// card reader on the deck, then the deck's grids, frames and scalar points. A refusal must name
// one of the files; each accepted card must hold together: a name of letters and digits, trimmed
// fields, lines in order, integer fields that read as the same reals; an accepted deck grids
// ascending at finite positions with orthonormal displacement axes, the same ids when only they
// are read, and a g-set in ascending order.
int fuzz_bulk_cards(const uint8_t* data, size_t size);

inline constexpr char bulk_separator[] = "|||";

// The bytes as a punch file job.pch in a private folder (a '/' made '_'): the listing of its DMIG
// matrices, each read by name as a mass or stiffness, and the file read as a dof map (its EXTRN
// cards). A refusal must name a file; an accepted matrix must hold together: labels of points
// from 1 with components 0 to 6, each once, as many as its size; entries inside it, finite and not
// zero; a symmetric matrix's elements once each; an accepted map's labels in ascending order.
int fuzz_dmig_reader(const uint8_t* data, size_t size);

// The bytes are a solver input deck job.inp and a file inc.inp it may include, separated by
// deck_separator, written to a private folder (a '/' made '_'): the reader of its elements and
// sets, then the groups of its sets as --groups takes them (alone, ELSET, NSET). A refusal must
// name one of the files; an accepted deck must hold together: element labels from 1 each once
// with nodes from 1, sets of labels from 1 ascending and each once under names not blank and
// not twice, the nodes ascending, sections naming element sets; its groups named, their ranges
// forward, their shared nodes ascending with a part of the elements around them, no node held
// whole twice.
int fuzz_deck_sets(const uint8_t* data, size_t size);

inline constexpr char deck_separator[] = "|||";
