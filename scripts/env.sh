# Sourced by the project's scripts: finds Python 3.13 and prepares .venv with
# the build tools. Sets PY (the interpreter) and VENV (the environment's root).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VENV="$ROOT/.venv"

find_python313() {
    local candidate
    for candidate in python3.13 "$(command -v pyenv >/dev/null 2>&1 && pyenv root)"/versions/3.13*/bin/python3.13 \
                     "$HOME"/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 /usr/bin/python3.13; do
        [ -n "$candidate" ] || continue
        if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' >/dev/null 2>&1; then
            command -v "$candidate" 2>/dev/null || echo "$candidate"
            return 0
        fi
    done
    return 1
}

if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' 2>/dev/null; then
    PY=$(find_python313) || { echo "error: Python 3.13 not found (on PATH or under pyenv)" >&2; exit 1; }
    rm -rf "$VENV"
    "$PY" -m venv "$VENV"
fi
PY="$VENV/bin/python"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
"$PY" -m pip install -q --upgrade "pip>=25.1"
"$PY" -m pip install -q "pybind11>=3.0.1,<4" "scikit-build-core>=0.10" "numpy>=1.7" cmake ninja
export PATH="$VENV/bin:$PATH"
