#!/usr/bin/env bash
# Builds the module and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite against them. The
# interpreter itself is not instrumented, so the sanitizer runtimes are
# preloaded and leak detection (which would report the interpreter's own
# allocations) is off.
source "$(dirname "$0")/env.sh"
cd "$ROOT"

"$PY" -m pip install -q --group test
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_SANITIZE=ON \
    -DVEXA_BUILD_TESTS=ON -DPython_EXECUTABLE="$PY" \
    -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
cmake --build build/asan

export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=8192:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/scripts/ubsan.supp
(cd build/asan && ctest --output-on-failure)

runtimes="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# The instrumented module shadows the installed one; Python's allocator goes
# through malloc so that the sanitizer sees every block. --capture=sys lets a
# sanitizer report, written straight to the process's stderr, reach the log.
# The wide tables of transforms (marked "table") run the same native calls as
# the rest of the suite, many times over, and are left to the other runs, as
# are what no build of the module changes: the type stubs and the executors
# (Dask, process pools), which are the package's Python.
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}
LD_PRELOAD="$runtimes" PYTHONMALLOC=malloc PYTHONPATH="$ROOT/build/asan" \
    "$PY" -m pytest -q -p no:cacheprovider --capture=sys -n "${VEXA_TEST_WORKERS:-auto}" \
    -m "not table and not stubs and not distributed" "$@" tests
