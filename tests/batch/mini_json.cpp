#include "mini_json.h"

#include <cstdlib>
#include <stdexcept>

namespace {

struct Parser {
    const std::string& s;
    size_t i = 0;

    [[noreturn]] void error(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(i));
    }
    void space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    bool take(const char* word) {
        const std::string w(word);
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    }
    void expect(char c) {
        space();
        if (i >= s.size() || s[i] != c) error("unexpected character");
        ++i;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (static_cast<unsigned char>(c) < 0x20) error("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) error("unfinished escape");
            c = s[i++];
            switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (i + 4 > s.size()) error("short \\u escape");
                const unsigned long code = std::strtoul(s.substr(i, 4).c_str(), nullptr, 16);
                i += 4;
                if (code >= 0xd800 && code < 0xe000) error("\\u escape of a surrogate");
                // The character in UTF-8 (up to U+FFFF, all a \u escape can name alone).
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xc0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                } else {
                    out += static_cast<char>(0xe0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                    out += static_cast<char>(0x80 | (code & 0x3f));
                }
                break;
            }
            default:
                error("unknown escape");
            }
        }
        if (i >= s.size()) error("unfinished string");
        ++i;
        return out;
    }
    Json value() {
        space();
        if (i >= s.size()) error("missing value");
        Json v;
        const char c = s[i];
        if (c == '{') {
            v.kind = Json::OBJECT;
            ++i;
            space();
            if (i < s.size() && s[i] == '}') return ++i, v;
            for (;;) {
                std::string key = string();
                expect(':');
                v.fields.emplace_back(std::move(key), value());
                space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::ARRAY;
            ++i;
            space();
            if (i < s.size() && s[i] == ']') return ++i, v;
            for (;;) {
                v.items.push_back(value());
                space();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::STRING;
            v.text = string();
            return v;
        }
        if (take("true")) {
            v.kind = Json::BOOL;
            v.boolean = true;
            return v;
        }
        if (take("false")) {
            v.kind = Json::BOOL;
            return v;
        }
        if (take("null")) return v;
        const char* start = s.c_str() + i;
        char* end = nullptr;
        v.number = std::strtod(start, &end);
        if (end == start) error("not a value");
        v.kind = Json::NUMBER;
        i += static_cast<size_t>(end - start);
        return v;
    }
};

} // namespace

const Json& Json::operator[](const std::string& key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    throw std::out_of_range("no member " + key);
}

const Json& Json::operator[](size_t index) const {
    return items.at(index);
}

Json parse_json(const std::string& text) {
    Parser p{text};
    Json v = p.value();
    p.space();
    if (p.i != text.size()) p.error("text after the document");
    return v;
}
