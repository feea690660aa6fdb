#!/usr/bin/env bash
# The release wheels, built on an x86_64 Linux machine with zig (ziglang from
# PyPI) as the compiler for every target, into dist/:
#   Linux x86_64 and aarch64 for glibc 2.28 (repaired by auditwheel, which
#     gives the lowest tag the symbols allow),
#   macOS arm64 (11.0) and x86_64 (10.13), the floors of the OpenBLAS wheels
#     they bundle.
# Each bundles the OpenBLAS of the scipy-openblas32 wheel for its platform
# (the version pinned in pyproject.toml), downloaded into build/openblas/.
# Each is checked: Linux wheels by auditwheel show, abi3audit --strict and
# tools/check_wheel.py; macOS wheels, which cannot run here, by abi3audit and
# tools/check_wheel.py's reading of their Mach-O files.
set -euo pipefail
cd "$(dirname "$0")/.."

# Renaming the OpenBLAS of a macOS wheel needs llvm-install-name-tool (Debian's llvm-14).
if ! command -v llvm-install-name-tool >/dev/null && [ ! -x /usr/lib/llvm-14/bin/llvm-install-name-tool ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq llvm-14 >/dev/null
fi
# The OpenBLAS wheel of this machine too: tools/check_wheel.py loads it
# before the module, to see that the module keeps its own.
openblas_requirement=$(grep -o 'scipy-openblas32==[^"]*' pyproject.toml)
[ -x .venv/bin/python ] || python3 -m venv .venv
.venv/bin/pip install -q --disable-pip-version-check -r tools/wheels_requirements.txt "$openblas_requirement"
export PATH="$PWD/.venv/bin:$PATH"
export BRENIK_ZIG_PYTHON="$PWD/.venv/bin/python"

# The unpacked OpenBLAS wheel for a pip platform tag; prints its package directory.
openblas_for() {
    local dir=build/openblas/$1
    if [ ! -d "$dir/scipy_openblas32" ]; then
        rm -rf "$dir"
        pip download -q --disable-pip-version-check --no-deps --only-binary=:all: --platform "$1" \
            --python-version 3.11 -d "$dir" "$openblas_requirement"
        unzip -q "$dir"/*.whl -d "$dir"
    fi
    echo "$PWD/$dir/scipy_openblas32"
}

# build ZIG_TARGET PLATFORM OPENBLAS_PLATFORM: one wheel into build/wheels/ZIG_TARGET.
build() {
    local openblas
    openblas=$(openblas_for "$3")
    echo "== $1"
    rm -rf "build/wheels/$1"
    BRENIK_ZIG_TARGET=$1 _PYTHON_HOST_PLATFORM=$2 \
        pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "build/wheels/$1" . \
            -C cmake.toolchain-file=cmake/zig/toolchain.cmake -C "build-dir=build/zig/$1" \
            -C "cmake.define.BRENIK_OPENBLAS_DIR=$openblas"
}

rm -rf dist
mkdir -p dist
for target in x86_64 aarch64; do
    build $target-linux-gnu.2.28 linux-$target manylinux_2_28_$target
    # The build has bundled and renamed the OpenBLAS already; the repair
    # finds nothing left to vendor and gives the wheel its manylinux tag.
    auditwheel repair -w dist build/wheels/$target-linux-gnu.2.28/brenik-*.whl
    wheel=$(echo dist/brenik-*-manylinux_*_$target.whl)
    auditwheel show "$wheel"
    abi3audit --strict --report "$wheel"
    python tools/check_wheel.py "$wheel"
done
build aarch64-macos.11.0 macosx-11.0-arm64 macosx_11_0_arm64
build x86_64-macos.10.13 macosx-10.13-x86_64 macosx_10_13_x86_64
for target in aarch64-macos.11.0 x86_64-macos.10.13; do
    cp build/wheels/$target/brenik-*.whl dist/
done
for wheel in dist/brenik-*-macosx_*.whl; do
    abi3audit --strict --report "$wheel"
    python tools/check_wheel.py "$wheel"
done
ls -l dist
