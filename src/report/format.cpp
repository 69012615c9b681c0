// Doubles to text, character for character as printf's conversions write them.
#include "report/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value |v| rounded to four significant digits as digits * 10^(exp - 3), digits in
// [1000, 9999], when that can be decided for certain from one correctly rounded product or
// quotient by an exact power of ten: false near a rounding tie, or outside the range of exact
// powers, which the general conversion then settles.
bool four_digits(double a, int& digits, int& exp) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int binary = static_cast<int>(bits >> 52) - 1023;
    if (binary < -1022) return false; // subnormal
    // floor(log10(a)) is this or one more.
    int e = static_cast<int>(std::floor(binary * 0.30102999566398120));
    double q = 0.0;
    for (int tries = 0; tries < 3; ++tries) {
        const int k = 3 - e;
        if (k > 22 || k < -22) return false;
        // Both are the exact value a * 10^k rounded once: relative error at most 2^-53.
        q = k >= 0 ? a * powers[k] : a / powers[-k];
        if (q >= 10000.0) {
            ++e;
            continue;
        }
        if (std::fabs(q - 999.5) < 1e-8) return false;
        if (q < 999.5) {
            --e;
            continue;
        }
        break;
    }
    if (q < 999.5 || q >= 10000.0) return false;
    const double whole = std::floor(q);
    const double frac = q - whole; // exact
    // q is within 10000 * 2^-53 of the exact value: only a fraction this close to one half
    // leaves the rounding in doubt.
    if (std::fabs(frac - 0.5) < 1e-8) return false;
    int n = static_cast<int>(whole) + (frac > 0.5 ? 1 : 0);
    if (n == 10000) {
        n = 1000;
        ++e;
    }
    digits = n;
    exp = e;
    return true;
}

// "%.4g" of a finite non-zero magnitude from its four digits, without sign or padding.
char* general_form(char* p, int digits, int exp) {
    char d[4] = {static_cast<char>('0' + digits / 1000), static_cast<char>('0' + digits / 100 % 10),
                 static_cast<char>('0' + digits / 10 % 10), static_cast<char>('0' + digits % 10)};
    int last = 3; // last significant digit kept (trailing zeros go)
    while (last > 0 && d[last] == '0') --last;
    if (exp >= -4 && exp < 4) {
        if (exp >= 0) {
            for (int i = 0; i <= exp; ++i) *p++ = d[i];
            if (last > exp) {
                *p++ = '.';
                for (int i = exp + 1; i <= last; ++i) *p++ = d[i];
            }
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > exp; --i) *p++ = '0';
            for (int i = 0; i <= last; ++i) *p++ = d[i];
        }
        return p;
    }
    *p++ = d[0];
    if (last > 0) {
        *p++ = '.';
        for (int i = 1; i <= last; ++i) *p++ = d[i];
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    const int x = exp < 0 ? -exp : exp;
    if (x >= 100) *p++ = static_cast<char>('0' + x / 100);
    *p++ = static_cast<char>('0' + x / 10 % 10);
    *p++ = static_cast<char>('0' + x % 10);
    return p;
}

} // namespace

char* put_g4w10(char* out, double v) {
    char text[g4w10_max];
    char* p = text;
    const double a = std::fabs(v);
    int digits, exp;
    if (a != 0.0 && std::isfinite(a) && four_digits(a, digits, exp)) {
        if (std::signbit(v)) *p++ = '-';
        p = general_form(p, digits, exp);
    } else if (a == 0.0) {
        if (std::signbit(v)) *p++ = '-';
        *p++ = '0';
    } else {
        // Infinities, NaNs, subnormals, extreme exponents and near-ties: the exact general
        // conversion, which spells and rounds as printf does.
        p = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 4).ptr;
    }
    const long len = p - text;
    for (long pad = 10 - len; pad > 0; --pad) *out++ = ' ';
    std::memcpy(out, text, static_cast<size_t>(len));
    return out + len;
}
