"""Draw training curves of the digits classifier to a PNG.

brenik reports progress as printed lines. This script captures them with
brenik_output.run (they go to file descriptor 1, not sys.stdout), takes the
loss and accuracy of the training and validation sets at every printed epoch,
and plots both with matplotlib.

    python examples/training_curves.py [--epochs 200] [--out build/examples/training_curves.png]
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # files only, no screen needed
import matplotlib.pyplot as plt

import brenik
from brenik_output import run
from digits import build_model, split_digits
from outputs import output_path


def curves_of(epochs):
    """{"epoch": [...], "acc": [...], "loss": [...], "val_acc": [...], "val_loss": [...]}"""
    keys = ("epoch", "acc", "loss", "val_acc", "val_loss")
    return {key: [getattr(e, key) for e in epochs if getattr(e, key) is not None] for key in keys}


def plot(curves, path):
    fig, (loss_ax, acc_ax) = plt.subplots(1, 2, figsize=(10, 4))
    for ax, key, title in ((loss_ax, "loss", "loss (cross-entropy)"), (acc_ax, "acc", "accuracy")):
        ax.plot(curves["epoch"], curves[key], label="training")
        if curves["val_" + key]:
            ax.plot(curves["epoch"], curves["val_" + key], label="validation")
        ax.set_xlabel("epoch")
        ax.set_title(title)
        ax.grid(alpha=0.3)
        ax.legend()
    loss_ax.set_yscale("log")
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epochs", type=int, default=200)
    parser.add_argument("--reports", type=int, default=50, help="printed epochs to plot")
    parser.add_argument("--out", default=output_path("training_curves.png"))
    args = parser.parse_args()

    x_train, y_train, x_test, y_test = split_digits()
    model = build_model("")  # no best-parameters file needed here
    opt = brenik.create_optimizer("adam", 0.01, 0.0)
    out = run(brenik.train_categorical_model, model, opt, args.epochs, args.reports,
              x_train, y_train, x_test, y_test)
    print("\n".join(out.lines[-2:]))
    curves = curves_of(out.epochs)
    plot(curves, args.out)
    print(f"{len(curves['epoch'])} epochs plotted to {args.out}")


if __name__ == "__main__":
    main()
