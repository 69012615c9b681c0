// How library code reports a failure: thrown as an Error of a kind, with the whole message. Each
// front-end maps the kinds to its own way of ending (exit status, exception) in one place.
#pragma once

#include <string>

enum class ErrorKind {
    request, // what was asked does not make sense (an option, an argument, their combination)
    input,   // a file or an array cannot be read as what it should be
    model,   // the model cannot give the answer (K22 singular, a support that cannot hold it)
    engine,  // the solver failed for reasons of its own
    memory,  // the model does not fit in the memory there is
    output,  // an output cannot be written
};

struct Error {
    ErrorKind kind;
    std::string message; // one or more lines, without a program's name
};

[[noreturn]] inline void fail(ErrorKind kind, const std::string& message) {
    throw Error{kind, message};
}

// Bad input: the most common failure.
[[noreturn]] inline void fail(const std::string& message) {
    throw Error{ErrorKind::input, message};
}
