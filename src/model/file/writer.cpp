// The compact model text: keys in record order, no whitespace, no final line feed.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>

#include "format/format.hpp"
#include "model/file/fields.hpp"
#include "model/file/text.hpp"
#include "panic.hpp"
#include "pool/thread_pool.hpp"
#include "system/condition_wait.hpp"

namespace {

// Room for `n` more bytes, flushing the buffer first when it lacks it.
char* reserve(JsonSink& sink, size_t n) {
    if (sink.buffer.size() - sink.used < n) {
        sink.flush(sink.buffer.data(), sink.used);
        sink.used = 0;
        if (sink.buffer.size() < n) sink.buffer.resize(n);
    }
    return sink.buffer.data() + sink.used;
}

void commit(JsonSink& sink, const char* end) { sink.used = size_t(end - sink.buffer.data()); }

void put(JsonSink& sink, std::string_view text) {
    char* out = reserve(sink, text.size());
    std::memcpy(out, text.data(), text.size());
    commit(sink, out + text.size());
}

void put_unsigned(JsonSink& sink, uint64_t value) {
    char* out = reserve(sink, 24);
    commit(sink, std::to_chars(out, out + 24, value).ptr);
}

void put_float(JsonSink& sink, float value) {
    commit(sink, write_json_float(reserve(sink, json_float_max_chars), value));
}

// Quotation mark, backslash and the five short escapes; other control
// characters as \u00xx with lowercase hex; every other byte unchanged.
void put_string(JsonSink& sink, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    put(sink, "\"");
    for (unsigned char c : text) {
        char* out = reserve(sink, 6);
        switch (c) {
            case '"': out = std::copy_n("\\\"", 2, out); break;
            case '\\': out = std::copy_n("\\\\", 2, out); break;
            case '\b': out = std::copy_n("\\b", 2, out); break;
            case '\f': out = std::copy_n("\\f", 2, out); break;
            case '\n': out = std::copy_n("\\n", 2, out); break;
            case '\r': out = std::copy_n("\\r", 2, out); break;
            case '\t': out = std::copy_n("\\t", 2, out); break;
            default:
                if (c < 0x20) {
                    out = std::copy_n("\\u00", 4, out);
                    *out++ = hex[c >> 4];
                    *out++ = hex[c & 15];
                } else {
                    *out++ = char(c);
                }
        }
        commit(sink, out);
    }
    put(sink, "\"");
}

// The hot loop of a model file: inputs and masks hold one float per sample
// and column. The values go into the buffer a block at a time. `first` says
// whether values[0] opens the array (no comma before it).
void put_float_run(JsonSink& sink, const float* values, size_t count, bool first) {
    constexpr size_t block = 4096;
    if (first && count > 0) {
        put_float(sink, values[0]);
        ++values;
        --count;
    }
    for (size_t i = 0; i < count; i += block) {
        const size_t n = std::min(block, count - i);
        char* out = reserve(sink, n * json_float_list_chars + json_float_max_chars);
        commit(sink, write_json_float_list(out, values + i, n));
    }
}

void put_floats(JsonSink& sink, const float* values, size_t count) {
    put(sink, "[");
    put_float_run(sink, values, count, true);
    put(sink, "]");
}

// A matrix whose data disagrees with its shape would make a file that cannot
// be loaded again; it is refused before anything is written.
MatrixView saved_view(const Matrix& m) {
    if (m.data.size() != checked_element_count(m.rows, m.cols))
        throw Panic("cannot save a " + std::to_string(m.rows) + " x " + std::to_string(m.cols) +
                    " matrix holding " + std::to_string(m.data.size()) + " elements");
    return MatrixView{m.data.data(), m.rows, m.cols, m.cols};
}

// ---- large matrices on the pool -------------------------------------------------
//
// With several threads the text is first planned: everything but the large
// matrices is formatted into literal pieces, and each large matrix becomes a
// run of chunks of chunk_values values. The pool's threads then format the
// chunks while the calling thread sends the pieces in order (send_plan).

// About 300 KB of text per chunk, a few chunks in memory at a time: small
// enough that the buffers cost few page faults, large enough that handing
// chunks over costs little.
constexpr size_t chunk_values = size_t(1) << 14;
// Smaller matrices are formatted while planning.
constexpr size_t min_chunked_values = size_t(1) << 14;

}  // namespace

// Bytes formatted while planning, or the values [begin, end) of a matrix (in
// row-major order) still to format.
struct TextPiece {
    std::string bytes;
    MatrixView matrix;
    size_t begin = 0;
    size_t end = 0;
    bool is_chunk() const { return end > begin; }
};

struct TextPlan {
    std::vector<TextPiece> pieces;
};

namespace {

void add_bytes(TextPlan& plan, const char* bytes, size_t n) {
    if (plan.pieces.empty() || plan.pieces.back().is_chunk()) plan.pieces.emplace_back();
    plan.pieces.back().bytes.append(bytes, n);
}

// Values [begin, end) of m as the one-thread loop writes them: a comma before
// every value but the matrix's first. Returns the end of the text.
char* format_values(char* out, MatrixView m, size_t begin, size_t end) {
    if (begin == 0) {
        out = write_json_float(out, m.data[0]);
        ++begin;
    }
    if (m.row_stride == m.cols) return write_json_float_list(out, m.data + begin, end - begin);
    for (size_t k = begin; k < end;) {
        const size_t i = k / m.cols;
        const size_t j = k % m.cols;
        const size_t n = std::min(m.cols - j, end - k);
        out = write_json_float_list(out, m.data + i * m.row_stride + j, n);
        k += n;
    }
    return out;
}

struct ChunkText {
    // Uninitialised: every byte sent is written first.
    std::unique_ptr<char[]> text{new char[chunk_values * json_float_list_chars + json_float_max_chars]};
    size_t used = 0;
    bool ready = false;  // formatted and not yet sent; under the pipeline's mutex
};

// The chunks of a plan in flight: chunk c is formatted into slot c % slots,
// once the chunk that slot held before has been sent.
struct ChunkPipeline {
    std::vector<const TextPiece*> chunks;
    std::vector<ChunkText> slots;
    std::mutex mutex;
    std::condition_variable changed;
    size_t claimed = 0;    // chunks handed to a formatter, under mutex
    size_t sent = 0;       // under mutex
    bool stopped = false;  // sending failed: nothing more to format; under mutex
};

// Formats the next chunk when its slot is free, with the lock released
// meanwhile; false when none is.
bool format_next(ChunkPipeline& pipeline, std::unique_lock<std::mutex>& lock) {
    size_t chunk = pipeline.claimed;
    if (chunk >= pipeline.chunks.size() || chunk >= pipeline.sent + pipeline.slots.size()) return false;
    ++pipeline.claimed;
    ChunkText& slot = pipeline.slots[chunk % pipeline.slots.size()];
    lock.unlock();
    const TextPiece& piece = *pipeline.chunks[chunk];
    slot.used = size_t(format_values(slot.text.get(), piece.matrix, piece.begin, piece.end) - slot.text.get());
    lock.lock();
    slot.ready = true;
    pipeline.changed.notify_all();
    return true;
}

// Sends the plan's pieces in order. The pool's other threads format chunks
// ahead, at most a window of slots; the calling thread sends each chunk once
// it is ready and formats one itself while it waits. The bytes are those of
// one thread, and the file's writes stay on the calling thread.
void send_plan(JsonSink& sink, const TextPlan& plan, size_t threads) {
    ChunkPipeline pipeline;
    for (const TextPiece& piece : plan.pieces)
        if (piece.is_chunk()) pipeline.chunks.push_back(&piece);
    pipeline.slots = std::vector<ChunkText>(2 * threads);
    auto formatter = [&](size_t) {
        std::unique_lock<std::mutex> lock(pipeline.mutex);
        while (pipeline.claimed < pipeline.chunks.size() && !pipeline.stopped)
            if (!format_next(pipeline, lock)) condition_wait(pipeline.changed, lock);  // until a send frees a slot
    };
    auto send_chunk = [&](size_t chunk) {
        ChunkText& slot = pipeline.slots[chunk % pipeline.slots.size()];
        std::unique_lock<std::mutex> lock(pipeline.mutex);
        while (!slot.ready)
            if (!format_next(pipeline, lock)) condition_wait(pipeline.changed, lock);
        lock.unlock();
        sink.flush(slot.text.get(), slot.used);
        lock.lock();
        slot.ready = false;
        ++pipeline.sent;
        pipeline.changed.notify_all();
    };
    auto send_all = [&] {
        try {
            size_t chunk = 0;
            for (const TextPiece& piece : plan.pieces) {
                if (piece.is_chunk())
                    send_chunk(chunk++);
                else
                    sink.flush(piece.bytes.data(), piece.bytes.size());
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(pipeline.mutex);
            pipeline.stopped = true;
            pipeline.changed.notify_all();
            throw;
        }
    };
    parallel_for_alongside(threads - 1, formatter, send_all);
}

void put_matrix(JsonSink& sink, MatrixView m) {
    put(sink, "{\"v\":1,\"dim\":[");
    put_unsigned(sink, m.rows);
    put(sink, ",");
    put_unsigned(sink, m.cols);
    put(sink, "],\"data\":[");
    size_t count = m.rows * m.cols;
    if (m.cols > 0 && sink.plan != nullptr && count >= min_chunked_values) {
        sink.flush(sink.buffer.data(), sink.used);  // into the plan, before the chunks
        sink.used = 0;
        for (size_t begin = 0; begin < count; begin += chunk_values)
            sink.plan->pieces.push_back({{}, m, begin, std::min(count, begin + chunk_values)});
    } else if (m.cols > 0) {  // a view of no columns may have no storage to point into
        if (m.row_stride == m.cols)
            put_float_run(sink, m.data, count, true);
        else
            for (size_t i = 0; i < m.rows; ++i) put_float_run(sink, m.data + i * m.row_stride, m.cols, i == 0);
    }
    put(sink, "]}");
}

void put_matrix(JsonSink& sink, const Matrix& m) { put_matrix(sink, saved_view(m)); }

void put_vector(JsonSink& sink, const Vector& v) {
    put(sink, "{\"v\":1,\"dim\":[");
    put_unsigned(sink, v.size());
    put(sink, "],\"data\":");
    put_floats(sink, v.data(), v.size());
    put(sink, "}");
}

// `"key":`, after the record's opening brace or a comma.
void put_key(JsonSink& sink, std::string_view key, bool first) {
    put(sink, first ? "{\"" : ",\"");
    put(sink, key);
    put(sink, "\":");
}

// The field's view among a layer's stored arrays, or null for the other fields.
const MatrixView* stored_field(const StoredArrays& stored, Matrix Layer::*field) {
    if (field == &Layer::inputs) return &stored.inputs;
    if (field == &Layer::activation_inputs) return &stored.activation_inputs;
    if (field == &Layer::binary_mask) return &stored.binary_mask;
    return nullptr;
}

void put_layer(JsonSink& sink, const Layer& layer, const StoredArrays& stored) {
    bool first = true;
    for (const LayerField& field : layer_fields) {
        put_key(sink, field.key, first);
        first = false;
        switch (field.kind) {
            case LayerField::text: put_string(sink, layer.*field.text_field); break;
            case LayerField::count: put_unsigned(sink, layer.*field.count_field); break;
            case LayerField::real: put_float(sink, layer.*field.real_field); break;
            case LayerField::vector: put_vector(sink, layer.*field.vector_field); break;
            case LayerField::matrix:
                if (const MatrixView* view = stored_field(stored, field.matrix_field))
                    put_matrix(sink, *view);
                else
                    put_matrix(sink, layer.*field.matrix_field);
                break;
        }
    }
    put(sink, "}");
}

template <class Model, size_t N>
void put_model(JsonSink& sink, const Model& model, const ModelField<Model> (&fields)[N],
               std::span<const StoredArrays> stored) {
    bool first = true;
    for (const ModelField<Model>& field : fields) {
        put_key(sink, field.key, first);
        first = false;
        switch (field.kind) {
            case ModelField<Model>::text: put_string(sink, model.*field.text_field); break;
            case ModelField<Model>::real: put_float(sink, model.*field.real_field); break;
            case ModelField<Model>::layers: {
                const std::vector<Layer>& layers = model.*field.layers_field;
                put(sink, "[");
                for (size_t i = 0; i < layers.size(); ++i) {
                    if (i > 0) put(sink, ",");
                    put_layer(sink, layers[i], stored.empty() ? stored_arrays_of(layers[i]) : stored[i]);
                }
                put(sink, "]");
                break;
            }
        }
    }
    put(sink, "}");
}

void put_model(JsonSink& sink, const LinearModel& model, std::span<const StoredArrays> stored) {
    put_model(sink, model, linear_model_fields, stored);
}

void put_model(JsonSink& sink, const CategoricalModel& model, std::span<const StoredArrays> stored) {
    put_model(sink, model, categorical_model_fields, stored);
}

void finish(JsonSink& sink) {
    sink.flush(sink.buffer.data(), sink.used);
    sink.used = 0;
}

template <class Model>
void write_text(JsonSink& sink, const Model& model, std::span<const StoredArrays> stored) {
    if (sink.format_threads <= 1) {
        put_model(sink, model, stored);
        finish(sink);
        return;
    }
    TextPlan plan;
    JsonSink planner;
    planner.buffer.resize(size_t(64) << 10);
    planner.plan = &plan;
    planner.flush = [&plan](const char* bytes, size_t n) { add_bytes(plan, bytes, n); };
    put_model(planner, model, stored);
    finish(planner);
    finish(sink);  // whatever the caller had put there comes first
    send_plan(sink, plan, sink.format_threads);
}

}  // namespace

StoredArrays stored_arrays_of(const Layer& layer) {
    return {saved_view(layer.inputs), saved_view(layer.activation_inputs), saved_view(layer.binary_mask)};
}

void write_model_json(JsonSink& sink, const LinearModel& model, std::span<const StoredArrays> stored) {
    write_text(sink, model, stored);
}

void write_model_json(JsonSink& sink, const CategoricalModel& model, std::span<const StoredArrays> stored) {
    write_text(sink, model, stored);
}

namespace {

template <class Model>
std::string text_of(const Model& model) {
    std::string text;
    JsonSink sink;
    sink.buffer.resize(size_t(64) << 10);  // the string grows anyway; small texts stay cheap
    sink.flush = [&text](const char* bytes, size_t n) { text.append(bytes, n); };
    write_model_json(sink, model);
    return text;
}

}  // namespace

std::string model_json(const LinearModel& model) { return text_of(model); }
std::string model_json(const CategoricalModel& model) { return text_of(model); }
