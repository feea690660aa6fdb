"""Small fully connected neural networks trained on NumPy float32 arrays.

Every function works on copies: the model and optimiser objects passed in are
never changed. Internal failures raise PanicException, which derives from
BaseException (not Exception) and is not an attribute of the module.
"""

from typing import Literal, SupportsFloat, SupportsIndex, final

import numpy as np
import numpy.typing as npt

__all__ = [
    "create_linear_model",
    "create_categorical_model",
    "add_linear_model_layer",
    "add_categorical_model_layer",
    "create_optimizer",
    "train_linear_model",
    "train_categorical_model",
    "load_linear_model",
    "evaluate_linear_model",
    "load_categorical_model",
    "evaluate_categorical_model",
]

_Real = SupportsFloat | SupportsIndex

# The selector texts that select something. The module accepts any text (an
# unknown one selects nothing and shows only as odd printed lines), so these
# types are what catches a typo such as "Adam" or "ReLU" before a run.
_LayerType = Literal["dense", "dropout"]
_Activation = Literal["relu", ""]  # "" (or None) for no activation

# The classes are not attributes of the module: their instances come only from
# the functions below, and calling a class raises TypeError.

@final
class LinearModel:
    """A regression model: linear output, mean squared error, tolerance accuracy."""

@final
class CategoricalModel:
    """A classification model: softmax output, categorical cross-entropy, arg-max accuracy."""

@final
class DynamicOptimizer:
    """An optimiser whose opt_type ("adam", "tf_adam" or "sgd") picks the update rule."""

def create_linear_model(output_type: Literal["linear"], save_best_params: str) -> LinearModel:
    """A new regression model without layers.

    output_type: "linear" (the output is the last layer's first column).
    save_best_params: path of the file that training keeps the best model in;
    "" writes no file. Loss: mean squared error; accuracy: the share of
    samples whose prediction is within 1.0 of the target.
    """

def create_categorical_model(output_type: Literal["softmax"], save_best_params: str) -> CategoricalModel:
    """A new classification model without layers.

    output_type: "softmax". save_best_params: path of the file that training
    keeps the best model in; "" writes no file. Loss: categorical
    cross-entropy; accuracy: the share of samples whose arg-max is the class.
    """

def add_linear_model_layer(
    model: LinearModel,
    n_inputs: SupportsIndex | None = None,
    n_neurons: SupportsIndex | None = None,
    layer_type: _LayerType | None = None,
    activation_type: _Activation | None = None,
    dropout_rate: _Real | None = None,
) -> LinearModel:
    """A new model: a copy of `model` with one layer appended (`model` is unchanged).

    n_inputs, n_neurons: a dense layer's input and output columns (0 to
    2**64-1, default 0); n_inputs must equal the previous layer's n_neurons
    (or the feature count), which is checked only when training runs.
    layer_type: "dense" or "dropout". activation_type: "relu", or ""/None
    for none. dropout_rate: the fraction of values a dropout layer zeroes in
    training, 0 to 1 (default 0.0).
    """

def add_categorical_model_layer(
    model: CategoricalModel,
    n_inputs: SupportsIndex | None = None,
    n_neurons: SupportsIndex | None = None,
    layer_type: _LayerType | None = None,
    activation_type: _Activation | None = None,
    dropout_rate: _Real | None = None,
) -> CategoricalModel:
    """A new model: a copy of `model` with one layer appended (`model` is unchanged).

    n_inputs, n_neurons: a dense layer's input and output columns (0 to
    2**64-1, default 0); the last layer's n_neurons is the number of classes.
    layer_type: "dense" or "dropout". activation_type: "relu", or ""/None
    for none. dropout_rate: the fraction of values a dropout layer zeroes in
    training, 0 to 1 (default 0.0).
    """

def create_optimizer(
    opt_type: Literal["adam", "tf_adam", "sgd"], learning_rate: _Real, decay: _Real
) -> DynamicOptimizer:
    """A new optimiser.

    opt_type: "adam" (bias-corrected moments), "tf_adam" (the correction
    folded into the step size) or "sgd". Epoch e uses the learning rate
    learning_rate / (1 + decay * (e - 1)); decay 0.0 keeps it fixed.
    """

def train_linear_model(
    model: LinearModel,
    opt: DynamicOptimizer,
    num_epochs: SupportsIndex,
    print_freq: SupportsIndex,
    x: npt.NDArray[np.float32],
    y: npt.NDArray[np.float32],
    val_x: npt.NDArray[np.float32],
    val_y: npt.NDArray[np.float32],
) -> None:
    """Trains a copy of `model` from fresh random weights, full batch; returns None.

    num_epochs: 0 to 65535. print_freq: the number of progress reports, 1 to
    65535 (every num_epochs // print_freq epochs; 0 raises PanicException).
    x: samples x features, float32; y: one float32 target per sample.
    val_x, val_y: the validation set, or np.zeros((0, 0), np.float32) and an
    empty vector for none. Progress lines go to file descriptor 1. The model
    with the lowest training loss is written to the model's save_best_params
    file: that file, not `model`, holds the result.
    """

def train_categorical_model(
    model: CategoricalModel,
    opt: DynamicOptimizer,
    num_epochs: SupportsIndex,
    print_freq: SupportsIndex,
    x: npt.NDArray[np.float32],
    y: npt.NDArray[np.int32],
    val_x: npt.NDArray[np.float32],
    val_y: npt.NDArray[np.int32],
) -> None:
    """Trains a copy of `model` from fresh random weights, full batch; returns None.

    As train_linear_model, with y and val_y int32 class indices, 0 to the
    last layer's n_neurons - 1 (not one-hot rows).
    """

def load_linear_model(save_best_params: str) -> LinearModel:
    """The regression model in a model file written by training."""

def evaluate_linear_model(
    model: LinearModel,
    val_x: npt.NDArray[np.float32],
    val_y: npt.NDArray[np.float32],
) -> None:
    """Prints one line per sample and a summary to file descriptor 1; returns None.

    The summary's "Validation MSE" is the mean absolute error; "Accuracy" the
    percentage of samples within 1.0 of their target.
    """

def load_categorical_model(save_best_params: str) -> CategoricalModel:
    """The classification model in a model file written by training."""

def evaluate_categorical_model(
    model: CategoricalModel,
    val_x: npt.NDArray[np.float32],
    val_y: npt.NDArray[np.int32],
) -> None:
    """Prints one line per sample and a summary to file descriptor 1; returns None.

    A sample's "Certainty" is the probability given to its true class; the
    summary is the percentage of samples whose arg-max is the true class.
    """
