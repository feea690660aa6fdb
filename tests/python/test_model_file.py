"""Model files through the module: load failures, model kinds across the two
loaders, copies edited by hand, and saving that never loses the previous file."""

import errno
import json
import os
import subprocess
import textwrap

import numpy as np
import pytest

import brenik
from model_files import (NO_VALIDATION, dense_layer, expect_panic, f32, i32, python_child,
                         read_model_file, run_python)


def train_one_layer(path, epochs=2, print_freq=1000):
    """Trains a one-layer regression model, which writes `path`."""
    x = f32([[1.0, 2.0], [2.0, 1.0], [0.5, 0.5]])
    y = f32([1.0, 2.0, 0.0])
    model = brenik.create_linear_model("linear", str(path))
    model = brenik.add_linear_model_layer(model, 2, 1, "dense")
    opt = brenik.create_optimizer("sgd", 0.01, 0.0)
    brenik.train_linear_model(model, opt, epochs, print_freq, x, y, NO_VALIDATION, f32([]))


def linear_record(layers=(), **changes):
    record = {"layers": list(layers), "output_type": "linear", "loss_type": "mean_squared_error",
              "acc_type": "linear", "acc_precision": 1.0, "save_best_params": "m.json"}
    record.update(changes)
    return record


@pytest.mark.parametrize("name, message", [
    ("missing.json", "No such file or directory (os error 2)"),
    ("", "Is a directory (os error 21)"),  # the directory itself
])
@pytest.mark.parametrize("load", [brenik.load_linear_model, brenik.load_categorical_model])
def test_unopenable_files_carry_the_os_error(tmp_path, load, name, message):
    assert message in expect_panic(load, str(tmp_path / name))


def test_empty_path_carries_the_os_error():
    assert "No such file or directory (os error 2)" in expect_panic(brenik.load_linear_model, "")


@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value at line 1 column 1"),
    (json.dumps(linear_record()) + "\n{}", "trailing characters at line 2 column 1"),
    (json.dumps(linear_record(acc_precision="1")), "invalid type: string, expected a number"),
    (json.dumps(linear_record(save_best_params=None)), "invalid type: null, expected a string"),
    (json.dumps({k: v for k, v in linear_record().items() if k != "loss_type"}),
     "missing field `loss_type`"),
    ('{"layers":[],"layers":[]}', "duplicate field `layers` at line 1 column 14"),
])
def test_bad_contents_carry_the_position(tmp_path, text, message):
    path = tmp_path / "m.json"
    path.write_text(text)
    assert message in expect_panic(brenik.load_linear_model, str(path))


def test_layer_faults_carry_the_position(tmp_path):
    layer = dense_layer([[1.0], [2.0]], [0.5])
    del layer["binary_mask"]
    path = tmp_path / "m.json"
    path.write_text(json.dumps(linear_record([layer])))
    assert "missing field `binary_mask` at line 1 column " in expect_panic(
        brenik.load_linear_model, str(path))

    layer = dense_layer([[1.0], [2.0]], [0.5])
    layer["weights"]["v"] = 2
    path.write_text(json.dumps(linear_record([layer])))
    assert "unsupported array version 2" in expect_panic(brenik.load_linear_model, str(path))


def test_kinds_across_the_two_loaders(tmp_path):
    linear = tmp_path / "linear.json"
    train_one_layer(linear)
    # acc_precision is an unknown key to the categorical loader: skipped.
    assert type(brenik.load_categorical_model(str(linear))).__name__ == "CategoricalModel"

    categorical = tmp_path / "categorical.json"
    record = read_model_file(linear)
    del record["acc_precision"]
    categorical.write_text(json.dumps(record))
    brenik.load_categorical_model(str(categorical))
    assert "missing field `acc_precision`" in expect_panic(brenik.load_linear_model,
                                                           str(categorical))


def test_pretty_printed_copy_with_comments_loads_and_evaluates_alike(tmp_path, capfd):
    path = tmp_path / "m.json"
    train_one_layer(path)
    record = read_model_file(path)
    record["comment"] = {"trained": [1, 2, {"by": None}]}
    record["layers"][0]["note"] = "kept by hand"
    pretty = tmp_path / "pretty.json"
    pretty.write_text(json.dumps(record, indent=4) + "\n")
    capfd.readouterr()

    val_x, val_y = f32([[1.0, 1.0], [3.0, 0.0]]), f32([1.0, 2.0])
    brenik.evaluate_linear_model(brenik.load_linear_model(str(path)), val_x, val_y)
    original = capfd.readouterr().out
    brenik.evaluate_linear_model(brenik.load_linear_model(str(pretty)), val_x, val_y)
    assert capfd.readouterr().out == original


def test_copy_without_the_stored_samples_evaluates_alike(tmp_path, capfd):
    # How the README shares a model without the samples inside it.
    path = tmp_path / "m.json"
    model = brenik.create_categorical_model("softmax", str(path))
    model = brenik.add_categorical_model_layer(model, 2, 4, "dense", "relu")
    model = brenik.add_categorical_model_layer(model, layer_type="dropout", dropout_rate=0.1)
    model = brenik.add_categorical_model_layer(model, 4, 2, "dense")
    x, y = f32([[1.0, 2.0], [2.0, 1.0], [0.5, 0.5], [1.0, 0.0]]), i32([0, 1, 0, 1])
    opt = brenik.create_optimizer("adam", 0.01, 0.0)
    brenik.train_categorical_model(model, opt, 50, 1000, x, y, x, y)
    record = read_model_file(path)
    for layer in record["layers"]:
        for field in ("inputs", "activation_inputs", "binary_mask"):
            layer[field] = {"v": 1, "dim": [0, 0], "data": []}
    shareable = tmp_path / "shareable.json"
    shareable.write_text(json.dumps(record))
    capfd.readouterr()

    brenik.evaluate_categorical_model(brenik.load_categorical_model(str(path)), x, y)
    original = capfd.readouterr().out
    brenik.evaluate_categorical_model(brenik.load_categorical_model(str(shareable)), x, y)
    assert capfd.readouterr().out == original


def test_file_with_non_finite_values_loads_back(tmp_path):
    # NaN and infinities are written as null; such a file must load again.
    layer = dense_layer([[1.0], [2.0]], [0.5])
    layer["weights"]["data"] = [None, 1.0]
    layer["dropout_rate"] = None
    path = tmp_path / "m.json"
    path.write_text(json.dumps(linear_record([layer], acc_precision=None)))
    brenik.load_linear_model(str(path))

    layer["n_inputs"] = None  # null stays an error for integers and texts
    path.write_text(json.dumps(linear_record([layer])))
    assert "invalid type: null, expected an unsigned integer" in expect_panic(
        brenik.load_linear_model, str(path))


def test_training_into_a_missing_directory_panics_at_the_first_improvement(tmp_path, capfd):
    message = expect_panic(train_one_layer, tmp_path / "missing" / "m.json", 5, 5)
    assert "No such file or directory (os error 2)" in message
    # Epoch 2 is the first to improve on epoch 1; the run ends there.
    assert [line[:11] for line in capfd.readouterr().out.splitlines()] == [
        "epoch:    1", "epoch:    2"]


def test_failed_save_keeps_the_previous_file_and_training_goes_on(tmp_path):
    # A child limited to a file size far below the model's: its saves fail
    # with EFBIG (CPython ignores SIGXFSZ), as they would on a full disk.
    path = tmp_path / "m.json"
    previous = json.dumps(linear_record(save_best_params=str(path)))
    path.write_text(previous)
    script = textwrap.dedent(f"""
        import resource, numpy as np, brenik
        x = np.random.default_rng(0).uniform(-1, 1, (5000, 8)).astype(np.float32)
        y = x[:, 0].copy()  # the inputs alone need some 400 kB of text
        model = brenik.create_linear_model("linear", {str(path)!r})
        model = brenik.add_linear_model_layer(model, 8, 1, "dense")
        opt = brenik.create_optimizer("sgd", 0.01, 0.0)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        brenik.train_linear_model(model, opt, 3, 1000, x, y, np.zeros((0, 0), np.float32),
                                  y[:0])
        print("training returned")
    """)
    result = run_python(script)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("training returned\n")
    warnings = result.stderr.splitlines()
    assert warnings, result.stderr
    assert all(w == f"brenik: warning: could not write model file {path}: File too large "
               "(os error 27); the previous file is unchanged" for w in warnings), warnings
    assert path.read_text() == previous
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.json"]  # no temporary file left
    brenik.load_linear_model(str(path))


SAVE_THEN_FAIL_SCRIPT = """
import resource, sys, numpy as np, brenik
path, kind = sys.argv[1], sys.argv[2]
x = np.random.default_rng(0).uniform(-1, 1, (200, 4)).astype(np.float32)
if kind == "linear":
    y = x.sum(axis=1).astype(np.float32)
    model = brenik.create_linear_model("linear", path)
    model = brenik.add_linear_model_layer(model, 4, 1, "dense")
    train, load = brenik.train_linear_model, brenik.load_linear_model
else:
    y = (x[:, 0] > 0).astype(np.int32)
    model = brenik.create_categorical_model("softmax", path)
    model = brenik.add_categorical_model_layer(model, 4, 2, "dense")
    train, load = brenik.train_categorical_model, brenik.load_categorical_model
opt = brenik.create_optimizer("adam", 0.05, 0.0)

def run():  # a line every epoch
    train(model, opt, 5, 5, x, y, np.zeros((0, 0), np.float32), y[:0])

def report(text):
    print(text, flush=True)

run()
first = open(path, "rb").read()
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (len(first) // 2, hard))
run()  # every save stops half-way through the file
report("kept" if open(path, "rb").read() == first else "changed")
load(path)
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
run()
report("replaced" if open(path, "rb").read() != first else "same")
load(path)
"""


@pytest.mark.parametrize("kind", ["linear", "categorical"])
def test_save_failing_half_way_keeps_the_last_good_file_and_training_goes_on(tmp_path, kind):
    # The first run writes the file; under a file-size limit of half its size
    # the next run's saves fail part-way (EFBIG; CPython ignores SIGXFSZ), and
    # once the limit is lifted saves replace the file again.
    path = tmp_path / "m.json"
    child = python_child(SAVE_THEN_FAIL_SCRIPT)
    child["args"] += [str(path), kind]
    result = subprocess.run(**child, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    epochs = [int(line[6:11]) for line in lines if line.startswith("epoch:")]
    assert epochs == [1, 2, 3, 4, 5] * 3  # the second run trained on through its failed saves
    assert [line for line in lines if not line.startswith("epoch:")] == ["kept", "replaced"]
    warnings = result.stderr.splitlines()
    assert warnings, "no save failed"
    assert all(w == f"brenik: warning: could not write model file {path}: File too large "
               "(os error 27); the previous file is unchanged" for w in warnings), warnings
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.json"]  # no temporary file left


# --- where a save writes ------------------------------------------------------------

TRAIN_INTO_ARGV1 = """
import os, sys, numpy as np, brenik
path, epochs, as_user = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "user"
x = np.random.default_rng(0).uniform(-1, 1, (16, 2)).astype(np.float32)
model = brenik.create_linear_model("linear", path)
model = brenik.add_linear_model_layer(model, 2, 1, "dense")
if as_user:  # after the imports, which may need what the user cannot read
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)
# a line every epoch; the loss falls at each
brenik.train_linear_model(model, brenik.create_optimizer("sgd", 0.01, 0.0), epochs, epochs,
                          x, x[:, 0] + x[:, 1], np.zeros((0, 0), np.float32), x[:0, 0])
print("after")
"""


def training_child(path, epochs=5, as_user=False):
    child = python_child(TRAIN_INTO_ARGV1)
    child["args"] += [str(path), str(epochs), "user" if as_user else "self"]
    return child


@pytest.mark.parametrize("directory_mode, users_file, replaced", [
    (0o555, False, False),   # a read-only directory: only the file may be written
    (0o1777, False, False),  # a sticky one, file and directory another user's: no rename over it
    (0o1777, True, True),    # a sticky one, the user's own file: replaced as anywhere else
])
def test_saves_wherever_the_file_may_be_written(open_dir, directory_mode, users_file, replaced):
    if os.geteuid() != 0:
        pytest.skip("needs root to act as another user")
    directory = open_dir / "d"
    directory.mkdir()
    path = directory / "m.json"
    path.write_text("previous")
    os.chmod(path, 0o666)
    if users_file:
        os.chown(path, 65534, 65534)
    os.chmod(directory, directory_mode)
    inode = path.stat().st_ino
    result = subprocess.run(**training_child(path, as_user=True), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    brenik.load_linear_model(str(path))
    assert (path.stat().st_ino != inode) == replaced
    assert os.listdir(directory) == ["m.json"]


@pytest.mark.parametrize("target", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"])
def test_paths_naming_standard_output_are_written_in_place(tmp_path, target):
    # Standard output appends to a log file; the model goes into that very
    # file, which stays the process's standard output.
    log = tmp_path / "log"
    with open(log, "ab") as out:
        inode = os.fstat(out.fileno()).st_ino
        child = training_child(target)
        child.update(stdout=out, text=False)
        result = subprocess.run(**child, timeout=60)
    assert result.returncode == 0, result.stderr
    text = log.read_bytes()
    assert log.stat().st_ino == inode
    assert text.endswith(b"}after\n")  # the lines before the save were truncated away
    assert json.loads(text[:-len(b"after\n")])["save_best_params"] == target


def test_training_on_when_no_inode_is_left_for_the_temporary_file(open_dir):
    # The first improvement finds the file writable; then the file system runs
    # out of inodes (the file itself could still be written), and every later
    # save warns while training goes on, like a full disk.
    small = open_dir / "small"
    small.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,nr_inodes=16", "brenik-test",
                       str(small)], capture_output=True).returncode != 0:
        pytest.skip("cannot mount a file system here")
    try:
        path = small / "m.json"
        path.write_text("previous")
        # 2000 lines are more than a pipe holds: the child waits for this reader.
        with subprocess.Popen(**training_child(path, epochs=2000)) as process:
            lines = [process.stdout.readline() for _ in range(3)]  # epoch 2 checked the file
            for n in range(100):
                try:
                    (small / f"filler{n}").touch()
                except OSError as error:
                    assert error.errno == errno.ENOSPC
                    break
            out, err = process.stdout.read(), process.stderr.read()  # after the lines read
        assert process.returncode == 0, err
        epochs = [int(line[6:11]) for line in lines + out.splitlines(True) if line.startswith("epoch")]
        assert epochs == list(range(1, 2001))
        warnings = err.splitlines()
        assert warnings and all(w == f"brenik: warning: could not write model file {path}: No space "
                                "left on device (os error 28); the previous file is unchanged"
                                for w in warnings), warnings
        assert path.read_text() == "previous"
        assert [p.name for p in small.iterdir() if not p.name.startswith("filler")] == ["m.json"]
    finally:
        subprocess.run(["umount", str(small)], check=True)
