#!/usr/bin/env bash
# The aarch64 build, tested on an x86_64 machine under qemu-user: the C++ unit
# tests, cross-built with the same zig as the wheel, and the Python suite
# against dist/'s aarch64 wheel, run by Debian's arm64 CPython 3.11 with
# NumPy's aarch64 wheel. Run after tools/wheels.sh (tools/test.sh does both).
#
# The emulated CPU is a Neoverse N1: under qemu's default ("max") CPU the
# OpenBLAS picks its SME kernels, whose products come out wrong under
# emulation. The guest's Python and its libraries come from Debian's arm64
# packages, unpacked into build/aarch64/sysroot (nothing is installed for
# arm64 on the machine itself).
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"

wheel=$(ls dist/brenik-*-manylinux_*_aarch64.whl 2>/dev/null || true)
openblas=build/openblas/manylinux_2_28_aarch64/scipy_openblas32
if [ -z "$wheel" ] || [ ! -d "$openblas" ]; then
    echo "no aarch64 wheel in dist/ or OpenBLAS in build/openblas: run tools/wheels.sh first" >&2
    exit 1
fi

echo "== aarch64 guest: qemu-user and Debian's arm64 CPython 3.11"
if ! command -v qemu-aarch64-static >/dev/null || ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static >/dev/null
fi
guest=build/aarch64
root=$PWD/$guest/sysroot
if [ ! -x "$root/usr/bin/python3.11" ]; then
    packages=(libc6 libgcc-s1 libstdc++6 python3.11-minimal libpython3.11-minimal libpython3.11-stdlib
              libexpat1 zlib1g libssl3 libbz2-1.0 libcrypt1 libffi8 liblzma5 libncursesw6 libtinfo6
              libreadline8 libsqlite3-0 libuuid1)
    rm -rf "$guest/debs" "$root"
    mkdir -p "$guest/debs" "$root"
    (cd "$guest/debs" && apt-get download -qq -o APT::Sandbox::User=root "${packages[@]/%/:arm64}")
    for deb in "$guest"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
fi
site=$PWD/$guest/site
rm -rf "$site"
platforms=(--platform manylinux_2_28_aarch64 --platform manylinux_2_27_aarch64 --platform manylinux_2_17_aarch64
           --platform manylinux2014_aarch64)
pip install -q --disable-pip-version-check --target "$site" "${platforms[@]}" \
    --python-version 3.11 --implementation cp --only-binary=:all: \
    numpy pytest hypothesis "$(grep -o 'scipy-openblas32==[^"]*' pyproject.toml)" "$wheel"

# Every program of the guest runs through run; python is the guest's
# interpreter under a name that child interpreters (sys.executable) can be
# started by, since the machine itself cannot execute aarch64 programs.
cat > "$guest/run" <<EOF
#!/bin/sh
export QEMU_CPU=neoverse-n1 QEMU_LD_PREFIX="$root"
exec qemu-aarch64-static "\$@"
EOF
cat > "$root/usr/bin/python3.11-guest" <<EOF
#!/bin/sh
export PYTHONPATH="\${PYTHONPATH:+\$PYTHONPATH:}$site"
exec "$PWD/$guest/run" -0 "\$0" "$root/usr/bin/python3.11" "\$@"
EOF
chmod +x "$guest/run" "$root/usr/bin/python3.11-guest"
python="$root/usr/bin/python3.11-guest"
"$python" -c "import platform, sys, numpy, brenik; print(platform.machine(), sys.version.split()[0], 'numpy', numpy.__version__, brenik.__file__)"

echo "== checking the aarch64 wheel in the guest"
python tools/check_wheel.py --python "$python" "$wheel"

echo "== C++ unit tests (aarch64, under qemu)"
BRENIK_ZIG_TARGET=aarch64-linux-gnu.2.28 BRENIK_ZIG_PYTHON="$PWD/.venv/bin/python" \
    cmake -S . -B build/aarch64/tests -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/zig/toolchain.cmake \
          -DBRENIK_BUILD_TESTS=ON -DBRENIK_BUILD_MODULE=OFF -DBRENIK_OPENBLAS_DIR="$PWD/$openblas" \
          -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/$guest/run" -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
          -Wno-deprecated >/dev/null
BRENIK_ZIG_TARGET=aarch64-linux-gnu.2.28 BRENIK_ZIG_PYTHON="$PWD/.venv/bin/python" cmake --build build/aarch64/tests
# The tests find the OpenBLAS beside the unpacked wheel through the build's
# RUNPATH. qemu-user accepts address-space and data limits but applies none
# (they would bind the emulator's own allocations), so the memory ceiling's
# tests under such limits cannot pass there.
ctest --test-dir build/aarch64/tests --output-on-failure -E '^MemoryCeiling/MemoryCeilingRlimit[.]'

echo "== Python tests (aarch64, under qemu)"
"$python" -m pytest tests/python -q -p no:cacheprovider
