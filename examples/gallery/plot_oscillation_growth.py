"""
An oscillation and a growth
===========================

A damped oscillator's impulse response, 1/(s^2 + 0.4 s + 4), and a growing
exponential, 1/(s - 1), given to Talbot without a SHIFT. The contour misses
their poles at larger t; ``vexa.invert`` finds them in the samples and
subtracts them (``poles="auto"``), against the contour alone
(``poles="off"``), whose estimate does not see what it misses.
"""

import warnings

import matplotlib.pyplot as plt
import numpy as np

import vexa

t = np.linspace(0.1, 12, 60)
w = np.sqrt(3.96)
cases = [
    ("oscillator", lambda s: 1 / (s * s + 0.4 * s + 4), np.exp(-0.2 * t) * np.sin(w * t) / w),
    ("growth", lambda s: 1 / (s - 1), np.exp(t)),
]
fig, axes = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
for ax, (name, F, exact) in zip(axes, cases):
    for poles, style in (("auto", "-"), ("off", "--")):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vexa.AccuracyWarning)
            f, err = vexa.invert(F, t, "talbot", poles=poles, error=True)
        ax.semilogy(
            t,
            np.abs(f - exact) / np.max(np.abs(exact)) + 1e-18,
            style,
            label=f"poles={poles!r}: error",
        )
        ax.semilogy(t, err / np.max(np.abs(exact)) + 1e-18, ":", label=f"poles={poles!r}: estimate")
    ax.set(xlabel="t", ylabel="relative to max |f|", title=name)
    ax.legend(fontsize=8)
plt.show()
