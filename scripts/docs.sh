#!/usr/bin/env bash
# Builds the documentation site into build/docs (Sphinx with numpydoc and
# sphinx-gallery, which runs every example of examples/gallery), warnings as
# errors, then runs the doctests of its pages. Installs the docs' extras and
# the module into .venv first (the module not where VEXA_INSTALLED=1 says
# that .venv holds the tree's build, as after scripts/test.sh in CI).
source "$(dirname "$0")/env.sh"
cd "$ROOT"
"$PY" -m pip install -q --group docs
[ "${VEXA_INSTALLED:-0}" = 1 ] || "$PY" -m pip install -q --no-build-isolation .
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1} MPLBACKEND=Agg
rm -rf build/docs docs/gallery
"$PY" -m sphinx -W --keep-going -q -b html docs build/docs
"$PY" -m pytest -q -p no:cacheprovider --doctest-glob='*.rst' \
    -o doctest_optionflags="ELLIPSIS NORMALIZE_WHITESPACE" docs/getting_started.rst docs/guide
echo "docs: build/docs/index.html"
