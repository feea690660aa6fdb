"""examples/brenik_output.py: printed lines captured and read back as numbers."""

import pathlib
import sys

import numpy as np
import pytest

import brenik
from model_files import expect_panic, f32, i32

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from brenik_output import Epoch, Sample, run  # noqa: E402

# Models without layers: the linear prediction is the first column of x, the
# categorical output the softmax of x.
X = f32([[1.5], [2.0], [5.0]])
Y = f32([1, 2, 3])  # errors 0.5, 0 and 2: two within 1.0, mean 0.833, squared mean 1.417
LOG_P = np.log(f32([[0.1, 0.7, 0.2], [0.6, 0.3, 0.1]])).astype(np.float32)


@pytest.mark.parametrize("evaluate, model, x, y, samples, mean_abs_error, accuracy", [
    (brenik.evaluate_linear_model, brenik.create_linear_model("linear", ""), X, Y,
     [Sample(1.0, 1.5, error=0.5), Sample(2.0, 2.0, error=0.0), Sample(3.0, 5.0, error=2.0)],
     0.833, 66.7),
    (brenik.evaluate_categorical_model, brenik.create_categorical_model("softmax", ""),
     LOG_P, i32([1, 1]), [Sample(1, 1, certainty=70.0), Sample(1, 0, certainty=30.0)],
     None, 50.0),
])
def test_evaluation_figures(capfd, evaluate, model, x, y, samples, mean_abs_error, accuracy):
    out = run(evaluate, model, x, y)
    assert capfd.readouterr().out == ""  # nothing reached the real descriptor 1
    assert len(out.lines) == len(samples) + 1
    assert (out.samples, out.mean_abs_error, out.accuracy) == (samples, mean_abs_error, accuracy)


@pytest.mark.parametrize("val_x, val_y, validation", [
    (X, Y, dict(val_acc=0.667, val_loss=1.417, val_data_loss=1.417, val_reg_loss=0.0)),
    (np.zeros((0, 0), np.float32), f32([]), {}),
])
def test_training_figures(capfd, val_x, val_y, validation):
    opt = brenik.create_optimizer("sgd", 0.1, 0.0)
    out = run(brenik.train_linear_model, brenik.create_linear_model("linear", ""), opt,
              4, 2, X, Y, val_x, val_y)
    assert capfd.readouterr().out == ""
    assert out.epochs == [Epoch(e, 0.667, 1.417, 1.417, 0.0, 0.1, **validation) for e in (2, 4)]
    assert len(out.lines) == 2 * (1 + bool(validation))


def test_lines_before_a_failure_are_printed(capfd):
    expect_panic(run, brenik.evaluate_categorical_model,
                 brenik.create_categorical_model("softmax", ""), np.concatenate([LOG_P, LOG_P]),
                 i32([1, 0, 3, 1]))
    assert capfd.readouterr().out.splitlines() == ["True: 1, Predicted: 1, Certainty: 70.0%",
                                                   "True: 0, Predicted: 0, Certainty: 60.0%"]
