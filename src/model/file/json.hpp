#pragma once
// Reading JSON text for the model file: a cursor over one whole buffer and
// the tokens the record reader needs. Every failure panics with a
// description ending in "at line L column C".

#include <cstdint>
#include <string>
#include <string_view>

struct Reader {
    const char* begin;
    const char* p;
    const char* end;
    std::string scratch;  // a string holding escapes, decoded
};

Reader reader_of(std::string_view text);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Whether `word` follows at r.p.
bool has_literal(const Reader& r, std::string_view word);
// Passes over `word`, which must follow.
void read_literal(Reader& r, std::string_view word);

// Panics with `what` and the line and column of `at`.
[[noreturn]] void fail_at(const Reader& r, const char* at, const std::string& what);
// "invalid type: null, expected a string" for the value at r.p, or "expected
// value" when no JSON value starts there at all.
[[noreturn]] void fail_type(const Reader& r, const char* expected);
// A short, printable excerpt of input text for messages.
std::string excerpt(std::string_view text);

void skip_space(Reader& r);
// The next byte after whitespace; the end of input is an error while inside `what`.
char peek(Reader& r, const char* what);
void expect(Reader& r, char c, const char* what);
// Only whitespace may follow.
void expect_end(Reader& r);

// The string at r.p (a quotation mark), valid until the next string is read.
std::string_view read_string(Reader& r);
// A value that must be a string.
std::string read_string_field(Reader& r);
// Any JSON number, as the nearest float; null stands for NaN or an infinity.
float read_float(Reader& r);
// A non-negative integer literal.
uint64_t read_unsigned(Reader& r, const char* expected);
// The text of the JSON number at r.p.
std::string_view read_number_token(Reader& r, const char* expected);
// The JSON number at r.p, checked against the grammar and passed over.
void skip_number(Reader& r);
