"""Writes the inputs of every recorded case (recorded_cases.py) for the C++
replay (tests/cpp/replay_recorded.cpp), which runs where Python and numpy do
not (a cross build under an emulator): the times, the options, the points a
call hands to Fs, the values of F at them as numpy computes them here, and
the recorded results.

    python tests/export_recorded.py OUT

OUT is a little-endian binary file: a count of cases, then per case
    method (int32: 0 Stehfest, 1 Talbot, 2 DeHoog, 3 Hyperbola), 4 options
    (float64: Stehfest N; Talbot N, SHIFT; DeHoog M, T_FACTOR, TOL, SHIFT;
    Hyperbola N, WINDOW, SHIFT; the rest 0),
    n times (int64), the times, n points (int64), the points (float64 for
    Stehfest, pairs of float64 otherwise), the values (the same), the
    recorded results (n float64).
"""

import inspect
import pathlib
import struct
import sys

import numpy as np

import _vexa

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from recorded_cases import TIMES, TRANSFORMS, cases  # noqa: E402

# The methods numbered in the order the module registers them, which the
# replay numbers them by too; each one's options in field order, as its
# signature gives them.
CLASSES = [name for name, value in vars(_vexa).items() if isinstance(value, type)]
METHOD_IDS = {name: i for i, name in enumerate(CLASSES)}
OPTION_ORDER = {name: list(inspect.signature(getattr(_vexa, name)).parameters) for name in CLASSES}


def main(out):
    recorded = np.load(pathlib.Path(__file__).with_name("data") / "recorded_bits.npz")
    all_cases = cases()
    with open(out, "wb") as f:
        f.write(struct.pack("<q", len(all_cases)))
        for key, cls, options, fname, tname in all_cases:
            m = getattr(_vexa, cls)(**options)
            options_row = [float(getattr(m, name)) for name in OPTION_ORDER[cls]]
            options_row += [0.0] * (4 - len(options_row))
            t = TIMES[tname]
            points = m.points(t)
            with np.errstate(all="ignore"):
                values = np.asarray(TRANSFORMS[fname](points), dtype=points.dtype)
            f.write(struct.pack("<i4d", METHOD_IDS[cls], *options_row))
            f.write(struct.pack("<q", t.size) + t.astype("<f8").tobytes())
            f.write(struct.pack("<q", points.size))
            f.write(points.astype(points.dtype.newbyteorder("<")).tobytes())
            f.write(values.astype(values.dtype.newbyteorder("<")).tobytes())
            f.write(recorded[key].astype("<f8").tobytes())
    print(f"{len(all_cases)} cases written to {out}")


if __name__ == "__main__":
    main(sys.argv[1])
