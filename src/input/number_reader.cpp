// Numbers read as repeated fscanf("%lf") calls would read them, only faster.
#include "input/number_reader.h"

#include "model/at_once.h"

#include <cerrno>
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
    errno = 0;
    size_t got = std::fread(r.buf.data() + r.len, 1, r.buf.size() - r.len, r.file);
    if (got == 0) {
        // A failed read ends the text as the end of the file does; the error is kept for the
        // caller, who must not take what was read for the whole file.
        if (std::ferror(r.file)) r.error = errno ? errno : EIO;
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

// The number of the token [first, last) by the fast path, when it is a plain decimal.
bool fast_number(const char* first, const char* last, double& v) {
    if (!plain_decimal(first, last)) return false;
    const char* digits = first + (*first == '+' || *first == '-');
    double x;
    auto [ptr, ec] = std::from_chars(digits, last, x);
    if (ec != std::errc() || ptr != last) return false;
    v = *first == '-' ? -x : x;
    return true;
}

// What reading a stretch of text found.
struct Span {
    size_t count;     // numbers read
    const char* stop; // where reading stopped
    bool failed;      // at a token that is not a number
};

// Reads at most `limit` numbers from [p, end), text that ends at white space or at the end of
// the file (so that no token is cut), token by token as next_number does.
Span parse_span(const char* p, const char* end, double* out, size_t limit, std::string& token) {
    size_t n = 0;
    while (n < limit) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) break;
        const char* last = p;
        while (last < end && !is_space(*last) && *last != '\0') ++last;
        if (fast_number(p, last, out[n])) {
            ++n;
            p = last;
            continue;
        }
        token.assign(p, last);
        int used = 0;
        if (std::sscanf(token.c_str(), "%lf%n", &out[n], &used) != 1) return {n, p, true};
        ++n;
        p += used;
    }
    return {n, p, false};
}

constexpr size_t block = 8 << 20;       // bytes of text parsed per round
constexpr size_t two_threads = 1 << 18; // less text than this is parsed on one thread

} // namespace

void start_reading(NumberReader& r, FILE* file) {
    r.file = file;
    r.buf.assign(chunk, 0);
    r.pos = r.len = 0;
    r.at_end = false;
    r.stopped = false;
    r.error = 0;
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
    if (fast_number(first, last, v)) {
        r.pos = end;
        return true;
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

size_t read_numbers(NumberReader& r, double* out, size_t max) {
    if (r.buf.size() < block) r.buf.resize(block);
    size_t got = 0;
    while (got < max && !r.stopped) {
        if (!r.at_end && r.len - r.pos < block / 2) refill(r);
        // The text up to the last white space: no token is cut there.
        size_t end = r.len;
        if (!r.at_end)
            while (end > r.pos && !is_space(r.buf[end - 1])) --end;
        if (end == r.pos) {
            // One token longer than the buffer, or nothing left: one at a time.
            if (!next_number(r, out[got])) break;
            ++got;
            continue;
        }
        const char* base = r.buf.data();
        const size_t room = max - got;
        if (end - r.pos < two_threads) {
            const Span a = parse_span(base + r.pos, base + end, out + got, room, r.token);
            got += a.count;
            r.pos = static_cast<size_t>(a.stop - base);
            if (a.failed) r.stopped = true;
        } else {
            // Two halves split at white space, the second on another thread.
            size_t mid = r.pos + (end - r.pos) / 2;
            while (mid < end && !is_space(base[mid])) ++mid;
            r.half.resize((end - mid) / 2 + 1);
            std::string token;
            Span a{}, b{};
            at_once([&] { a = parse_span(base + r.pos, base + mid, out + got, room, r.token); },
                    [&] {
                        b = parse_span(base + mid, base + end, r.half.data(), r.half.size(), token);
                    });
            got += a.count;
            r.pos = static_cast<size_t>(a.stop - base);
            if (a.failed) {
                r.stopped = true;
                break;
            }
            if (a.count == room) break;
            if (b.count < max - got) {
                std::memcpy(out + got, r.half.data(), b.count * sizeof(double));
                got += b.count;
                r.pos = static_cast<size_t>(b.stop - base);
                if (b.failed) r.stopped = true;
            } else {
                // The last number wanted lies in the second half: read it again up to there,
                // so that reading stops where one number at a time would.
                const Span c = parse_span(base + mid, base + end, out + got, max - got, r.token);
                got += c.count;
                r.pos = static_cast<size_t>(c.stop - base);
            }
        }
        if (!r.stopped && got < max && r.at_end && r.pos == r.len) r.stopped = true;
    }
    return got;
}
