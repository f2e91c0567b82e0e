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
"$PY" docs/run_doctests.py
echo "docs: build/docs/index.html"

# The built site, opened in headless Chromium (Debian's package; CI installs
# it): the page of invert shows its parameters, the search page finds
# invert, and screenshots of both go to build/docs-shots.
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    [ -z "${CI:-}" ] || { echo "error: CI needs chromium to check the site" >&2; exit 1; }
    echo "docs: no chromium, the rendering is not checked"
    exit 0
fi
site="file://$ROOT/build/docs"
open_page() { timeout 120 "$browser" --headless --no-sandbox --disable-gpu --virtual-time-budget=10000 "$@" 2>/dev/null; }
api=$(open_page --dump-dom "$site/api.html")
for text in 'id="vexa.invert"' "Parameters" "<strong>Fs</strong>" "<strong>delay</strong>"; do
    grep -qF "$text" <<<"$api" || { echo "error: the page of invert lacks $text" >&2; exit 1; }
done
found=$(open_page --dump-dom "$site/search.html?q=invert")
grep -qF 'api.html#vexa.invert' <<<"$found" || { echo "error: the search finds no invert" >&2; exit 1; }
mkdir -p build/docs-shots
open_page --window-size=1280,1600 --screenshot="$ROOT/build/docs-shots/api.png" "$site/api.html"
open_page --window-size=1280,1000 --screenshot="$ROOT/build/docs-shots/search.png" "$site/search.html?q=invert"
open_page --window-size=1280,1600 --screenshot="$ROOT/build/docs-shots/gallery.png" "$site/gallery/index.html"
echo "docs: the site renders (screenshots in build/docs-shots)"
