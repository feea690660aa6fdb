"""Fixtures shared by the test modules."""

import os
import pathlib
import shutil
import tempfile

import pytest


@pytest.fixture
def open_dir():
    """A directory that any user can reach (pytest's own are the owner's
    alone), for children that act as another user."""
    path = tempfile.mkdtemp(prefix="brenik-test-")
    os.chmod(path, 0o755)
    yield pathlib.Path(path)
    shutil.rmtree(path)
