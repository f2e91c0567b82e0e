"""Results stay bit for bit what they were when recorded (recorded_cases.py).

The recording (record_bits.py) was made on x86-64 Linux (its entry
"recorded_on" says with what, per method); every path gives the same bits,
so every build (portable, other compilers) and every platform must
reproduce it: scripts/arm.sh replays it on aarch64. A NaN equals any NaN: its sign and payload
depend on the order of operands, which C++ leaves open.
"""

import pathlib

import numpy as np
import pytest

import _vexa
from recorded_cases import cases, run

RECORDED = np.load(pathlib.Path(__file__).with_name("data") / "recorded_bits.npz")
CASES = cases()


def bits(a):
    return np.where(np.isnan(a), np.nan, a).view(np.int64)


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_results_match_the_recording(case):
    want = RECORDED[case[0]]
    got = run(_vexa, case)
    assert np.array_equal(np.isnan(got), np.isnan(want)), case
    assert np.array_equal(bits(got), bits(want)), (case, got, want)
    # Scalar calls give every time's bits too. (The "edges" transform depends
    # on a point's place in the batch, and a Hyperbola time's contour on the
    # window the call's other times make, so those differ by design.)
    if case[3] != "edges" and case[4] != "many" and case[1] != "Hyperbola":
        assert np.array_equal(bits(run(_vexa, case, scalar=True)), bits(want)), case
