/*
 * Tests the model file format end to end: model_json and write_model_json produce the text,
 * parse_linear_model and parse_categorical_model read it back, and save_model_file with the load
 * functions move it through the file system. Fixtures build models whose fields and array shapes
 * all differ, so a round trip catches swapped keys or axes; floats come from random bit patterns
 * and are compared by bytes, with non-finite values expected back as NaN. The reading tests pin
 * the reader's messages and positions for refused texts. The saving tests fork children under a
 * file size limit, kill them mid-write, hold a lock on the temporary file and set test_switches to
 * reach both temporary-file ways and direct or page-cache output, checking that the target is
 * always whole and no temporary is left.
 */
#include "model/file/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "model/file/text.hpp"
#include "model/file/output.hpp"
#include "panic.hpp"
#include "switches.hpp"

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// ---- fixtures -------------------------------------------------------------------

// Floats from random bit patterns: every exponent, denormals, NaN and infinities.
struct BitSource {
    // Steps a 64-bit linear congruential generator; only the top 32 bits become the float's
    // pattern, since the low bits of such a generator repeat with short periods.
    uint64_t state;
    float next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        uint32_t bits = uint32_t(state >> 32);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

Matrix random_matrix(BitSource& bits, size_t rows, size_t cols) {
    Matrix m(rows, cols);
    for (float& v : m.data) v = bits.next();
    return m;
}

Vector random_vector(BitSource& bits, size_t n) {
    Vector v(n);
    for (float& x : v) x = bits.next();
    return v;
}

// Every field different, every array a different shape, so a swapped key,
// axis or element cannot go unnoticed.
Layer full_layer(uint64_t seed) {
    // The seed fixes every array, so layers made with different seeds hold different values.
    BitSource bits{seed};
    Layer layer;
    layer.layer_type = "dense";
    layer.activation_type = "relu";
    layer.n_inputs = 3;
    // UINT64_MAX cannot be held exactly by a double, so it comes back equal only if n_neurons is
    // written and read as a 64-bit unsigned integer.
    layer.n_neurons = UINT64_MAX;
    layer.weights = random_matrix(bits, 3, 2);
    layer.biases = random_vector(bits, 2);
    layer.weight_regularizer_l1 = 7.038531e-26f;  // needs its ninth digit in the file
    // -0.0 must come back with its sign, which the byte comparison checks.
    layer.weight_regularizer_l2 = -0.0f;
    layer.bias_regularizer_l1 = 1.5e20f;
    // Written as null and expected back only as some NaN.
    layer.bias_regularizer_l2 = nan_f;
    layer.inputs = random_matrix(bits, 4, 3);
    layer.activation_inputs = random_matrix(bits, 4, 2);
    layer.dweights = random_matrix(bits, 3, 2);
    layer.dbiases = random_vector(bits, 2);
    layer.weight_momentums = random_matrix(bits, 2, 3);
    // 1 x 6 holds as many elements as the 2 x 3 momentums, so only a reader that keeps dim gets
    // both shapes right.
    layer.weight_cache = random_matrix(bits, 1, 6);
    layer.bias_momentums = random_vector(bits, 1);
    layer.bias_cache = random_vector(bits, 3);
    layer.dropout_rate = 0.8f;
    layer.binary_mask = random_matrix(bits, 5, 1);
    return layer;
}

Layer dropout_layer() {
    Layer layer;
    layer.layer_type = "dropout";
    layer.dropout_rate = 0.8f;
    // The dense-only fields stay default, so the middle layer of full_linear_model is written with
    // mostly empty arrays.
    layer.binary_mask = Matrix(2, 2, 1.25f);
    layer.inputs = Matrix(0, 7);  // empty, but with a shape
    return layer;
}

LinearModel full_linear_model() {
    LinearModel model;
    model.layers = {full_layer(1), dropout_layer(), full_layer(2)};
    // A quote and a backslash that the writer must escape; loss_type holds a tab.
    model.output_type = "lin\"ear\\";
    model.loss_type = "tab\there";
    // Multi-byte UTF-8 sequences, which the writer passes through unescaped, as StringEscapes
    // checks.
    model.acc_type = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
    // A small precision whose shortest file form uses an exponent.
    model.acc_precision = 1e-7f;
    model.save_best_params = "dir/m.json";
    return model;
}

CategoricalModel full_categorical_model() {
    CategoricalModel model;
    model.layers = {full_layer(3)};
    model.output_type = "softmax";
    model.save_best_params = std::string("a\0b", 3);
    return model;
}

// ---- comparison -----------------------------------------------------------------

// What a float becomes after writing and reading: NaN and infinities are
// written as null, which reads back as NaN.
bool same_after_round_trip(float written, float read) {
    if (!std::isfinite(written)) return std::isnan(read);
    return std::memcmp(&written, &read, sizeof written) == 0;  // keeps -0.0 apart from 0.0
}

// ASSERT leaves only this helper on a length mismatch, so the loop never reads past the shorter
// array and the test goes on with the other fields.
void expect_floats(const float* written, size_t n_written, const float* read, size_t n_read,
                   const std::string& what) {
    ASSERT_EQ(n_written, n_read) << what;
    for (size_t i = 0; i < n_written; ++i)
        EXPECT_TRUE(same_after_round_trip(written[i], read[i]))
            << what << "[" << i << "]: " << written[i] << " read as " << read[i];
}

void expect_matrix(const Matrix& written, const Matrix& read, const std::string& what) {
    EXPECT_EQ(written.rows, read.rows) << what;
    EXPECT_EQ(written.cols, read.cols) << what;
    expect_floats(written.data.data(), written.data.size(), read.data.data(), read.data.size(),
                  what);
}

void expect_vector(const Vector& written, const Vector& read, const std::string& what) {
    expect_floats(written.data(), written.size(), read.data(), read.size(), what);
}

void expect_float(float written, float read, const std::string& what) {
    expect_floats(&written, 1, &read, 1, what);
}

// Checks all twenty layer fields in the order they are written, the same count the positional
// layer form holds.
void expect_layer(const Layer& w, const Layer& r) {
    EXPECT_EQ(w.layer_type, r.layer_type);
    EXPECT_EQ(w.activation_type, r.activation_type);
    EXPECT_EQ(w.n_inputs, r.n_inputs);
    EXPECT_EQ(w.n_neurons, r.n_neurons);
    expect_matrix(w.weights, r.weights, "weights");
    expect_vector(w.biases, r.biases, "biases");
    expect_float(w.weight_regularizer_l1, r.weight_regularizer_l1, "weight_regularizer_l1");
    expect_float(w.weight_regularizer_l2, r.weight_regularizer_l2, "weight_regularizer_l2");
    expect_float(w.bias_regularizer_l1, r.bias_regularizer_l1, "bias_regularizer_l1");
    expect_float(w.bias_regularizer_l2, r.bias_regularizer_l2, "bias_regularizer_l2");
    expect_matrix(w.inputs, r.inputs, "inputs");
    expect_matrix(w.activation_inputs, r.activation_inputs, "activation_inputs");
    expect_matrix(w.dweights, r.dweights, "dweights");
    expect_vector(w.dbiases, r.dbiases, "dbiases");
    expect_matrix(w.weight_momentums, r.weight_momentums, "weight_momentums");
    expect_matrix(w.weight_cache, r.weight_cache, "weight_cache");
    expect_vector(w.bias_momentums, r.bias_momentums, "bias_momentums");
    expect_vector(w.bias_cache, r.bias_cache, "bias_cache");
    expect_float(w.dropout_rate, r.dropout_rate, "dropout_rate");
    expect_matrix(w.binary_mask, r.binary_mask, "binary_mask");
}

// Compares the fields both model kinds share; acc_precision, which only the linear model has, is
// checked by the callers.
template <class Model>
void expect_model_head(const Model& w, const Model& r) {
    ASSERT_EQ(w.layers.size(), r.layers.size());
    for (size_t i = 0; i < w.layers.size(); ++i) expect_layer(w.layers[i], r.layers[i]);
    EXPECT_EQ(w.output_type, r.output_type);
    EXPECT_EQ(w.loss_type, r.loss_type);
    EXPECT_EQ(w.acc_type, r.acc_type);
    EXPECT_EQ(w.save_best_params, r.save_best_params);
}

// The reader's message for `text`, or "" when it loads.
std::string linear_error(std::string_view text) {
    // Only a Panic is caught; any other exception leaves the helper and fails the test.
    try {
        parse_linear_model(text);
        return "";
    } catch (const Panic& e) {
        return e.what();
    }
}

// ---- files and directories --------------------------------------------------------

struct TempDir {
    std::string path;
    // mkdtemp replaces the six X's with a unique suffix and creates the directory; the pattern is
    // a local array because mkdtemp rewrites it.
    TempDir() {
        char pattern[] = "/tmp/brenik_file_test.XXXXXX";
        path = ::mkdtemp(pattern);
    }
    // Removes the directory together with everything a test left in it.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    // Entry names without . and .., sorted so tests can compare with a fixed list; this is how the
    // tests show no temporary file is left.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        DIR* dir = ::opendir(path.c_str());
        while (dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                out.push_back(entry->d_name);
        ::closedir(dir);
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string read_text(const std::string& path) {
    // Binary mode and rdbuf read the file byte for byte, NUL bytes included.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is flushed and closed at the end of the statement.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns "" when f finishes without a Panic.
std::string panic_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Panic& e) {
        return e.what();
    }
    return "";
}

// The text model_json gives for create_linear_model("linear", "m.json"), used to check saved files
// byte for byte.
const char* const empty_linear_text =
    R"({"layers":[],"output_type":"linear","loss_type":"mean_squared_error",)"
    R"("acc_type":"linear","acc_precision":1.0,"save_best_params":"m.json"})";

// Array objects carry the version v, the axis lengths dim and the elements data; these are the
// empty two-axis and one-axis forms.
const char* const empty_array = R"({"v":1,"dim":[0,0],"data":[]})";
const char* const empty_vector = R"({"v":1,"dim":[0],"data":[]})";

// A layer object with every key, the arrays given by name (others empty).
std::string layer_text(const std::string& weights = empty_array,
                       const std::string& extra_key = "") {
    // Only weights and extra_key vary; extra_key must begin with a comma and is spliced in before
    // dropout_rate, so tests can add unknown or duplicate keys.
    std::string m = empty_array, v = empty_vector;
    return R"({"layer_type":"dense","activation_type":"","n_inputs":0,"n_neurons":0,"weights":)" +
           weights + R"(,"biases":)" + v +
           R"(,"weight_regularizer_l1":0.0,"weight_regularizer_l2":0.0,"bias_regularizer_l1":0.0,)"
           R"("bias_regularizer_l2":0.0,"inputs":)" +
           m + R"(,"activation_inputs":)" + m + R"(,"dweights":)" + m + R"(,"dbiases":)" + v +
           R"(,"weight_momentums":)" + m + R"(,"weight_cache":)" + m + R"(,"bias_momentums":)" + v +
           R"(,"bias_cache":)" + v + extra_key + R"(,"dropout_rate":0.0,"binary_mask":)" + m + "}";
}

// precision is inserted as raw text, so tests can put any token, valid or not, in acc_precision.
std::string linear_text_with(const std::string& layers, const std::string& precision = "1.0") {
    return R"({"layers":[)" + layers +
           R"(],"output_type":"linear","loss_type":"mean_squared_error","acc_type":"linear",)"
           R"("acc_precision":)" +
           precision + R"(,"save_best_params":"m.json"})";
}

// ---- writing ----------------------------------------------------------------------

TEST(ModelFile, EmptyLinearModelText) {
    // An empty model is written compactly with no whitespace, and acc_precision defaults to 1.0.
    LinearModel model = create_linear_model("linear", "m.json");
    EXPECT_EQ(model_json(model), empty_linear_text);
}

TEST(ModelFile, LayerTextKeyOrderAndForms) {
    CategoricalModel model;
    model.save_best_params = "c.json";
    Layer layer;
    layer.layer_type = "dense";
    layer.n_inputs = 2;
    layer.n_neurons = 1;
    layer.weights = Matrix(2, 1);
    layer.weights.data = {0.1f, nan_f};
    layer.biases = {-0.0f};
    layer.dropout_rate = 0.8f;
    model.layers = {layer};
    EXPECT_EQ(model_json(model),
              R"({"layers":[{"layer_type":"dense","activation_type":"","n_inputs":2,"n_neurons":1,)"
              R"("weights":{"v":1,"dim":[2,1],"data":[0.1,null]},"biases":{"v":1,"dim":[1],"data":[-0.0]},)"
              R"("weight_regularizer_l1":0.0,"weight_regularizer_l2":0.0,"bias_regularizer_l1":0.0,)"
              R"("bias_regularizer_l2":0.0,"inputs":{"v":1,"dim":[0,0],"data":[]},)"
              R"("activation_inputs":{"v":1,"dim":[0,0],"data":[]},"dweights":{"v":1,"dim":[0,0],"data":[]},)"
              R"("dbiases":{"v":1,"dim":[0],"data":[]},"weight_momentums":{"v":1,"dim":[0,0],"data":[]},)"
              R"("weight_cache":{"v":1,"dim":[0,0],"data":[]},"bias_momentums":{"v":1,"dim":[0],"data":[]},)"
              R"("bias_cache":{"v":1,"dim":[0],"data":[]},"dropout_rate":0.8,)"
              R"("binary_mask":{"v":1,"dim":[0,0],"data":[]}}],"output_type":"softmax",)"
              R"("loss_type":"categorical_crossentropy","acc_type":"categorical","save_best_params":"c.json"})");
}

TEST(ModelFile, StringEscapes) {
    struct Case {
        std::string text;
        const char* json;
    } cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01\x1a\x1f", R"("\u0001\u001a\u001f")"},
        {"/ \x7f", "\"/ \x7f\""},                                // not escaped
        {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // UTF-8 unchanged
    };
    for (const Case& c : cases) {
        CategoricalModel model;
        model.save_best_params = c.text;
        std::string text = model_json(model);
        // 19 is the length of "save_best_params": with its quotes and colon, and that key is
        // written last, so tail is the written string and the closing brace.
        std::string tail = text.substr(text.find("\"save_best_params\":") + 19);
        EXPECT_EQ(tail, std::string(c.json) + "}");
        EXPECT_EQ(parse_categorical_model(text).save_best_params, c.text);
    }
}

// acc_precision is compared separately because expect_model_head also serves CategoricalModel,
// which has none.
TEST(ModelFile, RoundTripOfEveryField) {
    LinearModel linear = full_linear_model();
    LinearModel linear_back = parse_linear_model(model_json(linear));
    expect_model_head(linear, linear_back);
    expect_float(linear.acc_precision, linear_back.acc_precision, "acc_precision");

    CategoricalModel categorical = full_categorical_model();
    expect_model_head(categorical, parse_categorical_model(model_json(categorical)));
}

// The saved file must hold exactly model_json's text, and only the two targets may be left in the
// directory.
TEST(ModelFile, SavedFileLoadsBack) {
    TempDir dir;
    LinearModel linear = full_linear_model();
    save_model_file(linear, dir.file("l.json"));
    EXPECT_EQ(read_text(dir.file("l.json")), model_json(linear));
    LinearModel back = load_linear_model_file(dir.file("l.json"));
    expect_model_head(linear, back);

    CategoricalModel categorical = full_categorical_model();
    save_model_file(categorical, dir.file("c.json"));
    expect_model_head(categorical, load_categorical_model_file(dir.file("c.json")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"c.json", "l.json"}));
}

TEST(ModelFile, ModelKindsAcrossLoaders) {
    // The categorical reader skips acc_precision as an unknown key; the linear
    // reader misses it in a categorical file.
    LinearModel linear = full_linear_model();
    CategoricalModel as_categorical = parse_categorical_model(model_json(linear));
    EXPECT_EQ(as_categorical.layers.size(), 3u);
    EXPECT_EQ(as_categorical.save_best_params, "dir/m.json");
    // A default categorical model's text lacks acc_precision, so the linear reader reports it
    // missing with a position.
    std::string error = linear_error(model_json(CategoricalModel{}));
    EXPECT_NE(error.find("missing field `acc_precision` at line 1 column"), std::string::npos)
        << error;
}

// ---- reading rules ------------------------------------------------------------------

TEST(ModelFile, AcceptedForms) {
    // Keys in any order, unknown keys of any shape skipped, whitespace anywhere.
    std::string reordered =
        " \r\n\t{\"save_best_params\" : \"m.json\" ,\n \"comment\": {\"a\": [1, -2.5e3, true, false, "
        "null, \"x\\\"y\", {}, []]},\n \"acc_precision\": 2, \"acc_type\":\"linear\",\n"
        " \"loss_type\":\"mean_squared_error\", \"output_type\":\"linear\", \"layers\":\n[\n" +
        layer_text(R"({"dim":[1,2],"data":[1,2.5],"v":1})", R"(,"note":[[[["deep"]]]])") +
        "\n]\n}\n  ";
    // The integer token 2 reads as 2.0f: integers are accepted in float fields.
    LinearModel model = parse_linear_model(reordered);
    EXPECT_EQ(model.acc_precision, 2.0f);
    ASSERT_EQ(model.layers.size(), 1u);
    // The array object's keys in another order still give a 1 x 2 matrix.
    EXPECT_EQ(model.layers[0].weights.rows, 1u);
    EXPECT_EQ(model.layers[0].weights.cols, 2u);
    EXPECT_EQ(model.layers[0].weights.data, (std::vector<float>{1.0f, 2.5f}));

    // Positional forms of the model (6 values), a layer (20) and an array object (3).
    std::string positional =
        R"([[["dropout","relu",1,2,[1,[1,2],[3,4]],[1,[2],[5,6]],0,0,0,0,)"
        R"([1,[0,0],[]],[1,[0,0],[]],[1,[0,0],[]],[1,[0],[]],[1,[0,0],[]],[1,[0,0],[]],)"
        R"([1,[0],[]],[1,[0],[]],0.5,[1,[1,1],[2]]]],"linear","mse","lin",0.25,"p.json"])";
    // The model as [layers, output_type, loss_type, acc_type, acc_precision, save_best_params],
    // the layer as its 20 values in written key order, each array object as [v, dim, data]; the
    // layer type and fields are not checked against each other.
    model = parse_linear_model(positional);
    ASSERT_EQ(model.layers.size(), 1u);
    const Layer& layer = model.layers[0];
    EXPECT_EQ(layer.layer_type, "dropout");
    EXPECT_EQ(layer.n_neurons, 2u);
    EXPECT_EQ(layer.weights.data, (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(layer.biases, (Vector{5.0f, 6.0f}));
    EXPECT_EQ(layer.dropout_rate, 0.5f);
    EXPECT_EQ(layer.binary_mask.data, (std::vector<float>{2.0f}));
    EXPECT_EQ(model.acc_precision, 0.25f);
    EXPECT_EQ(model.save_best_params, "p.json");

    // An array object with a shape but no elements.
    model = parse_linear_model(linear_text_with(layer_text(R"({"v":1,"dim":[0,7],"data":[]})")));
    EXPECT_EQ(model.layers[0].weights.cols, 7u);
}

TEST(ModelFile, PrettyPrintedCopyLoads) {
    // Reindent the library's own text: a line break and indent after every
    // structural character outside strings.
    LinearModel model = full_linear_model();
    // Reindents by copying each character, adding a line break and indent after the structural
    // ones.
    std::string compact = model_json(model), pretty;
    bool in_string = false;
    for (size_t i = 0; i < compact.size(); ++i) {
        char c = compact[i];
        pretty += c;
        if (in_string) {
            // A backslash copies the escaped character too, so an escaped quote does not end the
            // string.
            if (c == '\\') pretty += compact[++i];
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[' || c == ',' || c == ':') {
            // Whitespace goes only after structural characters outside strings; inside a string it
            // would change the value.
            pretty += "\n    ";
        }
    }
    expect_model_head(model, parse_linear_model(pretty + "\n"));
}

// null reads as NaN in any float field: an element of data, dropout_rate and acc_precision;
// RefusedTexts shows null refused everywhere else.
TEST(ModelFile, NullReadsAsNaNOnlyInFloatFields) {
    std::string layer = layer_text(R"({"v":1,"dim":[1,2],"data":[null,1]})");
    // 18 is the length of "dropout_rate":0.0, replaced in place by the null form.
    layer.replace(layer.find("\"dropout_rate\":0.0"), 18, "\"dropout_rate\":null");
    LinearModel model = parse_linear_model(linear_text_with(layer, "null"));
    EXPECT_TRUE(std::isnan(model.acc_precision));
    EXPECT_TRUE(std::isnan(model.layers[0].dropout_rate));
    EXPECT_TRUE(std::isnan(model.layers[0].weights.data[0]));
    EXPECT_EQ(model.layers[0].weights.data[1], 1.0f);

    // A model saved with a NaN weight loads back with the NaN.
    LinearModel saved;
    saved.layers = {full_layer(4)};
    saved.layers[0].weights.data[0] = nan_f;
    EXPECT_TRUE(std::isnan(parse_linear_model(model_json(saved)).layers[0].weights.data[0]));
}

// Each case breaks one rule: end of input, trailing data, a byte-order mark, missing, duplicate or
// unknown keys, the array version, which must be the integer token 1 so 1.0 is refused, data and
// dim lengths, dim [4294967296,4294967296] whose product 2^64 does not fit in 64 bits, wrong JSON
// types, numbers outside the JSON grammar or range, and malformed strings, whose bad UTF-8 is
// refused even inside skipped values.
TEST(ModelFile, RefusedTexts) {
    const std::string good_layer = layer_text();
    struct Case {
        std::string text;
        const char* message;  // the reader's description, before " at line"
    } cases[] = {
        {"", "EOF while parsing a value"},
        {"   \n", "EOF while parsing a value"},
        {linear_text_with(good_layer) + " {}", "trailing characters"},
        {linear_text_with(good_layer) + "x", "trailing characters"},
        {"\xef\xbb\xbf" + linear_text_with(""), "expected value"},  // byte-order mark
        {R"({"layers":[],"output_type":"linear"})", "missing field `loss_type`"},
        {linear_text_with("").replace(1, 0, R"("acc_type":"x",)"), "duplicate field `acc_type`"},
        {linear_text_with(layer_text(empty_array, R"(,"n_inputs":1)")), "duplicate field `n_inputs`"},
        {linear_text_with(good_layer.substr(0, good_layer.find(",\"binary_mask\"")) + "}"),
         "missing field `binary_mask`"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[0,0],"data":[],"note":1})")),
         "unknown field `note`, expected one of `v`, `dim`, `data`"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[0,0]})")), "missing field `data`"},
        {linear_text_with(layer_text(R"({"v":2,"dim":[0,0],"data":[]})")),
         "unsupported array version 2, expected 1"},
        {linear_text_with(layer_text(R"({"v":1.0,"dim":[0,0],"data":[]})")),
         "unsupported array version 1.0, expected 1"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[2,3],"data":[1,2,3,4,5]})")),
         "invalid length 5 of data, expected 6 elements"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[6],"data":[1,2,3,4,5,6]})")),
         "invalid length of dim, expected 2 axis lengths"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[1,1,1],"data":[1]})")),
         "invalid length of dim, expected 2 axis lengths"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[4294967296,4294967296],"data":[]})")),
         "dim [4294967296,4294967296] holds more elements than can exist"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[1,-1],"data":[]})")),
         "invalid value: -1, expected an unsigned integer"},
        {linear_text_with(layer_text(R"([1,[0,0]])")),
         "invalid length 2, expected an array object as an array of 3 values"},
        {linear_text_with(layer_text(R"([1,[0,0],[],1])")),
         "trailing elements, expected an array object as an array of 3 values"},
        {R"([[],"linear","mse","linear",1.0])",
         "invalid length 5, expected a LinearModel as an array of 6 values"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[1,1],"data":["1"]})")),
         "invalid type: string, expected a number"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[1,1],"data":[true]})")),
         "invalid type: boolean, expected a number"},
        {linear_text_with(layer_text("null")), "invalid type: null, expected an array object"},
        {linear_text_with("null"), "invalid type: null, expected a layer"},
        {R"({"layers":null})", "invalid type: null, expected a sequence of layers"},
        {linear_text_with("", "\"1\""), "invalid type: string, expected a number"},
        {linear_text_with("").replace(linear_text_with("").find("\"m.json\""), 8, "null"),
         "invalid type: null, expected a string"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[null,0],"data":[]})")),
         "invalid type: null, expected an unsigned integer"},
        {linear_text_with(layer_text(R"({"v":1,"dim":null,"data":[]})")),
         "invalid type: null, expected a sequence of axis lengths"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[1.5,0],"data":[]})")),
         "invalid value: 1.5, expected an unsigned integer"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[1e0,0],"data":[]})")),
         "invalid value: 1e0, expected an unsigned integer"},
        {linear_text_with(layer_text(R"({"v":1,"dim":[18446744073709551616,0],"data":[]})")),
         "number out of range"},
        {linear_text_with("", "1e400"), "number out of range"},
        {linear_text_with("", "-1" + std::string(400, '0')), "number out of range"},
        {linear_text_with("", "01"), "invalid number: leading zero"},
        {linear_text_with("", "1."), "invalid number"},
        {linear_text_with("", ".5"), "expected value"},  // not a JSON number
        {linear_text_with("", "+1"), "expected value"},
        {linear_text_with("", "-"), "invalid number"},
        {linear_text_with("", "1e+"), "invalid number"},
        {linear_text_with("", "NaN"), "expected value"},
        {linear_text_with("", "Infinity"), "expected value"},
        {linear_text_with("", "nul"), "expected value"},
        {linear_text_with("", "1,"), "key must be a string"},
        {linear_text_with(good_layer + ","), "expected value"},
        {R"({"layers":[] "output_type":"x"})", "expected `,` or `}`"},
        {R"({"layers" []})", "expected `:`"},
        {R"({"layers":[)", "EOF while parsing"},
        {R"({"output_type":"lin)", "EOF while parsing a string"},
        {"{\"output_type\":\"a\nb\"}", "control character (\\u000a) found while parsing a string"},
        {R"({"output_type":"\x"})", "invalid escape"},
        {R"({"output_type":"\u12g4"})", "invalid escape"},
        {R"({"output_type":"\ud800"})", "lone leading surrogate in hex escape"},
        {R"({"output_type":"\udc00"})", "lone trailing surrogate in hex escape"},
        {"{\"output_type\":\"\xc3\"}", "invalid UTF-8 in string"},
        {"{\"output_type\":\"\xed\xa0\x80\"}", "invalid UTF-8 in string"},  // encoded surrogate
        {"{\"x\":\"\xff\"}", "invalid UTF-8 in string"},  // also inside skipped values
        {R"({"x":[1,2})", "expected `,` or `]`"},
        {R"({"x":{"a":1]})", "expected `,` or `}`"},
        {R"({"x":{1:2}})", "key must be a string"},
        {R"({"x":tru})", "expected value"},
    };
    // Only substrings are matched, the description and that some position follows; the exact
    // positions are pinned in ErrorPositionCountsLinesAndColumns.
    for (const Case& c : cases) {
        std::string error = linear_error(c.text);
        EXPECT_NE(error.find(c.message), std::string::npos)
            << "text: " << c.text.substr(0, 120) << "\nerror: " << error;
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
}

TEST(ModelFile, ErrorPositionCountsLinesAndColumns) {
    std::string text = linear_text_with("");
    text.insert(text.find("\"acc_type\""), "\n\n  \"acc_type\":\"y\",\n");
    std::string error = linear_error(text);
    EXPECT_NE(error.find("duplicate field `acc_type` at line 4 column 1"), std::string::npos)
        << error;
    // Column 14 of the second line is the digit 1, the token that cannot be a layer.
    EXPECT_EQ(linear_error("{\n  \"layers\": [1]}"),
              "invalid type: number, expected a layer at line 2 column 14");
}

TEST(ModelFile, IntegersRoundOnceFractionsByWayOfDouble) {
    // 2^60 + 2^36 + 1 lies just above the midpoint of two floats. As an integer
    // it rounds up; with a fraction it first becomes the double 2^60 + 2^36,
    // exactly the midpoint, which then rounds to even (down).
    struct Case {
        const char* number;
        float value;
    } cases[] = {
        {"1152921573326323713", 1152921642045800448.0f},
        {"1152921573326323713.0", 1152921504606846976.0f},
        {"1152921573326323713e0", 1152921504606846976.0f},
        {"16777217", 16777216.0f},
        {"-0", -0.0f},
        {"-0.0", -0.0f},
        {"1E2", 100.0f},
        {"1e-400", 0.0f},  // below the double range: zero
        {"-1e-400", -0.0f},
        {"0.00000000000000000000000000000000000000000000000001e-300", 0.0f},
        {"1e39", inf_f},  // within double, beyond float: infinity
        {"-1e39", -inf_f},
        {"1000000000000000000000000000000000000000", inf_f},
        {"340282356779733661637539395458142568447", std::numeric_limits<float>::max()},
        {"3.4028235677973366e38", inf_f},  // just past the halfway point
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1f},
    };
    // Each number goes into acc_precision and is compared by bytes, so -0.0 and a neighbouring
    // float are told apart; 16777217 is 2^24 + 1, a tie between 2^24 and 2^24 + 2 that rounds to
    // even, down.
    for (const Case& c : cases) {
        LinearModel model = parse_linear_model(linear_text_with("", c.number));
        float got = model.acc_precision;
        EXPECT_EQ(std::memcmp(&got, &c.value, sizeof got), 0)
            << c.number << " read as " << got << " instead of " << c.value;
    }
}

TEST(ModelFile, NumberShortcutsAgreeWithFromChars) {
    // Short tokens are converted with exact arithmetic, long ones by
    // from_chars; both must give from_chars' result for every token.
    uint64_t state = 12345;
    // The same generator as BitSource; the high bits, reduced modulo bound, serve as the draw.
    auto next = [&](uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    std::vector<std::string> tokens;
    // Tokens of 1 to 22 digits with a nonzero first digit, an optional minus, a point anywhere or
    // none, 0 to 4 zeros after "0." when the point comes first, and in about a third an exponent
    // from -25 to 14.
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(1 + next(9));
        size_t length = 1 + next(22);
        while (digits.size() < length) digits += char('0' + next(10));
        std::string token = next(2) ? "-" : "";
        size_t point = next(digits.size() + 1);  // == size: no fraction
        if (point == 0) token.append("0.").append(next(5), '0').append(digits);
        else if (point < digits.size())
            token.append(digits, 0, point).append(".").append(digits, point);
        else token += digits;
        if (next(3) == 0) token.append("e").append(std::to_string(int(next(40)) - 25));
        tokens.push_back(token);
    }
    std::string data;
    for (const std::string& t : tokens) data += (data.empty() ? "" : ",") + t;
    // All tokens become one 1 x n weights row, so a single parse reads them all.
    std::string weights = R"({"v":1,"dim":[1,)" + std::to_string(tokens.size()) + R"(],"data":[)" +
                          data + "]}";
    std::vector<float> read = parse_linear_model(linear_text_with(layer_text(weights)))
                                  .layers[0].weights.data;
    ASSERT_EQ(read.size(), tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        float expected;
        // Integer tokens are expected to round once, straight to float; any token with a point or
        // an exponent goes by way of double, as IntegersRoundOnceFractionsByWayOfDouble pins.
        if (t.find_first_of(".e") == std::string::npos) {
            std::from_chars(t.data(), t.data() + t.size(), expected);
        } else {
            double d;
            std::from_chars(t.data(), t.data() + t.size(), d);
            expected = float(d);
        }
        EXPECT_EQ(std::memcmp(&expected, &read[i], sizeof expected), 0)
            << t << " read as " << read[i] << " instead of " << expected;
    }
}

// A million nested brackets in an unknown key must be skipped and the layer still load.
TEST(ModelFile, DeepNestingInAnUnknownKeyIsSkipped) {
    const size_t depth = 1000000;
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    std::string text = linear_text_with(layer_text(empty_array, ",\"deep\":" + deep));
    EXPECT_EQ(parse_linear_model(text).layers.size(), 1u);

    // A million nested objects in an unknown key placed before the model's keys; substr(1) drops
    // the model text's opening brace so both pieces join into one object.
    std::string objects;
    for (size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    EXPECT_EQ(parse_linear_model("{\"x\":" + objects + "," + linear_text_with("").substr(1)).layers.size(),
              0u);

    // Unclosed nesting of that depth must still end in the EOF error.
    std::string unclosed = "{\"x\":" + std::string(depth, '[');
    EXPECT_NE(linear_error(unclosed).find("EOF while parsing"), std::string::npos);
}

// ---- saving ---------------------------------------------------------------------------

// A model whose text is a few hundred kilobytes.
LinearModel large_model() {
    LinearModel model;
    model.save_best_params = "big.json";
    model.layers = {full_layer(9)};
    model.layers[0].inputs = Matrix(200, 100, 0.123456f);
    return model;
}

// Writes with a direct block size of GetParam() bytes (the default is far
// above the texts here; 4096 sends them through the writer thread).
class DirectBlocks : public testing::TestWithParam<size_t> {
protected:
    // test_switches is global; TearDown restores the block size read when the fixture was built,
    // before SetUp changed it.
    void SetUp() override { test_switches.direct_output_block_bytes = GetParam(); }
    void TearDown() override { test_switches.direct_output_block_bytes = default_block_bytes; }
    const size_t default_block_bytes = test_switches.direct_output_block_bytes;
};
INSTANTIATE_TEST_SUITE_P(ModelFile, DirectBlocks, testing::Values(size_t(1) << 20, size_t(4096), size_t(3 * 4096)));

namespace {

// Runs `body` in a forked child whose files may not grow past 4096 bytes, as
// a full disk would stop a write; returns the child's wait status.
int status_under_a_small_file_size_limit(const std::function<int()>& body) {
    // The child exits with _exit and body's result, so neither the test framework's state nor its
    // buffered output is finalised twice.
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 4096 bytes; SIGXFSZ was ignored first, so a write past the
        // limit fails with an error instead of killing the child.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    // -1 when fork or waitpid fails.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return status;
}

}  // namespace

TEST_P(DirectBlocks, FailedWriteKeepsThePreviousFile) {
    TempDir dir;
    std::string path = dir.file("m.json");
    LinearModel good = full_linear_model();
    save_model_file(good, path);
    std::string previous = read_text(path);
    std::string err_path = dir.file("stderr.txt");

    // The child writes with a file size limit far below the model's size, as a
    // full disk would stop it; it must return normally and warn once.
    int status = status_under_a_small_file_size_limit([&] {
        // The child's standard error goes to a file, so its one warning line can be compared
        // exactly.
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        try {
            save_model_file(large_model(), path);
        } catch (...) {
            // Any exception gives status 3: a failed write must be reported as a warning, not
            // thrown.
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The target still holds the good model's bytes and loads.
    EXPECT_EQ(read_text(path), previous);
    expect_model_head(good, load_linear_model_file(path));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json", "stderr.txt"}));  // no temp left
    std::string warning = read_text(err_path);
    // os error 27 is EFBIG, what a write past RLIMIT_FSIZE returns once SIGXFSZ is ignored.
    EXPECT_EQ(warning,
              "brenik: warning: could not write model file " + path +
                  ": File too large (os error 27); the previous file is unchanged\n");
}

// A 1000000-byte old file is replaced by a short text with none of the old bytes left, and the new
// file keeps the old file's 0640 mode.
TEST(ModelFile, SaveReplacesTheWholeFileAndKeepsItsMode) {
    TempDir dir;
    std::string path = dir.file("m.json");
    write_text(path, std::string(1000000, 'x'));
    ::chmod(path.c_str(), 0640);
    LinearModel model = create_linear_model("linear", "m.json");
    save_model_file(model, path);
    EXPECT_EQ(read_text(path), empty_linear_text);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json"}));
}

TEST(ModelFile, SaveThroughSymbolicLinks) {
    TempDir dir;
    LinearModel model = create_linear_model("linear", "m.json");
    // A link to an existing file: the file is replaced, the link stays.
    write_text(dir.file("real.json"), "old");
    ASSERT_EQ(::symlink("real.json", dir.file("link.json").c_str()), 0);
    // Saving through a link writes the file it names; the link must stay a link, which replacing
    // its own directory entry would undo.
    save_model_file(model, dir.file("link.json"));
    EXPECT_EQ(read_text(dir.file("real.json")), empty_linear_text);
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("link.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A dangling link: the file it names is created.
    ASSERT_EQ(::symlink("new.json", dir.file("dangling.json").c_str()), 0);
    save_model_file(model, dir.file("dangling.json"));
    EXPECT_EQ(read_text(dir.file("new.json")), empty_linear_text);
}

TEST(ModelFile, FailedSaveThroughADanglingLinkCreatesNothing) {
    // The file a dangling link names is made like any new file: a write that
    // fails part-way (here at a file size limit) leaves no part of it.
    TempDir dir;
    std::string link = dir.file("best.json");
    ASSERT_EQ(::symlink("current.json", link.c_str()), 0);
    int status = status_under_a_small_file_size_limit([&] {
        ::close(2);
        // Standard error was closed to silence the warning; a failed save is expected to return
        // false, giving status 0.
        return save_model_file(large_model(), link) ? 1 : 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Only the dangling link remains: neither current.json nor a temporary.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"best.json"}));
    // With no limit in the parent, the same save through the link creates current.json with the
    // whole text.
    save_model_file(large_model(), link);
    EXPECT_EQ(read_text(dir.file("current.json")), model_json(large_model()));
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A FIFO is written in place rather than replaced, so the reader gets the text and the path stays
// a FIFO; the reader runs on its own thread because opening a FIFO for writing blocks until a
// reader opens it.
TEST(ModelFile, SaveIntoAPipeWritesInPlace) {
    TempDir dir;
    std::string path = dir.file("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_text(path); });
    save_model_file(create_linear_model("linear", "m.json"), path);
    reader.join();
    EXPECT_EQ(received, empty_linear_text);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ModelFile, UncreatableTargetsPanicWithTheOsError) {
    // The check a training run makes at its first improvement fails as the
    // save would; neither leaves anything behind.
    TempDir dir;
    write_text(dir.file("plain"), "x");
    ::mkdir(dir.file("sub").c_str(), 0755);
    LinearModel model;
    struct Case {
        std::string path;
        const char* os_error;
    } cases[] = {
        {dir.file("missing/m.json"), "No such file or directory (os error 2)"},
        {dir.file("plain/m.json"), "Not a directory (os error 20)"},
        {dir.file("sub"), "Is a directory (os error 21)"},
    };
    // The save and check_model_file_creatable must report the same OS error for each path.
    std::function<void(const std::string&)> attempts[] = {
        [&](const std::string& path) { save_model_file(model, path); },
        [](const std::string& path) { check_model_file_creatable(path); },
    };
    for (auto& attempt : attempts) {
        for (const Case& c : cases) {
            std::string error = panic_of([&] { attempt(c.path); });
            EXPECT_NE(error.find(c.os_error), std::string::npos) << c.path << ": " << error;
        }
        if (::geteuid() != 0) {  // root writes anywhere
            ::chmod(dir.file("sub").c_str(), 0555);
            // Write permission on sub was removed, so creating a file in it fails with EACCES; the
            // mode is restored afterwards.
            std::string error = panic_of([&] { attempt(dir.file("sub/m.json")); });
            EXPECT_NE(error.find("Permission denied (os error 13)"), std::string::npos) << error;
            ::chmod(dir.file("sub").c_str(), 0755);
        }
    }
    // An empty path reports ENOENT.
    EXPECT_NE(panic_of([&] { save_model_file(model, ""); }).find("No such file or directory (os error 2)"),
              std::string::npos);
    // The check on a creatable path succeeds and, like the failed attempts, leaves nothing: only
    // plain and sub remain.
    check_model_file_creatable(dir.file("new.json"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"plain", "sub"}));
}

// Saves both ways a file system may offer: an unnamed temporary file, or a
// named one beside the target.
class TempFileWays : public testing::TestWithParam<bool> {
protected:
    // true forces a named temporary beside the target; false lets the save use an unnamed
    // temporary where the file system offers one.
    void SetUp() override { test_switches.named_temp_files_only = GetParam(); }
    void TearDown() override { test_switches.named_temp_files_only = false; }
};

INSTANTIATE_TEST_SUITE_P(ModelFile, TempFileWays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "named" : "unnamed"; });

TEST_P(TempFileWays, SaveTakesOverAKilledSavesLeftover) {
    TempDir dir;
    // A 100000-byte leftover under the fixed temporary name must be taken over and removed.
    write_text(dir.file("m.json.brenik-tmp"), std::string(100000, 'x'));
    LinearModel model = full_linear_model();
    save_model_file(model, dir.file("m.json"));
    EXPECT_EQ(read_text(dir.file("m.json")), model_json(model));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json"}));
}

TEST_P(TempFileWays, SaveBesideAnotherSaveUnderWayWaitsForIt) {
    // Another process's save holds a lock on its temporary file while it
    // writes; this save takes the name only once that lock is released.
    TempDir dir;
    std::string busy = dir.file("m.json.brenik-tmp");
    write_text(busy, "half a model");
    // The lock is taken with flock on a separate descriptor, as another process would hold it;
    // closing that descriptor releases it.
    int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> released{false};
    std::thread other([&] {
        ::usleep(100000);
        // Set before the close, so a save that returned without waiting for the lock would see it
        // still false.
        released = true;
        ::close(fd);
    });
    LinearModel model = full_linear_model();
    save_model_file(model, dir.file("m.json"));
    EXPECT_TRUE(released);
    other.join();
    EXPECT_EQ(read_text(dir.file("m.json")), model_json(model));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json"}));
}

TEST_P(TempFileWays, KilledSavesLeaveALoadableFile) {
    // Two children save two models by turns until they are killed, at moments
    // spread over their writes; the target is always one of them, whole, and
    // the next save removes whatever the killed ones left.
    TempDir dir;
    std::string path = dir.file("m.json");
    LinearModel first = large_model(), second = large_model();
    // Different sizes and values, so a mix of the two texts, or a text cut short, matches neither.
    first.layers[0].inputs = Matrix(4000, 100, 0.25f);
    second.layers[0].inputs = Matrix(3000, 100, -1.5f);
    std::string texts[] = {model_json(first), model_json(second)};
    unsigned state = 12345;
    // Each round forks two children that save alternately without end, and the parent kills each
    // after 2 ms to just under 22 ms.
    for (int round = 0; round < 12; ++round) {
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child never leaves the loop; SIGKILL ends it, so no cleanup in the saver
                // runs.
                for (;;) {
                    save_model_file(first, path);
                    save_model_file(second, path);
                }
            }
        }
        for (pid_t child : children) {
            state = state * 1664525u + 1013904223u;
            ::usleep(2000 + (state >> 8) % 20000);
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        std::vector<std::string> names = dir.names();
        // The fixed temporary name, taken over by the next save: the named
        // file's whole life, or the unnamed file's between its link and the
        // rename (no call replaces a file with an unnamed one at once).
        std::vector<std::string> allowed = {"m.json", "m.json.brenik-tmp"};
        for (const std::string& name : names)
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
        // The target may not exist yet if both children were killed before their first rename.
        if (std::find(names.begin(), names.end(), "m.json") != names.end()) {
            std::string text = read_text(path);
            EXPECT_TRUE(text == texts[0] || text == texts[1]) << "round " << round << ": " << text.size();
        }
    }
    // One uninterrupted save removes any leftover temporary.
    save_model_file(first, path);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json"}));
}

TEST(ModelFile, InconsistentMatrixIsRefusedBeforeTheFileChanges) {
    TempDir dir;
    std::string path = dir.file("m.json");
    write_text(path, "previous");
    LinearModel model;
    model.layers = {Layer{}};
    // The shape is refused while the text is built: the old bytes remain and no temporary is left.
    model.layers[0].weights.rows = 2;  // shape says 2 x 2, data holds nothing
    model.layers[0].weights.cols = 2;
    EXPECT_NE(panic_of([&] { save_model_file(model, path); }).find("2 x 2 matrix holding 0"),
              std::string::npos);
    EXPECT_EQ(read_text(path), "previous");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json"}));
}

// Several format threads must produce the same bytes as one.
TEST(ModelFile, ThreadsFormatLargeMatricesIntoTheSameBytes) {
    BitSource bits{77};
    LinearModel model = full_linear_model();
    model.layers[0].activation_inputs = random_matrix(bits, 1031, 517);  // chunks of whole rows
    model.layers[2].binary_mask = random_matrix(bits, 3, 200000);        // a row wider than a chunk
    Matrix storage = random_matrix(bits, 900, 601);
    MatrixView gapped{storage.data.data(), 900, 600, 601};  // rows apart, as in a caller's array
    std::vector<StoredArrays> stored;
    // stored_arrays_of gives each layer's arrays as the writer reads them; replacing the first
    // layer's inputs with the view makes the writer read from storage whose rows are not packed.
    for (const Layer& layer : model.layers) stored.push_back(stored_arrays_of(layer));
    stored[0].inputs = gapped;
    auto text_with = [&](size_t threads, size_t fail_after) {
        std::string text;
        JsonSink sink;
        sink.format_threads = threads;
        // Throwing once the text would pass fail_after bytes makes the write fail part-way, as a
        // full disk would.
        sink.flush = [&](const char* bytes, size_t n) {
            if (text.size() + n > fail_after) throw std::runtime_error("disk full");
            text.append(bytes, n);
        };
        write_model_json(sink, model, stored);
        return text;
    };
    // SIZE_MAX never triggers the failure.
    std::string one_thread = text_with(1, SIZE_MAX);
    for (size_t threads : {2, 3, 8}) {
        // Compared inside EXPECT_TRUE so a mismatch does not print texts of megabytes.
        EXPECT_TRUE(text_with(threads, SIZE_MAX) == one_thread) << threads << " threads";
        // A failing write ends the text with the error, the threads stopped.
        EXPECT_THROW(text_with(threads, one_thread.size() / 2), std::runtime_error);
    }
}

// Around the page cache or through it, whole blocks or a partial last one:
// the file holds the text.
TEST_P(DirectBlocks, SavedFileHoldsTheTextWhicheverWayItIsWritten) {
    TempDir dir;
    BitSource bits{5};
    LinearModel model = full_linear_model();
    for (size_t rows : {0, 1, 40, 333}) {
        // Row counts of 0 to 333 give texts of several sizes, so with each block size the last
        // block can come out whole or partial.
        model.layers[0].activation_inputs = random_matrix(bits, rows, 61);
        const std::string text = model_json(model);
        for (bool direct : {true, false}) {
            // false sends the write through the page cache; direct_output is set back to true
            // after each save.
            test_switches.direct_output = direct;
            save_model_file(model, dir.file("m.json"));
            test_switches.direct_output = true;
            EXPECT_TRUE(read_text(dir.file("m.json")) == text) << rows << " rows, direct " << direct;
        }
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.json"}));
}

// ---- loading ----------------------------------------------------------------------------

TEST(ModelFile, LoadFailuresCarryTheOsErrorOrThePosition) {
    TempDir dir;
    EXPECT_NE(panic_of([&] { load_linear_model_file(dir.file("none.json")); })
                  .find("No such file or directory (os error 2)"),
              std::string::npos);
    EXPECT_NE(panic_of([&] { load_categorical_model_file(dir.path); })
                  .find("Is a directory (os error 21)"),
              std::string::npos);
    EXPECT_NE(panic_of([&] { load_linear_model_file(""); })
                  .find("No such file or directory (os error 2)"),
              std::string::npos);
    // A path with an embedded NUL cannot be passed to the OS, and the message says so.
    EXPECT_NE(panic_of([&] { load_linear_model_file(std::string("a\0b", 3)); }).find("NUL byte"),
              std::string::npos);
    write_text(dir.file("bad.json"), linear_text_with("") + "\n{}");
    // A parse error in a loaded file is prefixed with the path; the "{}" on the second line begins
    // at column 1.
    EXPECT_EQ(panic_of([&] { load_linear_model_file(dir.file("bad.json")); }),
              "cannot load model file " + dir.file("bad.json") +
                  ": trailing characters at line 2 column 1");
}

}  // namespace
