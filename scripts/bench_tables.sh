#!/usr/bin/env bash
# Runs the benchmarks whose tables the documentation shows and writes each
# table to docs/benchmarks/<name>.txt (by hand, not in CI: they take a few
# minutes, and the timings are this machine's). Uses the module in .venv.
source "$(dirname "$0")/env.sh"
cd "$ROOT"
mkdir -p docs/benchmarks
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}
for name in pole_table auto_table delay_table noisy_table high_order_table bench_audit; do
    echo "== $name"
    "$PY" "benchmarks/$name.py" >"docs/benchmarks/$name.txt"
done
