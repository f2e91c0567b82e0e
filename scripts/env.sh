# Sourced by the project's scripts: finds the interpreter and prepares its
# virtual environment with the build tools. VEXA_PYTHON picks the version
# (default 3.13, the main one; 3.10, 3.11 and 3.12 are supported too): 3.13
# lives in .venv, another version X.Y in .venv-X.Y. Sets PY (the
# interpreter) and VENV (the environment's root).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PYVER=${VEXA_PYTHON:-3.13}
if [ "$PYVER" = 3.13 ]; then VENV="$ROOT/.venv"; else VENV="$ROOT/.venv-$PYVER"; fi

# Python X.Y on PATH or under pyenv, whether or not pyenv is on PATH.
find_python() {
    local version=$1 candidate pyenv_root
    pyenv_root=$( (command -v pyenv >/dev/null 2>&1 && pyenv root) || echo "$HOME/.pyenv")
    for candidate in "python$version" "$pyenv_root"/versions/"$version".*/bin/"python$version" \
                     /usr/local/bin/"python$version" /usr/bin/"python$version"; do
        [ -n "$candidate" ] || continue
        if "$candidate" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.'))))" \
            >/dev/null 2>&1; then
            command -v "$candidate" 2>/dev/null || echo "$candidate"
            return 0
        fi
    done
    return 1
}

if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$PYVER'.split('.'))))" 2>/dev/null; then
    PY=$(find_python "$PYVER") || {
        echo "error: Python $PYVER not found (looked on PATH and under pyenv: \$(pyenv root)/versions/$PYVER.*)" >&2
        exit 1
    }
    rm -rf "$VENV"
    "$PY" -m venv "$VENV"
fi
PY="$VENV/bin/python"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
"$PY" -m pip install -q --upgrade "pip>=25.1"
"$PY" -m pip install -q "pybind11>=3.0.1,<4" "scikit-build-core>=0.10" cmake ninja
export PATH="$VENV/bin:$PATH"
