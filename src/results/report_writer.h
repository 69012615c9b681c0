// The report of quorvel-batch, as text and as JSON with the same content.
#pragma once

#include "analysis/result.h"

#include <cstdio>
#include <string>
#include <vector>

void write_text_report(FILE* f, const BatchReport& r);
void write_json_report(FILE* f, const BatchReport& r);
// The JSON report as write_json_report writes it.
std::string json_report_text(const BatchReport& r);

// The report's notes and failed checks, a line each, as the programs tell them on stderr:
// "PROGRAM: note: ..." and "PROGRAM: warning: TITLE: FIGURE is above the limit LIMIT".
void write_notes_and_warnings(FILE* f, const char* program, const BatchReport& r);

// The string with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD:
// a file name need not be UTF-8, the JSON report must be.
std::string valid_utf8(const std::string& s);
