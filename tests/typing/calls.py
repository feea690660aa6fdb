"""Calls to type-check against the installed stubs, with `mypy --strict` and
with pyright in strict mode (pyrightconfig.json here); never run.

The correct calls must pass. Each wrong call carries an ignore comment with the
error code that mypy must report for it: both checkers also report an ignore
that nothing needed, so a stub that stopped catching one fails the check.
"""

from typing import assert_type

import numpy as np

import brenik

x = np.zeros((4, 2), np.float32)
labels = np.zeros(4, np.int32)
targets = np.zeros(4, np.float32)
doubles = np.zeros((4, 2))

categorical = brenik.create_categorical_model("softmax", "model.json")
categorical = brenik.add_categorical_model_layer(categorical, 2, 3, "dense", "relu")
categorical = brenik.add_categorical_model_layer(categorical, layer_type="dropout", dropout_rate=0.1)
categorical = brenik.add_categorical_model_layer(categorical, 3, 3, "dense", "")
categorical = brenik.add_categorical_model_layer(categorical, 3, 3, "dense", None)
opt = brenik.create_optimizer("adam", 0.01, 0)
assert_type(brenik.train_categorical_model(categorical, opt, 10, 1, x, labels, x, labels), None)
assert_type(brenik.load_categorical_model("model.json"), brenik.CategoricalModel)
brenik.evaluate_categorical_model(categorical, x, labels)

linear = brenik.add_linear_model_layer(brenik.create_linear_model("linear", ""), np.int64(2), 1, "dense")
linear = brenik.add_linear_model_layer(linear, activation_type="relu")
brenik.train_linear_model(linear, brenik.create_optimizer("tf_adam", 0.01, 0.0), 10, 1, x, targets, x, targets)
brenik.train_linear_model(linear, brenik.create_optimizer("sgd", 0.1, 0.001), 10, 1, x, targets, x, targets)
assert_type(brenik.load_linear_model("model.json"), brenik.LinearModel)

brenik.create_optimizer(b"adam", 0.01, 0.0)  # type: ignore[arg-type]
brenik.add_categorical_model_layer(categorical, 2.0)  # type: ignore[arg-type]
brenik.add_linear_model_layer(categorical)  # type: ignore[arg-type]
brenik.train_categorical_model(categorical, opt, 10, 1, x, targets, x, labels)  # type: ignore[arg-type]
brenik.train_linear_model(linear, opt, 10, 1, doubles, targets, x, targets)  # type: ignore[arg-type]
brenik.evaluate_linear_model(linear, x)  # type: ignore[call-arg]

# Selector texts with a typo: the module accepts them and they select nothing.
brenik.create_optimizer("Adam", 0.01, 0.0)  # type: ignore[arg-type]
brenik.create_optimizer("SGD", 0.01, 0.0)  # type: ignore[arg-type]
brenik.add_linear_model_layer(linear, 2, 1, "dense", "ReLU")  # type: ignore[arg-type]
brenik.add_linear_model_layer(linear, 2, 1, "dense", "rleu")  # type: ignore[arg-type]
brenik.add_categorical_model_layer(categorical, 2, 1, "Dense")  # type: ignore[arg-type]
brenik.add_categorical_model_layer(categorical, layer_type="drop")  # type: ignore[arg-type]
brenik.create_categorical_model("Softmax", "model.json")  # type: ignore[arg-type]
brenik.create_linear_model("softmax", "model.json")  # type: ignore[arg-type]


# The three classes are not attributes of the module: their instances come only
# from its functions. The stub names them so that annotations can.
def annotated(m: brenik.LinearModel, c: brenik.CategoricalModel, o: brenik.DynamicOptimizer) -> None:
    assert_type(brenik.add_linear_model_layer(m), brenik.LinearModel)
    assert_type(brenik.add_categorical_model_layer(c), brenik.CategoricalModel)
    assert_type(o, brenik.DynamicOptimizer)
