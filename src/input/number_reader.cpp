#include "input/number_reader.h"

#include <charconv>
#include <cstring>

namespace {

constexpr size_t chunk = 1 << 20;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads more of the file behind the unread text; false when nothing more came.
bool refill(NumberReader& r) {
    if (r.at_end) return false;
    if (r.pos > 0) {
        std::memmove(r.buf.data(), r.buf.data() + r.pos, r.len - r.pos);
        r.len -= r.pos;
        r.pos = 0;
    }
    if (r.buf.size() - r.len < chunk) r.buf.resize(r.len + chunk);
    size_t got = std::fread(r.buf.data() + r.len, 1, r.buf.size() - r.len, r.file);
    if (got == 0) {
        r.at_end = true;
        return false;
    }
    r.len += got;
    return true;
}

// The plain decimal shape [+-] digits [. digits] [e [+-] digits] with at least one mantissa
// digit, covering the whole of [p, end). Such a token means the same to from_chars, strtod and
// scanf; anything else goes to the C library.
bool plain_decimal(const char* p, const char* end) {
    if (p < end && (*p == '+' || *p == '-')) ++p;
    int digits = 0;
    while (p < end && is_digit(*p)) ++p, ++digits;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && is_digit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_digit(*p)) return false;
        while (p < end && is_digit(*p)) ++p;
    }
    return p == end;
}

} // namespace

void start_reading(NumberReader& r, FILE* file) {
    r.file = file;
    r.buf.assign(chunk, 0);
    r.pos = r.len = 0;
    r.at_end = false;
    r.stopped = false;
}

long long bytes_consumed(const NumberReader& r) {
    long long at = std::ftell(r.file);
    return at < 0 ? 0 : at - static_cast<long long>(r.len - r.pos);
}

bool next_number(NumberReader& r, double& v) {
    if (r.stopped) return false;
    // Leading white space, as "%lf" skips it.
    for (;;) {
        while (r.pos < r.len && is_space(r.buf[r.pos])) ++r.pos;
        if (r.pos < r.len) break;
        if (!refill(r)) {
            r.stopped = true;
            return false;
        }
    }
    // The token runs to the next white space or NUL (neither can be part of a number).
    size_t end = r.pos;
    for (;;) {
        while (end < r.len && !is_space(r.buf[end]) && r.buf[end] != '\0') ++end;
        if (end < r.len || r.at_end) break;
        size_t done = end - r.pos;
        // refill moves the unread text to the front even when no more bytes come
        const bool more = refill(r);
        end = r.pos + done;
        if (!more) break;
    }
    const char* first = r.buf.data() + r.pos;
    const char* last = r.buf.data() + end;
    if (plain_decimal(first, last)) {
        const char* digits = first + (*first == '+' || *first == '-');
        double x;
        auto [ptr, ec] = std::from_chars(digits, last, x);
        if (ec == std::errc() && ptr == last) {
            v = *first == '-' ? -x : x;
            r.pos = end;
            return true;
        }
    }
    // Everything else (hex, inf, nan, out of range, trailing letters) as the C library reads it.
    r.token.assign(first, last);
    int used = 0;
    if (std::sscanf(r.token.c_str(), "%lf%n", &v, &used) != 1) {
        r.stopped = true;
        return false;
    }
    r.pos += static_cast<size_t>(used);
    return true;
}
