#!/usr/bin/env bash
# Installs the library into .venv (set up on first use) and runs the demo.
source "$(dirname "$0")/env.sh"
cd "$ROOT"
"$PY" -m pip install -q --no-build-isolation ".[demo]"
"$PY" examples/demo.py "$@"
