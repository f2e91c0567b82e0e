"""
J0: branch points at +-i
========================

F = 1/sqrt(s^2 + 1), written with its cut on [-i, i] (numpy's principal
root of s^2 + 1 would put the cuts across the contours), inverts to the
Bessel function J0(t). The contours cannot enclose the branch points at
large t, and auto goes to de Hoog there; where even that cannot meet the
tolerance, the results are warned of (marked red).
"""

import warnings

import matplotlib.pyplot as plt
import numpy as np
from scipy import special

import vexa

t = np.linspace(0.5, 40, 80)
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always", vexa.AccuracyWarning)
    f, err, info = vexa.invert(
        lambda s: 1 / (s * np.sqrt(1 + 1 / s**2)),
        t,
        "auto",
        rtol=1e-8,
        error=True,
        full_output=True,
    )
exact = special.j0(t)
print(f"{info.nfev} evaluations in {info.ncalls} calls, methods {info.counts}")
if caught:
    print(str(caught[0].message).split(";")[0])
missed = ~info.met
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
left.plot(t, exact, "k-", lw=0.8, label="J0(t)")
left.plot(t, f, ".", label="auto")
left.plot(t[missed], f[missed], "r.", label="warned of")
left.set(xlabel="t")
left.legend()
right.semilogy(t, np.abs(f - exact) + 1e-18, "-", label="error")
right.semilogy(t, err, ":", label="estimate")
right.semilogy(t[missed], err[missed], "r.", label="warned of")
right.set(xlabel="t")
right.legend()
plt.show()
