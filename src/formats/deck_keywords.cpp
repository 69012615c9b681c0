// Keyword lines of a solver input deck: the name, the parameters, one parameter's value.
#include "formats/deck_keywords.h"

#include "formats/text_fields.h"

namespace matrix_text {

void keyword(std::string_view line, std::string& name, std::vector<std::string>& parameters) {
    line.remove_prefix(1); // the '*'
    std::vector<std::string_view> pieces;
    split_commas(line, pieces);
    name = lower(pieces[0]);
    parameters.clear();
    for (size_t k = 1; k < pieces.size(); ++k) {
        std::string p;
        for (const char ch : lower(pieces[k]))
            if (!is_blank(ch)) p += ch;
        if (!p.empty()) parameters.push_back(p);
    }
}

std::optional<std::string> parameter_value(std::string_view line, std::string_view key) {
    size_t comma = line.find(',');
    while (comma != std::string_view::npos) {
        size_t end = comma + 1;
        for (bool quoted = false; end < line.size() && (quoted || line[end] != ','); ++end)
            if (line[end] == '"') quoted = !quoted;
        const std::string_view p = trim(line.substr(comma + 1, end - comma - 1));
        const size_t eq = p.find('=');
        if (eq != std::string_view::npos && lower(trim(p.substr(0, eq))) == key) {
            std::string_view v = trim(p.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        comma = end < line.size() ? end : std::string_view::npos;
    }
    return std::nullopt;
}

} // namespace matrix_text
