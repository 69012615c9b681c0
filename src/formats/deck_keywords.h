// The keyword lines of a solver input deck ("*NAME, KEY=VALUE, FLAG"), shared by the readers of
// its node blocks and of its elements and sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace matrix_text {

// "*NAME, A=B, ..." split into the lower-case name and the parameters as "key=value" in lower
// case without blanks.
void keyword(std::string_view line, std::string& name, std::vector<std::string>& parameters);

// The value of the parameter `key` (lower case) of a keyword line, its case kept, trimmed and its
// double quotes taken off (a quoted value may hold commas and blanks); nullopt when the line has
// no such parameter.
std::optional<std::string> parameter_value(std::string_view line, std::string_view key);

// The INPUT= parameter of a keyword line; "" when there is none.
inline std::string input_parameter(std::string_view line) {
    return parameter_value(line, "input").value_or("");
}

} // namespace matrix_text
