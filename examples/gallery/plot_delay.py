"""
A delay and a jump
==================

The step response of a control loop switched on at t = 1:
F = e^(-s) / (s (s^2 + 0.4 s + 4)). Written into F, the factor defeats the
contours, and the warning names the delay; declared (``delay=1``, F given
as G), the step is inverted to rounding, 0 before the delay and the mean
of the one-sided limits at it.
"""

import warnings

import matplotlib.pyplot as plt
import numpy as np

import vexa

t = np.linspace(0.05, 6, 120)
w = np.sqrt(3.96)
u = np.maximum(t - 1, 0)
exact = np.where(
    t > 1, 0.25 * (1 - np.exp(-0.2 * u) * (np.cos(w * u) + 0.2 / w * np.sin(w * u))), 0
)
G = lambda s: 1 / (s * (s * s + 0.4 * s + 4))  # noqa: E731

with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always", vexa.AccuracyWarning)
    undeclared, err_u = vexa.invert(lambda s: np.exp(-s) * G(s), t, "dehoog", error=True)
print(str(caught[0].message).split("What usually helps: ")[-1] if caught else "no warning")
declared, err_d = vexa.invert(G, t, "hyperbola", delay=1.0, error=True)

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
left.plot(t, exact, "k-", lw=1, label="exact")
left.plot(t, undeclared, ".", ms=4, label="e^(-s) in F, de Hoog")
left.plot(t, declared, "x", ms=4, label="delay=1, Hyperbola")
left.set(xlabel="t", ylabel="f(t)")
left.legend()
for f, err, name in ((undeclared, err_u, "e^(-s) in F"), (declared, err_d, "delay=1")):
    right.semilogy(t, np.abs(f - exact) + 1e-18, "-", label=f"{name}: error")
    right.semilogy(t, err + 1e-18, ":", label=f"{name}: estimate")
right.set(xlabel="t", ylabel="|f - exact|")
right.legend(fontsize=8)
plt.show()
