"""Records the results of the cases of recorded_cases.py into
data/recorded_bits.npz, which test_recorded_bits.py compares against bit for
bit. Run with the module to record from on the path:

    python tests/record_bits.py              # every case
    python tests/record_bits.py DeHoog       # only that method's; the rest are kept

A recording is a decision: results that change bits are a change in
behaviour. Record on a build whose bits every other path and platform
reproduces (the portable code, or the vector paths, which give its bits).
"""

import pathlib
import platform
import sys

import numpy as np

import _vexa

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from recorded_cases import cases, run  # noqa: E402

PATH = pathlib.Path(__file__).with_name("data") / "recorded_bits.npz"


# The key of the note that says where each method's cases were recorded.
NOTE = "recorded_on"


def platform_note():
    """Processor, system, C library (whose cosh, sin and log shape Hyperbola's
    contours), Python and numpy (whose arithmetic gives the values of F)."""
    libc = " ".join(platform.libc_ver()) or "unknown C library"
    return (
        f"{platform.machine()} {platform.system()}, {libc}, "
        f"Python {platform.python_version()}, numpy {np.__version__}"
    )


def main(methods):
    kept = dict(np.load(PATH)) if methods and PATH.exists() else {}
    notes = dict(line.split(": ", 1) for line in str(kept.pop(NOTE, "")).splitlines() if line)
    for case in cases():
        if not methods or case[1] in methods:
            kept[case[0]] = run(_vexa, case)
            notes[case[1]] = platform_note()
    kept[NOTE] = np.array("\n".join(f"{m}: {n}" for m, n in sorted(notes.items())))
    np.savez_compressed(PATH, **kept)
    print(f"{len(kept)} cases in {PATH} ({', '.join(methods) or 'all'} recorded)")


if __name__ == "__main__":
    main(sys.argv[1:])
