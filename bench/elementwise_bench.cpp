// Times the element-wise passes of every variant this CPU runs on the shapes
// of the benchmark workloads, interleaved, best of several rounds:
//   elementwise_bench [rounds]
// One line per pass: microseconds per call for each variant and the speed-up
// of each against the baseline. In-place passes run on their own last output.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernels/elementwise.hpp"
#include "filled_matrix.hpp"

namespace {

// One benchmark case. The name gets the operand shape appended. run receives the variant to time
// and calls one of its kernels on operands the closure owns.
struct Pass {
    std::string name;
    std::function<void(const ElementwiseKernels&)> run;
};

// Makes one untimed call, then keeps calling until at least 0.02 s have passed and returns the
// mean. For example, 400 calls in 0.0201 s give 50.25 us. The loop always runs at least once
// because elapsed starts at 0, so calls is never zero.
double microseconds_per_call(const std::function<void(const ElementwiseKernels&)>& run, const ElementwiseKernels& k) {
    using Clock = std::chrono::steady_clock;
    run(k);  // warm-up
    int calls = 0;
    auto start = Clock::now();
    double elapsed = 0.0;
    while (elapsed < 0.02) {
        run(k);
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return elapsed / calls * 1e6;
}

// The operands of one pass over a rows x cols matrix, owned by the pass.
struct Arrays {
    // a, b and c come from filled with seeds 1, 2 and 3, so every run sees the same values. d
    // starts at zero and serves as the output, or as input and output for in-place passes. row
    // holds cols copies of 0.5.
    Matrix a, b, c, d;
    Vector row;
    explicit Arrays(size_t rows, size_t cols)
        : a(filled(rows, cols, 1)), b(filled(rows, cols, 2)), c(filled(rows, cols, 3)), d(rows, cols, 0.0f),
          row(cols, 0.5f) {}
};

std::vector<Pass> passes() {
    std::vector<Pass> list;
    // Each pass owns its Arrays through a shared_ptr, so copies of the std::function share one set
    // of operands. The name gets a suffix such as " 60000x10".
    auto add = [&](std::string name, size_t rows, size_t cols, auto body) {
        auto arrays = std::make_shared<Arrays>(rows, cols);
        char shape[32];
        std::snprintf(shape, sizeof shape, " %zux%zu", rows, cols);
        list.push_back({name + shape, [arrays, body](const ElementwiseKernels& k) { body(k, *arrays); }});
    };
    // The pass shapes use the benchmark workloads' batch rows and layer widths.
    for (auto [rows, cols] : {std::pair<size_t, size_t>{10000, 64}, {2000, 512}, {60000, 128}, {300, 64}}) {
        add("add_bias_relu", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.add_bias_relu(x.d.data.data(), rows, cols, x.row.data());
        });
        add("add_bias_relu_copy", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.add_bias_relu_copy(x.c.data.data(), x.d.data.data(), rows, cols, x.row.data());
        });
        add("relu_gradient", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.relu_gradient(x.a.data.data(), cols, x.d.data.data(), rows, cols);
        });
    }
    for (auto [rows, cols] : {std::pair<size_t, size_t>{10000, 1}, {60000, 10}, {300, 3}}) {
        add("add_bias", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.add_bias(x.d.data.data(), rows, cols, x.row.data());
        });
        add("add_column_sums", rows, cols,
            [=](const ElementwiseKernels& k, Arrays& x) { k.add_column_sums(x.a.data.data(), cols, rows, cols, x.row.data()); });
    }
    for (auto [rows, cols] : {std::pair<size_t, size_t>{60000, 10}, {300, 3}}) {
        add("softmax", rows, cols,
            [=](const ElementwiseKernels& k, Arrays& x) { k.softmax(x.a.data.data(), x.d.data.data(), rows, cols); });
        add("crossentropy divide", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            // The whole rows x cols matrix is treated as one flat run of rows * cols floats,
            // divided by rows.
            k.divide(x.a.data.data(), float(rows), x.d.data.data(), rows * cols);
        });
    }
    for (auto [rows, cols] : {std::pair<size_t, size_t>{10000, 1}, {2000, 1}}) {
        add("mean_squared_error_gradient", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.mean_squared_error_gradient(x.a.data.data(), x.b.data.data(), rows, cols, 1.0f, float(rows),
                                          x.d.data.data());
        });
    }
    add("dropout multiply", 10000, 64, [](const ElementwiseKernels& k, Arrays& x) {
        k.multiply(x.a.data.data(), 64, x.b.data.data(), 64, x.d.data.data(), 64, 10000, 64);
    });
    add("dropout mask", 10000, 64, [](const ElementwiseKernels& k, Arrays& x) {
        // The draw is rebuilt with the same fields on every call, so all variants see identical
        // input. The second field is 0.9 * 2^53 truncated to an integer, and the third is 1 / 0.9.
        MaskDraw draw{0x9E3779B97F4A7C15ull, uint64_t(0.9 * 0x1p53), 1.0f / 0.9f};
        // This covers every element of d, starting at offset 0.
        k.dropout_mask(draw, 0, x.d.size(), x.d.data.data());
    });
    // Both step structs are built once and copied into each lambda by [=], so every call and every
    // variant uses the same constants.
    AdamStep adam{0.9f, 0.1f, 0.271f, 0.999f, 0.001f, 0.002997f, -0.001f, 1e-7f};
    TfAdamStep tf_adam{0.9f, 0.1f, 0.999f, 0.001f, 0.0316f, 1e-7f};
    for (auto [rows, cols] : {std::pair<size_t, size_t>{64, 64}, {784, 128}, {512, 512}}) {
        add("adam", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.adam(adam, x.a.size(), x.a.data.data(), x.b.data.data(), x.c.data.data(), x.d.data.data());
        });
        add("tf_adam", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.tf_adam(tf_adam, x.a.size(), x.a.data.data(), x.b.data.data(), x.c.data.data(), x.d.data.data());
        });
        add("sgd", rows, cols, [=](const ElementwiseKernels& k, Arrays& x) {
            k.sgd(-0.001f, x.a.size(), x.a.data.data(), x.d.data.data());
        });
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0; then no round runs and every time stays at 1e30.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    // Variant 0 is the baseline that all speed-ups are measured against.
    ElementwiseVariants supported = supported_elementwise_variants();
    std::printf("%-38s", "pass (us per call)");
    for (size_t v = 0; v < supported.count; ++v) std::printf(" %10s", supported.variants[v]->name);
    for (size_t v = 1; v < supported.count; ++v) std::printf("   speed-up %s", supported.variants[v]->name);
    std::printf("\n");
    for (const Pass& pass : passes()) {
        std::vector<double> best(supported.count, 1e30);
        // Rounds are interleaved across variants, so slow drift in clock speed or cache state hits
        // them all alike; only the minimum is kept.
        for (int round = 0; round < rounds; ++round)
            for (size_t v = 0; v < supported.count; ++v)
                best[v] = std::min(best[v], microseconds_per_call(pass.run, *supported.variants[v]));
        std::printf("%-38s", pass.name.c_str());
        for (double t : best) std::printf(" %10.2f", t);
        // Speed-up is baseline time over variant time, e.g. 40 us against 10 us prints 4.00x.
        for (size_t v = 1; v < supported.count; ++v) std::printf("   %19.2fx", best[0] / best[v]);
        std::printf("\n");
        // Flushing shows each line as soon as its pass finishes.
        std::fflush(stdout);
    }
    return 0;
}
