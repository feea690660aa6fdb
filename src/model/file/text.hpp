#pragma once
// The model file's JSON text, apart from the file itself: the writer streams
// into a sink, the reader parses one whole buffer.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/categorical.hpp"
#include "model/linear.hpp"

struct TextPlan;

// The arrays that a layer's forward stores, as the file shows them. A
// training run keeps them apart from its layers (the first layer's inputs
// are the caller's samples, which it never copies), so a save takes them as
// views, one record per layer.
struct StoredArrays {
    MatrixView inputs;
    MatrixView activation_inputs;
    MatrixView binary_mask;
};

// The layer's own three arrays.
StoredArrays stored_arrays_of(const Layer& layer);

// One large output buffer; whenever it fills, its contents go to `flush`
// (a file descriptor, a string). Large chunks keep system calls rare.
struct JsonSink {
    std::function<void(const char* bytes, size_t n)> flush;
    std::vector<char> buffer = std::vector<char>(size_t(1) << 20);
    size_t used = 0;
    size_t format_threads = 1;  // above 1: large arrays are formatted on the pool (same bytes)
    TextPlan* plan = nullptr;   // the writer's own: large arrays are planned, not formatted, here
};

// Writes the whole compact text and flushes the rest of the buffer. With
// `stored` (one per layer) the layers' stored arrays are taken from there.
void write_model_json(JsonSink& sink, const LinearModel& model, std::span<const StoredArrays> stored = {});
void write_model_json(JsonSink& sink, const CategoricalModel& model, std::span<const StoredArrays> stored = {});

// The whole text in memory.
std::string model_json(const LinearModel& model);
std::string model_json(const CategoricalModel& model);

// Parses one model text. Panics with the reader's description ending in
// "at line L column C" when the text breaks any rule; nothing is returned then.
LinearModel parse_linear_model(std::string_view text);
CategoricalModel parse_categorical_model(std::string_view text);
