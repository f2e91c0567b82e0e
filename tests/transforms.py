"""Transforms for the executor tests: module-level, so that a process pool can
pickle them by reference."""

import os
import pathlib
import signal

import numpy as np


def decay(s):
    return 1.0 / (s + 1.0)


def decays(s):
    """Three components per point: e^(-t/2), e^(-t), e^(-2t)."""
    return 1.0 / (s[:, None] + np.array([0.5, 1.0, 2.0]))


def raising(s):
    if (np.abs(s) > 1e3).any():
        raise ZeroDivisionError("chunk with a large point")
    return 1.0 / (s + 1.0)


def short_answer(s):
    out = 1.0 / (s + 1.0)
    return out[:-1] if (np.abs(s) > 1e3).any() else out


class KillOnce:
    """Kills the worker process that first runs it, once; marker is a path
    that records the killing."""

    def __init__(self, marker):
        self.marker = str(marker)

    def __call__(self, s):
        try:
            fd = os.open(self.marker, os.O_CREAT | os.O_EXCL)
        except FileExistsError:
            return 1.0 / (s + 1.0)
        os.close(fd)
        os.kill(os.getpid(), signal.SIGKILL)


def marker_exists(marker):
    return pathlib.Path(marker).exists()
