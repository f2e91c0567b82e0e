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
# The type stubs, the executors and the wide tables of the package's numerics
# (marked "stubs", "distributed", "table") do not depend on the build, whose
# bits are the default build's (the recorded bits say so), and are left to
# the default run.
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}
PYTHONPATH="$ROOT/build/portable" "$PY" -m pytest -q -p no:cacheprovider \
    -n "${VEXA_TEST_WORKERS:-auto}" -m "not stubs and not distributed and not table" "$@" tests
