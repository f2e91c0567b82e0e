#!/usr/bin/env bash
# Runs the Python test suite on one interpreter: bash scripts/test_on.sh 3.11
# builds the module (default build) into .venv-3.11 and runs pytest there.
# Extra arguments go to pytest. VEXA_NUMPY=2.0.2 runs it with that numpy
# instead of the newest for the interpreter.
[ $# -ge 1 ] || { echo "usage: bash scripts/test_on.sh X.Y [pytest args]" >&2; exit 2; }
export VEXA_PYTHON=$1
shift
source "$(dirname "$0")/env.sh"
cd "$ROOT"

"$PY" -m pip install -q --group test
if [ -n "${VEXA_NUMPY:-}" ]; then "$PY" -m pip install -q "numpy==$VEXA_NUMPY"; fi
"$PY" -m pip install -q --no-build-isolation -C cmake.define.VEXA_WERROR=ON .
echo "Python $("$PY" -c 'import sys; print(sys.version.split()[0])'), numpy $("$PY" -c 'import numpy; print(numpy.__version__)')"
# What cannot differ from the main run (scripts/test.sh) is left to it: the
# type checks, and, with the numpy that run has, the wide tables of the
# package's numerics (the module gives the same bits on every interpreter;
# the numbers the package adds come from numpy and its LAPACK).
marks="not stubs"
[ -n "${VEXA_NUMPY:-}" ] || marks="$marks and not table"
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}
"$PY" -m pytest -q -p no:cacheprovider -n "${VEXA_TEST_WORKERS:-auto}" --dist loadgroup -m "$marks" "$@" tests
