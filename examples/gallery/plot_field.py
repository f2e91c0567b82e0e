"""
A field from one call
=====================

The temperature at 50 depths x of a half-space heated at its surface,
erfc(x / 2 sqrt t): one F that answers all depths per point, one call, each
depth the same as its inversion alone.
"""

import matplotlib.pyplot as plt
import numpy as np
from scipy import special

import vexa

x = np.linspace(0.1, 5, 50)
t = np.geomspace(0.1, 100, 40)
calls = []


def field(s):
    calls.append(s.size)
    return np.exp(-np.sqrt(s)[:, None] * x) / s[:, None]


f, err = vexa.invert(field, t, "hyperbola", error=True)
exact = special.erfc(x / (2 * np.sqrt(t[:, None])))
print(
    f"{len(calls)} call of F at {calls[0]} points for {f.size} results; "
    f"largest error {np.max(np.abs(f - exact)):.1e}, largest estimate {np.max(err):.1e}"
)
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
for k in (0, 10, 25, 49):
    left.semilogx(t, f[:, k], ".", label=f"x = {x[k]:.2f}")
    left.semilogx(t, exact[:, k], "k-", lw=0.6)
left.set(xlabel="t", ylabel="temperature")
left.legend()
right.loglog(t, np.max(np.abs(f - exact), axis=1) + 1e-18, "-", label="largest error over x")
right.loglog(t, np.max(err, axis=1), ":", label="largest estimate over x")
right.set(xlabel="t")
right.legend()
plt.show()
