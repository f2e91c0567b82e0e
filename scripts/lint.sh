#!/usr/bin/env bash
# Checks the layout and lint of the tree: ruff (ruff.toml) on the Python,
# clang-format (.clang-format) on the C++ except the generated Talbot table.
# Both come pinned from the "lint" dependency group, so that every machine
# formats alike. With --fix, applies them instead.
source "$(dirname "$0")/env.sh"
cd "$ROOT"

"$PY" -m pip install -q --group lint
mapfile -t cpp < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/cpp/*.cpp' 'benchmarks/*.cpp' |
                   grep -v '^src/methods/talbot_table.hpp$')
if [ "${1:-}" = --fix ]; then
    "$VENV/bin/ruff" check --fix .
    "$VENV/bin/ruff" format .
    "$VENV/bin/clang-format" -i "${cpp[@]}"
    exit 0
fi
"$VENV/bin/ruff" check .
"$VENV/bin/ruff" format --check .
"$VENV/bin/clang-format" --dry-run --Werror "${cpp[@]}"
echo "lint: ruff and clang-format clean (${#cpp[@]} C++ files)"
