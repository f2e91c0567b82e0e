#!/usr/bin/env bash
# Builds the module and the C++ tests with clang and without the vector paths
# (VEXA_SIMD=OFF: the portable C++ code alone, as on any other platform) and
# runs the whole test suite against them. Installs Debian's clang if missing.
source "$(dirname "$0")/env.sh"
cd "$ROOT"

if ! command -v clang++ >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >/dev/null
        apt-get install -y -qq clang >/dev/null
    else
        echo "error: clang++ not found (Debian: apt-get install clang)" >&2
        exit 1
    fi
fi

"$PY" -m pip install -q --group test
CXX=clang++ cmake -S . -B build/portable -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_SIMD=OFF \
    -DVEXA_WERROR=ON -DVEXA_BUILD_TESTS=ON -DPython_EXECUTABLE="$PY" \
    -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
cmake --build build/portable
(cd build/portable && ctest --output-on-failure)

# The portable module shadows the installed one.
# The type stubs and the executors (marked "stubs", "distributed") do not
# depend on the build, and are left to the default run.
PYTHONPATH="$ROOT/build/portable" "$PY" -m pytest -q -p no:cacheprovider \
    -m "not stubs and not distributed" "$@" tests
