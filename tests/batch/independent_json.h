// quorvel-batch's JSON report read with another reader than the library that writes it.
#pragma once

#include <map>
#include <string>
#include <vector>

// A JSON document as Python's json module reads it (json_leaves.py beside this file, run by
// python3), for the tests of the JSON report, so that the report is not only read back by the
// library that writes it. Values by path: "" the document, "/model/method", "/checks/0/key".
// A document that Python refuses (not UTF-8, NaN, a key given twice, malformed) fails the test;
// a missing path or a value of another kind throws std::out_of_range.
class IndependentJson {
  public:
    explicit IndependentJson(const std::string& text);
    bool read() const { return read_; } // Python read it
    bool has(const std::string& path) const { return values_.count(path) > 0; }
    std::string kind(const std::string& path) const; // object array number string true false null
    double number(const std::string& path) const;
    std::string string(const std::string& path) const;
    bool boolean(const std::string& path) const;
    bool is_null(const std::string& path) const { return kind(path) == "null"; }
    size_t size(const std::string& path) const;                   // of an array
    std::vector<std::string> keys(const std::string& path) const; // of an object, in order

  private:
    struct Value {
        std::string kind, text;
    };
    const Value& at(const std::string& path, const char* kind) const;
    std::map<std::string, Value> values_;
    bool read_ = false;
};

