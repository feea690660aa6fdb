#pragma once
// The keys of the model file's records, in the order the writer puts them,
// and the record field each one holds. The writer and the reader both go
// through these tables, so a key is spelled in one place only.

#include <string_view>

#include "model/categorical.hpp"
#include "model/linear.hpp"

// One key of a layer object and the Layer field it names.
struct LayerField {
    enum Kind { text, count, real, matrix, vector };
    std::string_view key;
    Kind kind;
    std::string Layer::*text_field = nullptr;
    uint64_t Layer::*count_field = nullptr;
    float Layer::*real_field = nullptr;
    Matrix Layer::*matrix_field = nullptr;
    Vector Layer::*vector_field = nullptr;

    constexpr LayerField(std::string_view key, std::string Layer::*field) : key(key), kind(text), text_field(field) {}
    constexpr LayerField(std::string_view key, uint64_t Layer::*field) : key(key), kind(count), count_field(field) {}
    constexpr LayerField(std::string_view key, float Layer::*field) : key(key), kind(real), real_field(field) {}
    constexpr LayerField(std::string_view key, Matrix Layer::*field) : key(key), kind(matrix), matrix_field(field) {}
    constexpr LayerField(std::string_view key, Vector Layer::*field) : key(key), kind(vector), vector_field(field) {}
};

inline constexpr LayerField layer_fields[] = {
    {"layer_type", &Layer::layer_type},
    {"activation_type", &Layer::activation_type},
    {"n_inputs", &Layer::n_inputs},
    {"n_neurons", &Layer::n_neurons},
    {"weights", &Layer::weights},
    {"biases", &Layer::biases},
    {"weight_regularizer_l1", &Layer::weight_regularizer_l1},
    {"weight_regularizer_l2", &Layer::weight_regularizer_l2},
    {"bias_regularizer_l1", &Layer::bias_regularizer_l1},
    {"bias_regularizer_l2", &Layer::bias_regularizer_l2},
    {"inputs", &Layer::inputs},
    {"activation_inputs", &Layer::activation_inputs},
    {"dweights", &Layer::dweights},
    {"dbiases", &Layer::dbiases},
    {"weight_momentums", &Layer::weight_momentums},
    {"weight_cache", &Layer::weight_cache},
    {"bias_momentums", &Layer::bias_momentums},
    {"bias_cache", &Layer::bias_cache},
    {"dropout_rate", &Layer::dropout_rate},
    {"binary_mask", &Layer::binary_mask},
};

// One key of a model object and the field it names: the layer list, a text
// or a number.
template <class Model>
struct ModelField {
    enum Kind { layers, text, real };
    std::string_view key;
    Kind kind;
    std::vector<Layer> Model::*layers_field = nullptr;
    std::string Model::*text_field = nullptr;
    float Model::*real_field = nullptr;

    constexpr ModelField(std::string_view key, std::vector<Layer> Model::*field)
        : key(key), kind(layers), layers_field(field) {}
    constexpr ModelField(std::string_view key, std::string Model::*field) : key(key), kind(text), text_field(field) {}
    constexpr ModelField(std::string_view key, float Model::*field) : key(key), kind(real), real_field(field) {}
};

inline constexpr ModelField<LinearModel> linear_model_fields[] = {
    {"layers", &LinearModel::layers},
    {"output_type", &LinearModel::output_type},
    {"loss_type", &LinearModel::loss_type},
    {"acc_type", &LinearModel::acc_type},
    {"acc_precision", &LinearModel::acc_precision},
    {"save_best_params", &LinearModel::save_best_params},
};

inline constexpr ModelField<CategoricalModel> categorical_model_fields[] = {
    {"layers", &CategoricalModel::layers},
    {"output_type", &CategoricalModel::output_type},
    {"loss_type", &CategoricalModel::loss_type},
    {"acc_type", &CategoricalModel::acc_type},
    {"save_best_params", &CategoricalModel::save_best_params},
};

// The keys of an array object.
inline constexpr std::string_view array_fields[] = {"v", "dim", "data"};
