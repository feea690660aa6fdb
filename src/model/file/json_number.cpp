// Numbers of the model file: the JSON number grammar, matched exactly, and
// the nearest float to each (integers directly, fractions and exponents by
// way of the nearest double).

#include <charconv>
#include <cmath>
#include <limits>

#include "model/file/json.hpp"


namespace {

struct NumberToken {
    const char* begin;
    const char* end;
    bool integer = true;     // no fraction, no exponent
    bool negative = false;
    uint64_t mantissa = 0;   // the first 19 significant digits
    int kept_digits = 0;     // how many significant digits `mantissa` holds
    bool truncated = false;  // more significant digits followed
    long exponent = 0;       // value = mantissa * 10^exponent, up to the truncated digits
};

// Matches the JSON number grammar at r.p,
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, and gathers its digits on the way.
NumberToken scan_number(Reader& r) {
    NumberToken t{r.p, r.p};
    const char* p = r.p;
    auto need_digit = [&] {
        if (p == r.end || !is_digit(*p)) fail_at(r, p == r.end ? p : t.begin, "invalid number");
    };
    // A significant digit: kept while 19 fit in the mantissa, afterwards only
    // counted (an integer digit scales the value, a fraction digit does not).
    auto take = [&](char c, long scale_if_dropped) {
        if (t.kept_digits < 19) {
            t.mantissa = t.mantissa * 10 + unsigned(c - '0');
            ++t.kept_digits;
        } else {
            t.truncated = true;
            t.exponent += scale_if_dropped;
        }
    };
    if (p < r.end && *p == '-') {
        t.negative = true;
        ++p;
    }
    need_digit();
    if (*p == '0') {
        ++p;
        if (p < r.end && is_digit(*p)) fail_at(r, t.begin, "invalid number: leading zero");
    } else {
        for (; p < r.end && is_digit(*p); ++p) take(*p, 1);
    }
    if (p < r.end && *p == '.') {
        ++p;
        need_digit();
        if (t.kept_digits == 0)  // zeros right after "0." only move the point
            for (; p < r.end && *p == '0'; ++p) --t.exponent;
        const int kept_before = t.kept_digits;
        for (; p < r.end && is_digit(*p); ++p) take(*p, 0);
        t.exponent -= t.kept_digits - kept_before;
        t.integer = false;
    }
    if (p < r.end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponent_negative = false;
        if (p < r.end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
        need_digit();
        long exponent = 0;
        for (; p < r.end && is_digit(*p); ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 1000000000L);
        t.exponent += exponent_negative ? -exponent : exponent;
        t.integer = false;
    }
    t.end = r.p = p;
    return t;
}

// Nearest float to a double, with IEEE round-to-nearest at the top of the range
// (a plain conversion of a value beyond the float range is undefined).
float nearest_float(double d) {
    // Not FLT_MAX: zig's <cfloat> for macOS can arrive without it.
    constexpr float float_max = std::numeric_limits<float>::max();
    const double overflow = double(float_max) + 0x1p103;  // halfway to 2^128
    if (std::fabs(d) >= overflow) return d < 0 ? -INFINITY : INFINITY;
    if (std::fabs(d) > double(float_max)) return d < 0 ? -float_max : float_max;
    return float(d);
}

// Integers go straight to the nearest float; a fraction or an exponent goes by
// way of the nearest double. Only beyond the double range is a number refused.
// Short tokens take exact arithmetic (one correctly rounded conversion or
// operation, so the same result as from_chars); the rest go to from_chars.
float token_to_float(const Reader& r, const NumberToken& t) {
    static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (t.mantissa == 0) return t.negative ? -0.0f : 0.0f;
    if (!t.truncated) {
        if (t.integer && t.mantissa < (uint64_t(1) << 63)) {
            float f = float(int64_t(t.mantissa));
            return t.negative ? -f : f;
        }
        if (!t.integer && t.mantissa <= (uint64_t(1) << 53) && t.exponent >= -22 &&
            t.exponent <= 22) {
            double d = double(t.mantissa);
            d = t.exponent < 0 ? d / powers_of_ten[-t.exponent] : d * powers_of_ten[t.exponent];
            return nearest_float(t.negative ? -d : d);
        }
    }
    if (t.integer) {
        float f;
        if (std::from_chars(t.begin, t.end, f).ec == std::errc()) return f;
    }
    double d;
    if (std::from_chars(t.begin, t.end, d).ec == std::errc()) return nearest_float(d);
    // Out of the double range: tiny numbers become zero, huge ones are refused.
    if (t.exponent + t.kept_digits - 1 < 0) return t.negative ? -0.0f : 0.0f;
    fail_at(r, t.begin, "number out of range");
}

}  // namespace

// Any JSON number; null stands for NaN or an infinity, which the writer
// cannot spell otherwise.
float read_float(Reader& r) {
    char c = peek(r, "a value");
    if (c == 'n' && has_literal(r, "null")) {
        r.p += 4;
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (c != '-' && !is_digit(c)) fail_type(r, "a number");
    return token_to_float(r, scan_number(r));
}

uint64_t read_unsigned(Reader& r, const char* expected) {
    char c = peek(r, "a value");
    if (c != '-' && !is_digit(c)) fail_type(r, expected);
    NumberToken t = scan_number(r);
    std::string_view text(t.begin, size_t(t.end - t.begin));
    if (!t.integer || t.negative)
        fail_at(r, t.begin, "invalid value: " + excerpt(text) + ", expected " + expected);
    uint64_t value = 0;
    if (std::from_chars(t.begin, t.end, value).ec != std::errc())
        fail_at(r, t.begin, "number out of range");
    return value;
}

std::string_view read_number_token(Reader& r, const char* expected) {
    char c = peek(r, "a value");
    if (c != '-' && !is_digit(c)) fail_type(r, expected);
    NumberToken t = scan_number(r);
    return std::string_view(t.begin, size_t(t.end - t.begin));
}

void skip_number(Reader& r) { scan_number(r); }
