"""
A well and a diffusion front
============================

The drawdown around a pumping well (Theis: 2 K0(sqrt s)/s, f = E1(1/4t))
and heat conducted into a half-space (exp(-sqrt s)/s, f = erfc(1/2 sqrt t)),
over four decades of times, by Hyperbola: one contour per decade.
"""

import matplotlib.pyplot as plt
import numpy as np
from scipy import special

import vexa

t = np.geomspace(0.01, 100, 80)
cases = [
    ("Theis well", lambda s: 2 * special.kv(0, np.sqrt(s)) / s, special.exp1(1 / (4 * t))),
    ("diffusion front", lambda s: np.exp(-np.sqrt(s)) / s, special.erfc(1 / (2 * np.sqrt(t)))),
]
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
for name, F, exact in cases:
    f, err, info = vexa.invert(F, t, "hyperbola", error=True, full_output=True)
    left.semilogx(t, f, ".", label=f"{name} ({info.nfev} evaluations)")
    left.semilogx(t, exact, "k-", lw=0.8)
    right.loglog(t, np.abs(f - exact) + 1e-18, "-", label=f"{name}: error")
    right.loglog(t, err, ":", label=f"{name}: estimate")
left.set(xlabel="t", ylabel="f(t)", title="f and the exact inverse")
right.set(xlabel="t", ylabel="|f - exact|", title="error and its estimate")
left.legend()
right.legend(fontsize=8)
plt.show()
