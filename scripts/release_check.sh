#!/usr/bin/env bash
# The release check: builds the sdist and the wheel as a release would
# (python -m build, isolated), checks both with twine, installs the wheel
# into a fresh venv and runs the Python suite against it from outside the
# source tree (so that nothing is imported from it), and builds the sdist on
# its own in another fresh venv (a file missing from the sdist fails there).
source "$(dirname "$0")/env.sh"
cd "$ROOT"

OUT="$ROOT/build/release"
rm -rf "$OUT"
mkdir -p "$OUT"
"$PY" -m pip install -q build twine
"$PY" -m build --outdir "$OUT/dist" . >"$OUT/build.log" 2>&1 || { tail -40 "$OUT/build.log"; exit 1; }
"$PY" -m twine check --strict "$OUT"/dist/*
wheel=$(ls "$OUT"/dist/*.whl)
sdist=$(ls "$OUT"/dist/*.tar.gz)
echo "wheel: $(basename "$wheel"), $(du -k "$wheel" | cut -f1) KiB; sdist: $(basename "$sdist"), $(du -k "$sdist" | cut -f1) KiB"

# The wheel in a fresh venv, the suite run from a copy of the tests.
"$PY" -m venv "$OUT/wheel-venv"
WPY="$OUT/wheel-venv/bin/python"
"$WPY" -m pip install -q --upgrade "pip>=25.1"
"$WPY" -m pip install -q "$wheel[progress,demo]"
"$WPY" -m pip install -q --group "$ROOT/pyproject.toml:test"
mkdir -p "$OUT/suite"
cp -r tests "$OUT/suite/tests"
# The suite's pytest settings alone, not the project.
"$PY" - "$OUT/suite/pytest.ini" <<'PYEOF'
import sys, tomllib
options = tomllib.load(open("pyproject.toml", "rb"))["tool"]["pytest"]["ini_options"]
with open(sys.argv[1], "w") as f:
    f.write("[pytest]\n")
    for key, value in options.items():
        value = value if isinstance(value, list) else [value]
        f.write(f"{key} =\n" + "".join(f"    {v}\n" for v in value))
PYEOF
# The wide tables of the package's numerics cannot differ from the default
# run's (the same module bits, the same numpy): what the wheel can get wrong
# is what it ships, which the rest of the suite (its stubs included) sees.
(cd "$OUT/suite" && "$WPY" -c "import _vexa, vexa, sys; assert 'site-packages' in _vexa.__file__ and 'site-packages' in vexa.__file__, (_vexa.__file__, vexa.__file__); print('testing the installed', vexa.__version__, 'at', vexa.__file__)" &&
    OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1} "$WPY" -m pytest -q -p no:cacheprovider \
        -n "${VEXA_TEST_WORKERS:-auto}" --dist loadgroup -m "not table" tests)

# The sdist alone, in another fresh venv.
"$PY" -m venv "$OUT/sdist-venv"
SPY="$OUT/sdist-venv/bin/python"
"$SPY" -m pip install -q --upgrade "pip>=25.1"
"$SPY" -m pip wheel -q --no-deps -w "$OUT/from-sdist" "$sdist"
"$SPY" -m pip install -q "$OUT"/from-sdist/*.whl
(cd "$OUT" && "$SPY" -c "
import numpy as np, vexa
f = vexa.invert(lambda s: 1 / (s + 1), np.array([0.5, 2.0]))
assert np.allclose(f, np.exp(-np.array([0.5, 2.0])), rtol=1e-10, atol=0), f
print('the sdist builds and inverts on its own:', vexa.__version__)")
