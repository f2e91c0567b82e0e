#!/usr/bin/env bash
# Builds the C++ core and its tests for 64-bit ARM (aarch64) with Debian's
# cross compiler and runs them under qemu-user: the core tests, and the replay
# of the recorded cases, whose points and results must have the bits recorded
# on x86-64. On ARM the portable code is all there is (the vector paths are
# x86-64's). -ffp-contract=off, set for every build, keeps the compiler from
# fusing multiply-adds, which ARM compilers otherwise do by default.
# Installs the cross compiler and qemu from Debian's packages if missing.
source "$(dirname "$0")/env.sh"
cd "$ROOT"

if ! command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || ! command -v qemu-aarch64 >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >/dev/null
        apt-get install -y -qq g++-aarch64-linux-gnu qemu-user >/dev/null
    else
        echo "error: aarch64-linux-gnu-g++ or qemu-aarch64 not found" \
             "(Debian: apt-get install g++-aarch64-linux-gnu qemu-user)" >&2
        exit 1
    fi
fi

cmake -S . -B build/aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Linux \
    -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
    -DVEXA_BUILD_MODULE=OFF -DVEXA_BUILD_TESTS=ON -DVEXA_WERROR=ON >/dev/null
cmake --build build/aarch64
run_arm() { qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"; }
echo "aarch64: $(file -b build/aarch64/core_tests 2>/dev/null | cut -d, -f1-2)"
run_arm build/aarch64/core_tests

# The recorded cases' inputs, exported by the module built here (x86-64).
"$PY" -c "import _vexa" 2>/dev/null || "$PY" -m pip install -q --no-build-isolation .
"$PY" tests/export_recorded.py build/aarch64/recorded_inputs.bin
run_arm build/aarch64/replay_recorded build/aarch64/recorded_inputs.bin
