#!/usr/bin/env bash
# The main job, from a fresh checkout: install brenik with scikit-learn into the
# virtual environment .venv (created if missing), then train the digits
# classifier, keep its best parameters in build/main_job/digits_model.json,
# load them back and evaluate the held-out images. Extra arguments go to
# examples/digits.py (for example --epochs 100). Exits non-zero when the
# held-out accuracy is below 95%.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -x .venv/bin/python ] || python3 -m venv .venv

# The build is most of the job's time, so it runs only when the source differs
# from the one the installed module was built from: the stamp holds a hash of
# the build inputs and of the module file that their install left (another
# install into .venv, by tools/test.sh say, changes the module and so the hash).
stamp=.venv/brenik-build-stamp
source_and_module_hash() {
    {
        find CMakeLists.txt pyproject.toml cmake src -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
        module=$(.venv/bin/python -c 'import importlib.util as u; s = u.find_spec("brenik"); print(s.origin if s else "")')
        if [ -f "$module" ]; then sha256sum "$module"; fi
    } | sha256sum
}
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(source_and_module_hash)" ]; then
    echo "== brenik in .venv is built from this source: skipping the build"
else
    echo "== building the module (about 30 s) and installing it into .venv"
    .venv/bin/pip install -q --disable-pip-version-check .
    source_and_module_hash > "$stamp"
fi
if ! .venv/bin/python -c "import sklearn" 2>/dev/null; then
    echo "== installing scikit-learn into .venv"
    .venv/bin/pip install -q --disable-pip-version-check scikit-learn
fi

mkdir -p build/main_job
echo "== training and evaluating the digits classifier"
# The model file stays out of the source tree.
cd build/main_job
../../.venv/bin/python ../../examples/digits.py --model digits_model.json "$@"
