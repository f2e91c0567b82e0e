#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the C++ core tests under
# ctest, then pytest against the installed module. Sets up .venv on first use.
source "$(dirname "$0")/env.sh"
cd "$ROOT"

"$PY" -m pip install -q --group test
# The module, built with warnings as errors, installed into .venv.
"$PY" -m pip install -q --no-build-isolation -C cmake.define.VEXA_WERROR=ON .

cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=ON \
    -DVEXA_WERROR=ON -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
cmake --build build/cpp-tests
(cd build/cpp-tests && ctest --output-on-failure)

"$PY" -m pytest -q -p no:cacheprovider "$@" tests
