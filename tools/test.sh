#!/usr/bin/env bash
# The one way to run every test: the release wheels built and checked
# (tools/wheels.sh: auditwheel, the abi3 audit, tools/check_wheel.py), the
# type stubs, C++ unit tests (CTest), the Python suite (pytest) against the
# installed x86_64 release wheel, a short fuzz pass over the model-file reader
# and the models it accepts, both suites again against a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and both suites for aarch64
# under qemu (tools/test_aarch64.sh). Sets up what it needs on a fresh machine
# (Debian packages, a virtual environment in .venv).
set -euo pipefail
cd "$(dirname "$0")/.."

needs_root="Installing Debian packages needs root."
echo "== installs what is missing: Debian's libgtest-dev, clang, libclang-rt-14-dev, llvm-14 and" \
     "qemu-user-static, and the arm64 architecture, whose packages tools/test_aarch64.sh unpacks" \
     "under build/aarch64 without installing them (apt-get); .venv with tests/requirements.txt," \
     "then ziglang from tools/wheels.sh (pip). $needs_root"
need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v llvm-install-name-tool >/dev/null || [ -x /usr/lib/llvm-14/bin/llvm-install-name-tool ] || need+=(llvm-14)
command -v qemu-aarch64-static >/dev/null || need+=(qemu-user-static)
arm64=yes
dpkg --print-foreign-architectures | grep -qx arm64 || arm64=no
if { [ ${#need[@]} -gt 0 ] || [ $arm64 = no ]; } && [ "$(id -u)" -ne 0 ]; then
    missing="${need[*]}"
    [ $arm64 = yes ] || missing="$missing${missing:+, }the arm64 architecture (dpkg --add-architecture arm64)"
    echo "missing: $missing. $needs_root Run this as root." >&2
    exit 1
fi
[ $arm64 = yes ] || dpkg --add-architecture arm64
if [ ${#need[@]} -gt 0 ] || [ $arm64 = no ]; then
    apt-get update -qq
    [ ${#need[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

[ -x .venv/bin/python ] || python3 -m venv .venv
.venv/bin/pip install -q --disable-pip-version-check -r tests/requirements.txt
export PATH="$PWD/.venv/bin:$PATH"

echo "== building and checking the release wheels, installing the x86_64 one"
bash tools/wheels.sh
pip install -q --force-reinstall --no-deps dist/brenik-*-manylinux_*_x86_64.whl

echo "== type stubs (stubtest, mypy --strict, pyright --strict)"
python -m mypy.stubtest brenik --allowlist tests/typing/stubtest_allowlist.txt
mypy --strict tests/typing/calls.py
pyright -p tests/typing

echo "== C++ unit tests"
cmake -S . -B build/tests -G Ninja -DBRENIK_BUILD_TESTS=ON -DBRENIK_BUILD_MODULE=OFF \
      -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure

if [ -d fuzz ]; then
    echo "== short fuzz pass"
    bash fuzz/run.sh 30
fi

echo "== Python tests"
python -m pytest tests/python -q

# The sanitizer pass: core, module and C++ tests built with gcc's ASan+UBSan in
# build/asan. Python itself is not instrumented, so the runtimes are preloaded;
# its start-up allocations look like leaks, hence detect_leaks=0 there (the
# C++ tests keep leak detection). Child interpreters that tests spawn inherit
# the same environment.
echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
CXX=g++ cmake -S . -B build/asan -G Ninja -DBRENIK_SANITIZE=ON \
      -DBRENIK_BUILD_TESTS=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
cmake --build build/asan

echo "== C++ unit tests under the sanitizers"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir build/asan --output-on-failure

echo "== Python tests under the sanitizers"
(
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export PYTHONPATH="$PWD/build/asan"
    python -c "import brenik; print(brenik.__file__)" | grep -q "^$PWD/build/asan/" \
        || { echo "brenik did not load from build/asan"; exit 1; }
    python -m pytest tests/python -q -p no:cacheprovider
)

bash tools/test_aarch64.sh
