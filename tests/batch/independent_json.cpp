#include "independent_json.h"

#include "support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return out;
}

} // namespace

IndependentJson::IndependentJson(const std::string& text) {
    TempDir dir;
    write_file(dir / "document.json", text);
    const RunResult r = run_program(
        "/bin/sh", dir.path,
        "exec '" QUORVEL_PYTHON3 "' '" QUORVEL_JSON_LEAVES "' document.json\n");
    if (r.status != 0) {
        ADD_FAILURE() << "Python's json module refuses the document: " << r.err << "\n" << text;
        return;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) {
            ADD_FAILURE() << "json_leaves.py wrote " << line;
            return;
        }
        values_[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    }
    read_ = true;
}

const IndependentJson::Value& IndependentJson::at(const std::string& path, const char* kind) const {
    const auto it = values_.find(path);
    if (it == values_.end()) throw std::out_of_range("the JSON has no " + path);
    if (kind && it->second.kind != kind)
        throw std::out_of_range("the JSON's " + path + " is " + it->second.kind + ", not " + kind);
    return it->second;
}

std::string IndependentJson::kind(const std::string& path) const {
    return at(path, nullptr).kind;
}

double IndependentJson::number(const std::string& path) const {
    // float.hex() form, which strtod reads exactly.
    return std::strtod(at(path, "number").text.c_str(), nullptr);
}

std::string IndependentJson::string(const std::string& path) const {
    return from_hex(at(path, "string").text);
}

bool IndependentJson::boolean(const std::string& path) const {
    const std::string& k = at(path, nullptr).kind;
    if (k != "true" && k != "false")
        throw std::out_of_range("the JSON's " + path + " is " + k + ", not a boolean");
    return k == "true";
}

size_t IndependentJson::size(const std::string& path) const {
    return std::stoul(at(path, "array").text);
}

std::vector<std::string> IndependentJson::keys(const std::string& path) const {
    std::vector<std::string> out;
    const std::string& list = at(path, "object").text;
    for (size_t start = 0; start < list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        out.push_back(from_hex(list.substr(start, comma - start)));
        start = comma + 1;
    }
    return out;
}

