// The model file's records: models, their layers and the array objects in
// them, as objects keyed by the tables of fields.hpp (in any order) or as
// arrays of their values in table order. Decodes straight into the records,
// and never recurses on the input's nesting: unknown values are skipped with
// an explicit stack.

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "model/file/fields.hpp"
#include "model/file/json.hpp"
#include "model/file/text.hpp"
#include "panic.hpp"

namespace {

// Reads a member key and its colon and drops the key; skip_value uses it because the keys of a
// skipped object are never looked at.
void read_member_key(Reader& r) {
    if (peek(r, "an object") != '"') fail_at(r, r.p, "key must be a string");
    read_string(r);
    expect(r, ':', "an object");
}

// Skips one value of any nesting. The open containers live on a heap stack,
// not on the call stack, so deep nesting cannot overflow anything.
void skip_value(Reader& r) {
    // One closing character for each open container, innermost last; when it is empty, the value
    // that was started first has been skipped whole.
    std::vector<char> closers;
    for (;;) {
        char c = peek(r, "a value");
        switch (c) {
            // A non-empty object pushes its closer and reads its first key, then `continue` goes
            // on to read that member's value; an empty object is already a whole value, so `break`
            // goes to the closing loop below.
            case '{':
                ++r.p;
                if (peek(r, "an object") == '}') {
                    ++r.p;
                    break;
                }
                closers.push_back('}');
                read_member_key(r);
                continue;
            case '[':
                ++r.p;
                if (peek(r, "an array") == ']') {
                    ++r.p;
                    break;
                }
                closers.push_back(']');
                continue;
            case '"': read_string(r); break;
            case 't': read_literal(r, "true"); break;
            case 'f': read_literal(r, "false"); break;
            case 'n': read_literal(r, "null"); break;
            default:
                if (c != '-' && !is_digit(c)) fail_at(r, r.p, "expected value");
                skip_number(r);
        }
        // A value ended: close finished containers, or start the next element.
        for (;;) {
            // Only this return ends the skip, so the reader stops right after the outermost value.
            if (closers.empty()) return;
            bool in_object = closers.back() == '}';
            char next = peek(r, in_object ? "an object" : "an array");
            // After a comma the outer loop reads the next element; in an object that element's key
            // is read here first.
            if (next == ',') {
                ++r.p;
                if (in_object) read_member_key(r);
                break;
            }
            // A matching closer ends a container, which itself counts as an ended value, so the
            // loop checks the next container out. For example, after the `1` in `[[1]]`, both `]`
            // are consumed and popped, and then the function returns.
            if (next != closers.back())
                fail_at(r, r.p, in_object ? "expected `,` or `}`" : "expected `,` or `]`");
            ++r.p;
            closers.pop_back();
        }
    }
}

// One record, as an object keyed by `names` (any order, each exactly once) or
// as an array of exactly N values in that order. read_field(i) reads the
// value of field i at r.p.
void read_record(Reader& r, std::span<const std::string_view> names, const char* record, bool skip_unknown,
                 const std::function<void(size_t)>& read_field) {
    // The bound comes from `seen`, a 32-bit mask with one bit for each field index.
    const size_t N = names.size();  // at most 32
    char c = peek(r, "a value");
    // The array form needs exactly N elements. With N = 3, `[1,2]` sees `]` where element 2 should
    // start and fails with "invalid length 2"; `[1,2,3,4]` fails at the fourth element as trailing
    // elements.
    if (c == '[') {
        ++r.p;
        for (size_t i = 0; i < N; ++i) {
            if (i > 0) {
                char next = peek(r, "an array");
                if (next == ']')
                    fail_at(r, r.p, "invalid length " + std::to_string(i) + ", expected " + record +
                                        " as an array of " + std::to_string(N) + " values");
                if (next != ',') fail_at(r, r.p, "expected `,` or `]`");
                ++r.p;
            } else if (peek(r, "an array") == ']') {
                fail_at(r, r.p, std::string("invalid length 0, expected ") + record +
                                    " as an array of " + std::to_string(N) + " values");
            }
            read_field(i);
        }
        if (peek(r, "an array") != ']')
            fail_at(r, r.p, std::string("trailing elements, expected ") + record +
                                " as an array of " + std::to_string(N) + " values");
        ++r.p;
        return;
    }
    if (c != '{') fail_type(r, record);
    ++r.p;
    // Bit i is set once field i has been read; it is used both to reject duplicates and to find
    // missing fields.
    uint32_t seen = 0;
    if (peek(r, "an object") != '}') {
        for (;;) {
            if (peek(r, "an object") != '"') fail_at(r, r.p, "key must be a string");
            const char* key_at = r.p;
            std::string_view key = read_string(r);
            size_t index = 0;
            while (index < N && names[index] != key) ++index;
            // Unknown keys fail only when skip_unknown is false; otherwise index stays N and the
            // value is skipped further down.
            if (index == N && !skip_unknown) {
                std::string allowed;
                for (size_t i = 0; i < N; ++i)
                    allowed += std::string(i > 0 ? ", `" : "`") + std::string(names[i]) + "`";
                fail_at(r, key_at, "unknown field `" + excerpt(key) + "`, expected one of " + allowed);
            }
            if (index < N && (seen >> index & 1u))
                fail_at(r, key_at, "duplicate field `" + excerpt(key) + "`");
            expect(r, ':', "an object");
            if (index == N) {
                skip_value(r);
            } else {
                seen |= 1u << index;
                read_field(index);
            }
            char next = peek(r, "an object");
            if (next == '}') break;
            if (next != ',') fail_at(r, r.p, "expected `,` or `}`");
            ++r.p;
        }
    }
    // The `}` is consumed before the check, so r.p - 1 points the error at it. Fields are checked
    // in table order, so the first missing one is reported.
    ++r.p;  // '}'
    for (size_t i = 0; i < N; ++i)
        if (!(seen >> i & 1u)) fail_at(r, r.p - 1, "missing field `" + std::string(names[i]) + "`");
}

// ---- array objects ------------------------------------------------------------

void read_version(Reader& r) {
    // The token is compared as text, so only the exact token `1` is taken.
    std::string_view text = read_number_token(r, "the array version 1");
    if (text != "1") fail_at(r, text.data(), "unsupported array version " + excerpt(text) + ", expected 1");
}

void read_dim(Reader& r, size_t axes, uint64_t dim[2]) {
    if (peek(r, "a value") != '[') fail_type(r, "a sequence of axis lengths");
    // Length errors are reported at the dim's `[`, which is where `at` points.
    const char* at = r.p++;
    size_t count = 0;
    if (peek(r, "an array") != ']') {
        for (;;) {
            uint64_t length = read_unsigned(r, "an unsigned integer");
            // The count is checked only after a further length has been read. With axes = 1,
            // `[3,4]` reads 3, then reads 4, finds count == axes and fails, and so never writes
            // past dim[1].
            if (count == axes)
                fail_at(r, at, "invalid length of dim, expected " + std::to_string(axes) +
                                   (axes == 1 ? " axis length" : " axis lengths"));
            dim[count++] = length;
            char next = peek(r, "an array");
            if (next == ']') break;
            if (next != ',') fail_at(r, r.p, "expected `,` or `]`");
            ++r.p;
        }
    }
    ++r.p;
    // This catches too few lengths, including an empty `[]`.
    if (count != axes)
        fail_at(r, at, "invalid length of dim, expected " + std::to_string(axes) +
                           (axes == 1 ? " axis length" : " axis lengths"));
}

// The hot loop of loading: inputs and masks hold one number per sample and column.
void read_data(Reader& r, std::vector<float>& data, size_t expected) {
    if (peek(r, "a value") != '[') fail_type(r, "a sequence of numbers");
    ++r.p;
    // Each element takes at least two bytes ("0,"), which bounds what a
    // hostile "dim" can make us reserve.
    data.reserve(std::min(expected, size_t(r.end - r.p) / 2 + 1));
    if (peek(r, "an array") == ']') {
        ++r.p;
        return;
    }
    for (;;) {
        // Zeros fill much of a model file (ReLU outputs, dropout masks,
        // sparse inputs), so the writer's "0.0" gets a shortcut.
        const char* p = r.p;
        // The length test keeps p[3] inside the input. The delimiter test sends text such as
        // `0.05` to read_float.
        if (r.end - p >= 4 && p[0] == '0' && p[1] == '.' && p[2] == '0' &&
            (p[3] == ',' || p[3] == ']')) {
            data.push_back(0.0f);
            // This leaves r.p on the delimiter, so the peek below handles `,` and `]` the same way
            // for both paths.
            r.p = p + 3;
        } else {
            data.push_back(read_float(r));
        }
        char next = peek(r, "an array");
        if (next == ',') {
            ++r.p;
            continue;
        }
        if (next == ']') break;
        fail_at(r, r.p, "expected `,` or `]`");
    }
    ++r.p;
}

// Reads {"v":1,"dim":[...],"data":[...]} (or [1,[...],[...]]) for an array of
// `axes` axes; `dim` receives the lengths and `data` the elements.
void read_array_object(Reader& r, size_t axes, uint64_t dim[2], std::vector<float>& data) {
    // In the object form the fields may come in any order, so data can be read before dim. In that
    // case no reservation is made and the length is checked only after the record.
    bool have_dim = false;
    const char* data_at = nullptr;
    read_record(r, array_fields, "an array object", false, [&](size_t field) {
        switch (field) {
            case 0: read_version(r); break;
            case 1:
                read_dim(r, axes, dim);
                have_dim = true;
                break;
            case 2: {
                uint64_t expected = 0;
                if (!have_dim) expected = 0;
                else if (axes == 1) expected = dim[0];
                else if (__builtin_mul_overflow(dim[0], dim[1], &expected)) expected = SIZE_MAX;
                // This remembers where the data starts, for the length errors below. It stays null
                // when data is not an array, since read_data then fails itself.
                data_at = peek(r, "a value") == '[' ? r.p : nullptr;
                read_data(r, data, expected);
                break;
            }
        }
    });
    // The check runs after the whole record, once both dim and data are known in either order. For
    // example, dim [2,3] needs exactly 6 elements.
    uint64_t count = dim[0];
    if (axes == 2 && __builtin_mul_overflow(dim[0], dim[1], &count))
        fail_at(r, data_at, "dim [" + std::to_string(dim[0]) + "," + std::to_string(dim[1]) +
                                "] holds more elements than can exist");
    if (count != data.size())
        fail_at(r, data_at, "invalid length " + std::to_string(data.size()) +
                                " of data, expected " + std::to_string(count) + " elements");
}

Matrix read_matrix(Reader& r) {
    uint64_t dim[2] = {0, 0};
    Matrix m;
    read_array_object(r, 2, dim, m.data);
    // Rows and cols come straight from dim; the data is kept in the order it appears in the file.
    m.rows = dim[0];
    m.cols = dim[1];
    return m;
}

Vector read_vector(Reader& r) {
    uint64_t dim[2] = {0, 0};
    Vector v;
    // dim[1] is unused for a vector; its length is only checked against dim[0].
    read_array_object(r, 1, dim, v);
    return v;
}

// ---- layers and models --------------------------------------------------------

// The keys of a table, for read_record.
template <class Field, size_t N>
constexpr std::array<std::string_view, N> keys_of(const Field (&fields)[N]) {
    // The keys keep the table's order, so the index that read_record passes is an index into the
    // same table.
    std::array<std::string_view, N> keys;
    for (size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
    return keys;
}

// This is computed once, at compile time, from layer_fields.
constexpr auto layer_keys = keys_of(layer_fields);

void read_layer_field(Reader& r, Layer& layer, const LayerField& field) {
    // The field's kind selects which pointer-to-member is set; the value read replaces the default
    // of the new Layer.
    switch (field.kind) {
        case LayerField::text: layer.*field.text_field = read_string_field(r); break;
        case LayerField::count: layer.*field.count_field = read_unsigned(r, "an unsigned integer"); break;
        case LayerField::real: layer.*field.real_field = read_float(r); break;
        case LayerField::matrix: layer.*field.matrix_field = read_matrix(r); break;
        case LayerField::vector: layer.*field.vector_field = read_vector(r); break;
    }
}

Layer read_layer(Reader& r) {
    Layer layer;
    // Unknown layer keys are skipped rather than rejected.
    read_record(r, layer_keys, "a layer", true, [&](size_t i) { read_layer_field(r, layer, layer_fields[i]); });
    return layer;
}

std::vector<Layer> read_layers(Reader& r) {
    // An empty array gives an empty vector; otherwise elements are read until `]`.
    if (peek(r, "a value") != '[') fail_type(r, "a sequence of layers");
    ++r.p;
    std::vector<Layer> layers;
    if (peek(r, "an array") != ']') {
        for (;;) {
            layers.push_back(read_layer(r));
            char next = peek(r, "an array");
            if (next == ']') break;
            if (next != ',') fail_at(r, r.p, "expected `,` or `]`");
            ++r.p;
        }
    }
    ++r.p;
    return layers;
}

template <class Model, size_t N>
Model parse_model(std::string_view text, const ModelField<Model> (&fields)[N], const char* record) {
    const auto keys = keys_of(fields);
    Reader r = reader_of(text);
    Model model;
    // As with layers, unknown model keys are skipped; each known key's kind selects the member to
    // fill.
    read_record(r, keys, record, true, [&](size_t i) {
        const ModelField<Model>& field = fields[i];
        switch (field.kind) {
            case ModelField<Model>::layers: model.*field.layers_field = read_layers(r); break;
            case ModelField<Model>::text: model.*field.text_field = read_string_field(r); break;
            case ModelField<Model>::real: model.*field.real_field = read_float(r); break;
        }
    });
    // The record must be followed by the end of the text, as expect_end checks.
    expect_end(r);
    return model;
}

}  // namespace

// This instantiates parse_model with linear_model_fields.
LinearModel parse_linear_model(std::string_view text) {
    return parse_model(text, linear_model_fields, "a LinearModel");
}

// The same as above, with categorical_model_fields.
CategoricalModel parse_categorical_model(std::string_view text) {
    return parse_model(text, categorical_model_fields, "a CategoricalModel");
}
