"""Every Python block of README.md runs as written and prints what the README
shows after it, so the README cannot drift from the module.

The blocks run in README order, each as its own script in one fresh directory
(a block may read a file that an earlier one wrote), with examples/ on the
path. A ```text block right after a Python block is its output, standard error
included: every number in it stands for any number (weights start random), and
a line "..." for any lines.
"""

import os
import pathlib
import re
import subprocess
import sys

import pytest

from model_files import python_child

ROOT = pathlib.Path(__file__).resolve().parents[2]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
NUMBER = re.compile(r"(?<![\w.])-?(?:\d+(?:\.\d+)?|inf)(?![\w])|\bNaN\b")
ANY_NUMBER = r"-?(?:\d+(?:\.\d+)?|inf|NaN)"


def python_blocks():
    fences = FENCE.findall((ROOT / "README.md").read_text())
    return [(code, fences[i + 1][1] if i + 1 < len(fences) and fences[i + 1][0] == "text" else None)
            for i, (language, code) in enumerate(fences) if language == "python"]


def line_pattern(line):
    pieces = NUMBER.split(line)  # the text between the numbers
    return re.compile(ANY_NUMBER.join(re.escape(piece) for piece in pieces))


def shows(expected, lines):
    """Whether `lines` are what the README's `expected` lines show."""
    if not expected:
        return not lines
    if expected[0] == "...":
        return any(shows(expected[1:], lines[k:]) for k in range(len(lines) + 1))
    return (bool(lines) and line_pattern(expected[0]).fullmatch(lines[0]) is not None
            and shows(expected[1:], lines[1:]))


BLOCKS = python_blocks()


def test_the_readme_has_its_blocks():
    assert len(BLOCKS) >= 3 and all(output for _, output in BLOCKS)


@pytest.fixture(scope="module")
def workdir(tmp_path_factory):
    return tmp_path_factory.mktemp("readme")


@pytest.mark.parametrize("number", range(len(BLOCKS)))
def test_block_runs_and_prints_what_the_readme_shows(workdir, number):
    code, output = BLOCKS[number]
    script = workdir / f"block_{number}.py"
    script.write_text(code)
    env = python_child("")["env"]  # imports the brenik under test
    env["PYTHONPATH"] += os.pathsep + str(ROOT / "examples")
    env["PYTHONUNBUFFERED"] = "1"  # print() and brenik's lines in a terminal's order
    result = subprocess.run([sys.executable, script.name], cwd=workdir, env=env, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    assert result.returncode == 0, result.stdout
    if output is not None:
        assert shows(output.splitlines(), result.stdout.splitlines()), result.stdout
