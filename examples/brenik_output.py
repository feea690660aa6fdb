"""brenik's printed lines as Python values.

brenik prints its progress and evaluation lines straight to file descriptor 1,
not through `sys.stdout`, and returns None; so `contextlib.redirect_stdout`,
pytest's `capsys` and IPython's `%%capture` see nothing. `run` points
descriptor 1 at a temporary file for the length of one call and hands back the
lines and the figures parsed from them:

    out = run(brenik.train_categorical_model, model, opt, 100, 5, x, y, val_x, val_y)
    out.epochs[-1].val_acc            # validation accuracy at the last printed epoch
    out = run(brenik.evaluate_linear_model, best, val_x, val_y)
    out.mean_abs_error, out.accuracy  # the summary line's figures

Copy this file beside your script, or put examples/ on PYTHONPATH.
"""

import contextlib
import dataclasses
import os
import re
import sys
import tempfile

# Figures print as 0.250, 12.000, -0.000, NaN, inf or -inf; float() reads them all.
_NUM = r"(-?[0-9.]+|NaN|-?inf)"
_TRAINING = re.compile(rf"epoch: *(\d+), acc: {_NUM}, loss: {_NUM} \[(.*): {_NUM}, reg: {_NUM}\], lr {_NUM}$")
_VALIDATION = re.compile(rf"validation:  acc: {_NUM}, loss: {_NUM} \[(.*): {_NUM}, reg: {_NUM}\]$")
_LINEAR_SAMPLE = re.compile(rf"True: {_NUM}, Predicted: {_NUM}, Error {_NUM}$")
_CATEGORICAL_SAMPLE = re.compile(rf"True: (-?\d+), Predicted: (-?\d+), Certainty: {_NUM}%$")
_LINEAR_SUMMARY = re.compile(rf"Validation MSE: {_NUM}, Accuracy {_NUM}%$")
_CATEGORICAL_SUMMARY = re.compile(rf"Validation accuracy {_NUM}%$")


@dataclasses.dataclass
class Epoch:
    """One progress report: the training line and, with a validation set, its validation line."""
    epoch: int
    acc: float          # training accuracy, 0 to 1
    loss: float         # data_loss + reg_loss
    data_loss: float    # mean squared error or cross-entropy; "best" means lowest of these
    reg_loss: float
    lr: float           # learning rate of this epoch
    val_acc: float | None = None
    val_loss: float | None = None
    val_data_loss: float | None = None
    val_reg_loss: float | None = None


@dataclasses.dataclass
class Sample:
    """One evaluation line."""
    true: float                    # target value, or class index (an int)
    predicted: float               # prediction, or predicted class (an int)
    error: float | None = None     # linear: |true - predicted|
    certainty: float | None = None  # categorical: percent given to the TRUE class


@dataclasses.dataclass
class Output:
    lines: list[str]
    epochs: list[Epoch] = dataclasses.field(default_factory=list)
    samples: list[Sample] = dataclasses.field(default_factory=list)
    mean_abs_error: float | None = None  # linear evaluation: printed as "Validation MSE"
    accuracy: float | None = None        # evaluation summary, in percent


def parse(lines):
    """The figures of brenik's lines; lines of any other form are kept in `lines` only."""
    out = Output(list(lines))
    for line in out.lines:
        if m := _TRAINING.match(line):
            out.epochs.append(Epoch(int(m[1]), float(m[2]), float(m[3]), float(m[5]),
                                    float(m[6]), float(m[7])))
        elif (m := _VALIDATION.match(line)) and out.epochs:
            last = out.epochs[-1]
            last.val_acc, last.val_loss = float(m[1]), float(m[2])
            last.val_data_loss, last.val_reg_loss = float(m[4]), float(m[5])
        elif m := _LINEAR_SAMPLE.match(line):
            out.samples.append(Sample(float(m[1]), float(m[2]), error=float(m[3])))
        elif m := _CATEGORICAL_SAMPLE.match(line):
            out.samples.append(Sample(int(m[1]), int(m[2]), certainty=float(m[3])))
        elif m := _LINEAR_SUMMARY.match(line):
            out.mean_abs_error, out.accuracy = float(m[1]), float(m[2])
        elif m := _CATEGORICAL_SUMMARY.match(line):
            out.accuracy = float(m[1])
    return out


@contextlib.contextmanager
def captured_lines():
    """with captured_lines() as lines: ... -- `lines` is filled when the block ends."""
    lines = []
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+b") as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield lines
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)
            sink.seek(0)
            lines.extend(sink.read().decode("utf-8").splitlines())


def run(function, *args, **kwargs):
    """Calls function(*args, **kwargs) and returns its printed lines, parsed.

    If the call raises (PanicException, KeyboardInterrupt, ...), the lines it
    printed before that are written to sys.stdout and the exception goes on.
    """
    lines = []
    try:
        with captured_lines() as lines:
            function(*args, **kwargs)
    except BaseException:
        sys.stdout.write("".join(line + "\n" for line in lines))
        raise
    return parse(lines)
