// The OP4 reader's fuzz target: the listing of a file and the reading of each of its matrices,
// on a stream over the bytes. Refusal (Error) is the expected way out for most inputs; what the
// reader accepts must hold together.
#include "fuzz/targets.h"

#include "formats/matrix_input.h"
#include "formats/op4.h"
#include "model/error.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

namespace {

const std::string name = "fuzz.op4";

void fault(const std::string& what) {
    fuzz_failure(what.c_str());
}

void check_refusal(const Error& e) {
    if (e.kind != ErrorKind::input)
        fault("refused as kind " + std::to_string(static_cast<int>(e.kind)));
    if (!e.message.starts_with(name)) fault("refusal without the file's name: " + e.message);
}

// Each matrix with a name, read by name: values inside it, by column, as many as listed.
void check_matrices(FILE* file, const Op4Listing& listing) {
    std::map<std::string, long long> seen;
    for (const Op4Matrix& m : listing.matrices) {
        if (m.rows < 1 || m.cols < 1 || m.type < 1 || m.type > 4 || m.nonzeros < 0)
            fault("a listed matrix out of range: " + m.name);
        if (m.name.empty()) continue;
        // Names are told apart without case.
        std::string key = m.name;
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const Op4Choice choice{m.name, ++seen[key]};
        long long count = 0, last_col = 0, last_row = 0;
        try {
            const Op4Values read =
                read_op4_values(file, name, choice, [&](long long r, long long c, double v) {
                    if (r < 1 || r > m.rows || c < 1 || c > m.cols)
                        fault("a value outside its matrix: " + std::to_string(r) + ", " +
                              std::to_string(c));
                    if (c < last_col || (c == last_col && r <= last_row))
                        fault("values out of column order");
                    if (!std::isfinite(v) || v == 0.0) fault("a value zero or not finite");
                    last_col = c;
                    last_row = r;
                    ++count;
                });
            if (read.listing.matrices.size() != listing.matrices.size())
                fault("another listing the second time");
            if (read.position != m.position) fault("the name chose another matrix: " + m.name);
            if (m.type <= 2 && count != m.nonzeros)
                fault("values given " + std::to_string(count) + " for " +
                      std::to_string(m.nonzeros) + " listed");
        } catch (const Error& e) {
            fault("a listed file refused when a matrix is read: " + e.message);
        }
        try {
            const MatrixEntries entries = read_op4_matrix(file, name, choice, 1.0);
            if (m.type > 2 || m.rows != m.cols) fault("a complex or rectangular matrix accepted");
            for (const Triplet& t : entries.entries)
                if (t.row < 0 || t.col < 0 || t.row >= entries.n || t.col >= entries.n)
                    fault("an entry outside the matrix");
        } catch (const Error& e) {
            check_refusal(e);
        }
    }
}

} // namespace

int fuzz_op4_reader(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) bytes.push_back('\0'); // fmemopen takes no empty buffer
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file) {
        fault("fmemopen failed");
        return 0;
    }
    try {
        const Op4Listing listing = list_op4(file, name);
        if (detect_format(file, name) != MatrixFormat::op4)
            fault("an OP4 file accepted that is not recognised as one");
        check_matrices(file, listing);
    } catch (const Error& e) {
        check_refusal(e);
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    std::fclose(file);
    return 0;
}
