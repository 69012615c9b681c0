// A small JSON reader for the tests: enough to read quorvel-batch's report back.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Json {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;                          // ARRAY
    std::vector<std::pair<std::string, Json>> fields; // OBJECT, in order

    // Member or element; throws std::out_of_range when absent.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
};

// Parses a whole JSON document; throws std::runtime_error on anything malformed.
Json parse_json(const std::string& text);
