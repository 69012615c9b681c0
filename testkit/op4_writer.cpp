// Writes OP4 files for the reader's round trips: Fortran sequential records (a 4-byte length
// before and after each) or Fortran formatted lines.
#include "op4_writer.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A run of consecutive rows of one column.
struct Run {
    long long col, row;
    std::vector<double> values;
};

// The runs of each column, in order; dense records without splitting join a column's runs with
// the zeros between them.
std::vector<std::vector<Run>> records_of(const Op4TestMatrix& m, const Op4Encoding& e) {
    std::vector<std::vector<Run>> records;
    for (size_t k = 0; k < m.entries.size();) {
        const long long col = m.entries[k].col;
        std::vector<Run> runs;
        for (; k < m.entries.size() && m.entries[k].col == col; ++k) {
            const Op4Entry& t = m.entries[k];
            if (!runs.empty() && runs.back().row + long(runs.back().values.size()) == t.row)
                runs.back().values.push_back(t.value);
            else
                runs.push_back({col, t.row, {t.value}});
        }
        if (e.layout == Op4Layout::dense && !e.split_columns) {
            Run joined{col, runs.front().row, {}};
            for (const Run& r : runs) {
                joined.values.resize(size_t(r.row - joined.row), 0.0);
                joined.values.insert(joined.values.end(), r.values.begin(), r.values.end());
            }
            runs = {joined};
        }
        if (e.split_columns)
            for (const Run& r : runs) records.push_back({r});
        else if (e.layout == Op4Layout::dense)
            for (const Run& r : runs) records.push_back({r});
        else
            records.push_back(runs);
    }
    return records;
}

class Binary {
  public:
    explicit Binary(const Op4Encoding& e) : e_(e) {}

    void integer(long long v) { put(static_cast<uint64_t>(v), e_.word); }
    void number(double v, int type) {
        if (e_.word == 4 && type == 1)
            put(std::bit_cast<uint32_t>(static_cast<float>(v)), 4);
        else
            put(std::bit_cast<uint64_t>(v), 8);
    }
    void chars(const std::string& name) {
        std::string padded = name;
        padded.resize(8, ' ');
        if (e_.word == 8) padded = padded.substr(0, 4) + "    " + padded.substr(4, 4) + "    ";
        record_ += padded;
    }
    void end_record() {
        std::string marker;
        const uint64_t length = record_.size();
        for (int k = 0; k < 4; ++k)
            marker += static_cast<char>(length >> (8 * (e_.big_endian ? 3 - k : k)));
        out_ += marker + record_ + marker;
        record_.clear();
    }
    const std::string& bytes() const { return out_; }

  private:
    void put(uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            record_ += static_cast<char>(v >> (8 * (e_.big_endian ? bytes - 1 - k : k)));
    }
    Op4Encoding e_;
    std::string record_, out_;
};

std::string binary_file(const std::vector<Op4TestMatrix>& matrices, const Op4Encoding& e) {
    Binary b(e);
    for (const Op4TestMatrix& m : matrices) {
        const bool big = e.layout == Op4Layout::bigmat;
        // Words of one number.
        const long long per_number = e.word == 8 || m.type == 1 ? 1 : 2;
        for (long long v : {m.cols, big ? -m.rows : m.rows, (long long)m.form, (long long)m.type})
            b.integer(v);
        b.chars(m.name);
        b.end_record();
        for (const std::vector<Run>& runs : records_of(m, e)) {
            long long nw = 0;
            for (const Run& r : runs)
                nw += (e.layout == Op4Layout::dense ? 0
                       : big                        ? 2
                                                    : 1) +
                      per_number * (long long)r.values.size();
            b.integer(runs.front().col);
            b.integer(e.layout == Op4Layout::dense ? runs.front().row : 0);
            b.integer(nw);
            for (const Run& r : runs) {
                const long long length = per_number * (long long)r.values.size();
                if (e.layout == Op4Layout::bigmat) {
                    b.integer(length + 1);
                    b.integer(r.row);
                } else if (e.layout == Op4Layout::nonbigmat) {
                    b.integer(r.row + 65536 * (length + 1));
                }
                for (double v : r.values) b.number(v, m.type);
            }
            b.end_record();
        }
        b.integer(m.cols + 1);
        b.integer(1);
        b.integer(per_number);
        b.number(1.0, m.type);
        b.end_record();
    }
    return b.bytes();
}

std::string line(const char* format, long long a, long long b = 0, long long c = 0,
                 long long d = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Three numbers a line, 23 characters each: a minus sign fills a field, touching its neighbour.
std::string numbers(const std::vector<double>& values) {
    std::string out;
    for (size_t k = 0; k < values.size(); ++k) {
        char field[32];
        std::snprintf(field, sizeof field, "%23.16E", values[k]);
        out += field;
        if (k % 3 == 2 || k + 1 == values.size()) out += "\n";
    }
    return out;
}

std::string text_file(const std::vector<Op4TestMatrix>& matrices, const Op4Encoding& e) {
    std::string out;
    for (const Op4TestMatrix& m : matrices) {
        const bool big = e.layout == Op4Layout::bigmat;
        const long long rows = big ? -m.rows : m.rows;
        std::string name = m.name;
        name.resize(8, ' ');
        if (m.cols > 99999999 || rows > 99999999 || rows < -9999999)
            out += line("%16lld%16lld%8lld%8lld", m.cols, rows, m.form, m.type) + name +
                   "1P,3E23.16|I16\n";
        else
            out +=
                line("%8lld%8lld%8lld%8lld", m.cols, rows, m.form, m.type) + name + "1P,3E23.16\n";
        // Sparse counts are 4-byte words: two for a double precision number.
        const long long per_number = m.type == 2 ? 2 : 1;
        for (const std::vector<Run>& runs : records_of(m, e)) {
            if (e.layout == Op4Layout::dense) {
                const Run& r = runs.front();
                out += line("%8lld%8lld%8lld\n", r.col, r.row, (long long)r.values.size());
                out += numbers(r.values);
                continue;
            }
            long long nw = 0;
            for (const Run& r : runs) nw += (big ? 2 : 1) + per_number * (long long)r.values.size();
            out += line("%8lld%8lld%8lld\n", runs.front().col, 0, nw);
            for (const Run& r : runs) {
                const long long length = per_number * (long long)r.values.size();
                out += big ? line("%8lld%8lld\n", length + 1, r.row)
                           : line("%12lld\n", r.row + 65536 * (length + 1));
                out += numbers(r.values);
            }
        }
        out += line("%8lld%8lld%8lld\n", m.cols + 1, 1, 1) + numbers({1.0});
    }
    return out;
}

} // namespace

std::string op4_file(const std::vector<Op4TestMatrix>& matrices, const Op4Encoding& encoding) {
    return encoding.text ? text_file(matrices, encoding) : binary_file(matrices, encoding);
}

std::string op4_encoding_name(const Op4Encoding& e) {
    std::string name = e.text ? "text"
                              : std::string("binary ") + (e.big_endian ? "BE " : "LE ") +
                                    std::to_string(e.word) + "-byte words";
    name += e.layout == Op4Layout::dense       ? ", dense"
            : e.layout == Op4Layout::nonbigmat ? ", nonbigmat"
                                               : ", bigmat";
    if (e.split_columns) name += ", split";
    return name;
}
