// The JSON layer of the model-file reader: the cursor, its failures and
// strings (numbers are in json_number.cpp). It checks every pointer against
// the end before reading through it. It never recurses on the input's nesting (unknown
// values are skipped with an explicit stack) and checks every pointer against
// the end before reading through it.

#include "model/file/json.hpp"

#include <cstdio>
#include <cstring>

#include "panic.hpp"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    unsigned lead = p[0];
    size_t n = 0;
    unsigned low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead == 0xE0) n = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) n = 3;
    else if (lead == 0xED) n = 3, high = 0x9F;  // no UTF-16 surrogates
    else if (lead >= 0xEE && lead <= 0xEF) n = 3;
    else if (lead == 0xF0) n = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) n = 4;
    else if (lead == 0xF4) n = 4, high = 0x8F;  // nothing above U+10FFFF
    else return 0;
    if (size_t(end - p) < n || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Four hex digits after "\u".
uint32_t read_hex4(Reader& r) {
    if (r.end - r.p < 4) fail_at(r, r.end, "EOF while parsing a string");
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        char c = r.p[i];
        uint32_t digit;
        if (is_digit(c)) digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
        else fail_at(r, r.p + i, "invalid escape");
        code = code * 16 + digit;
    }
    r.p += 4;
    return code;
}

// The escape after a backslash (r.p just past it), decoded onto `out`.
void read_escape(Reader& r, std::string& out) {
    if (r.p == r.end) fail_at(r, r.p, "EOF while parsing a string");
    const char* at = r.p - 1;
    char c = *r.p++;
    switch (c) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': break;
        default: fail_at(r, at, "invalid escape");
    }
    uint32_t code = read_hex4(r);
    if (code >= 0xDC00 && code <= 0xDFFF) fail_at(r, at, "lone trailing surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (!has_literal(r, "\\u")) fail_at(r, at, "lone leading surrogate in hex escape");
        r.p += 2;
        uint32_t low = read_hex4(r);
        if (low < 0xDC00 || low > 0xDFFF) fail_at(r, at, "lone leading surrogate in hex escape");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
}


}  // namespace

bool has_literal(const Reader& r, std::string_view word) {
    return size_t(r.end - r.p) >= word.size() && std::memcmp(r.p, word.data(), word.size()) == 0;
}

void read_literal(Reader& r, std::string_view word) {
    if (!has_literal(r, word)) fail_at(r, r.p, "expected value");
    r.p += word.size();
}

// Only called on failure, so counting lines from the start costs nothing in
// the normal case. Columns count bytes from 1.
[[noreturn]] void fail_at(const Reader& r, const char* at, const std::string& what) {
    size_t line = 1;
    const char* line_start = r.begin;
    for (const char* q = r.begin; q < at;) {
        const void* nl = std::memchr(q, '\n', size_t(at - q));
        if (nl == nullptr) break;
        ++line;
        q = line_start = static_cast<const char*>(nl) + 1;
    }
    throw Panic(what + " at line " + std::to_string(line) + " column " +
                std::to_string(at - line_start + 1));
}

// A short, printable excerpt of input text for messages: at most 40 bytes,
// cut on a character boundary, control characters escaped.
std::string excerpt(std::string_view text) {
    size_t n = text.size();
    if (n > 40) {
        n = 40;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    if (n < text.size()) out += "...";
    return out;
}

void skip_space(Reader& r) {
    while (r.p < r.end && is_space(*r.p)) ++r.p;
}

// The next byte after whitespace; the end of input is an error while inside `what`.
char peek(Reader& r, const char* what) {
    skip_space(r);
    if (r.p == r.end) fail_at(r, r.p, std::string("EOF while parsing ") + what);
    return *r.p;
}

void expect(Reader& r, char c, const char* what) {
    if (peek(r, what) != c) fail_at(r, r.p, std::string("expected `") + c + "`");
    ++r.p;
}

// "invalid type: null, expected a string", or "expected value" when no JSON
// value starts here at all.
[[noreturn]] void fail_type(const Reader& r, const char* expected) {
    const char* found = nullptr;
    char c = *r.p;
    if (c == '"') found = "string";
    else if (c == '{') found = "map";
    else if (c == '[') found = "sequence";
    else if (c == '-' || is_digit(c)) found = "number";
    else if (has_literal(r, "null")) found = "null";
    else if (has_literal(r, "true") || has_literal(r, "false")) found = "boolean";
    if (found == nullptr) fail_at(r, r.p, "expected value");
    fail_at(r, r.p, std::string("invalid type: ") + found + ", expected " + expected);
}

// Reads the string at r.p (a quotation mark). The result points into the
// input when the string has no escape, else into r.scratch; either way it is
// valid until the next string is read.
std::string_view read_string(Reader& r) {
    ++r.p;
    const char* run = r.p;  // start of bytes not yet copied to scratch
    bool escaped = false;
    for (;;) {
        while (r.p < r.end) {
            unsigned char c = static_cast<unsigned char>(*r.p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++r.p;
        }
        if (r.p == r.end) fail_at(r, r.p, "EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(*r.p);
        if (c == '"') {
            std::string_view text;
            if (escaped) {
                r.scratch.append(run, r.p);
                text = r.scratch;
            } else {
                text = std::string_view(run, size_t(r.p - run));
            }
            ++r.p;
            return text;
        }
        if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "%04x", c);
            fail_at(r, r.p, std::string("control character (\\u") + code +
                                ") found while parsing a string");
        }
        if (c >= 0x80) {
            size_t n = utf8_length(reinterpret_cast<const unsigned char*>(r.p),
                                   reinterpret_cast<const unsigned char*>(r.end));
            if (n == 0) fail_at(r, r.p, "invalid UTF-8 in string");
            r.p += n;
            continue;
        }
        // A backslash: from here on the text is assembled in scratch.
        if (!escaped) r.scratch.clear();
        escaped = true;
        r.scratch.append(run, r.p);
        ++r.p;
        read_escape(r, r.scratch);
        run = r.p;
    }
}

std::string read_string_field(Reader& r) {
    if (peek(r, "a value") != '"') fail_type(r, "a string");
    return std::string(read_string(r));
}


void expect_end(Reader& r) {
    skip_space(r);
    if (r.p != r.end) fail_at(r, r.p, "trailing characters");
}

Reader reader_of(std::string_view text) {
    return Reader{text.data(), text.data(), text.data() + text.size(), {}};
}
