/*
 * Formats the progress and result lines of training and evaluation and writes them to standard
 * output. Each formatter returns a complete line ending in a newline. print_line hands that line
 * to write_line, which writes it with write_all and turns a nonzero error code into a Panic naming
 * the stream and the OS error.
 */
#include "model/report.hpp"

#include <unistd.h>

#include <cstring>

#include "format/format.hpp"
#include "panic.hpp"
#include "system/io.hpp"

// Epoch numbers are right-aligned to four places; longer ones are written in full.
static std::string padded_epoch(uint32_t epoch) {
    std::string digits = std::to_string(epoch);
    // For example, epoch 7 becomes "   7", while 12345 is already five digits and stays as it is.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), ' ');
    return digits;
}

static std::string three(float value) { return format_fixed(value, 3); }
static std::string one(float value) { return format_fixed(value, 1); }

std::string training_line(uint32_t epoch, float accuracy, float data_loss, float reg_loss,
                          const std::string& loss_type, float learning_rate) {
    // The figure after "loss:" is this sum; the brackets then show its two parts.
    float total = data_loss + reg_loss;
    // The learning rate uses the shortest form instead of three fixed decimals, so small rates
    // stay readable.
    return "epoch: " + padded_epoch(epoch) + ", acc: " + three(accuracy) + ", loss: " +
           three(total) + " [" + loss_type + ": " + three(data_loss) + ", reg: " +
           three(reg_loss) + "], lr " + format_shortest(learning_rate) + "\n";
}

std::string validation_line(float accuracy, float data_loss, float reg_loss,
                            const std::string& loss_type) {
    float total = data_loss + reg_loss;
    return "validation:  acc: " + three(accuracy) + ", loss: " + three(total) + " [" +
           loss_type + ": " + three(data_loss) + ", reg: " + three(reg_loss) + "]\n";
}

std::string linear_sample_line(float target, float prediction, float error) {
    return "True: " + three(target) + ", Predicted: " + three(prediction) + ", Error " +
           three(error) + "\n";
}

std::string linear_summary_line(float mean_error, float percent) {
    return "Validation MSE: " + three(mean_error) + ", Accuracy " + one(percent) + "%\n";
}

// Target and prediction are class indices written as integers, and certainty is a percentage with
// one decimal.
std::string categorical_sample_line(int32_t target, int32_t prediction, float certainty) {
    return "True: " + std::to_string(target) + ", Predicted: " + std::to_string(prediction) +
           ", Certainty: " + one(certainty) + "%\n";
}

std::string categorical_summary_line(float percent) {
    return "Validation accuracy " + one(percent) + "%\n";
}

void write_line(int fd, const std::string& line, const char* stream_name, const RunHooks& hooks) {
    // write_all gets the interrupt check so a long write can still notice Ctrl-C. A return of 0
    // means success, and any other value is an OS error code passed to strerror.
    int error = write_all(fd, line.data(), line.size(), hooks.check_interrupt);
    if (error != 0)
        throw Panic(std::string("failed printing to ") + stream_name + ": " + std::strerror(error) +
                    " (os error " + std::to_string(error) + ")");
}

void print_line(const std::string& line, const RunHooks& hooks) {
    write_line(STDOUT_FILENO, line, "stdout", hooks);
}
