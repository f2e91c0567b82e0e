"""
A complex f
===========

A rotating, decaying signal e^((-0.3 + 6i) t) from F = 1/(s - (-0.3 + 6i)),
which is not conjugate-symmetric: ``real=False`` inverts it as the
transforms of its real and imaginary parts, from one call.
"""

import matplotlib.pyplot as plt
import numpy as np

import vexa

p = -0.3 + 6j
t = np.linspace(0.05, 8, 200)
f, err, info = vexa.invert(
    lambda s: 1 / (s - p), t, "auto", real=False, error=True, full_output=True
)
exact = np.exp(p * t)
print(
    f"{info.nfev} evaluations in {info.ncalls} call(s); largest error "
    f"{np.max(np.abs(f - exact)):.1e}"
)
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
left.plot(t, f.real, ".", ms=3, label="Re f")
left.plot(t, f.imag, ".", ms=3, label="Im f")
left.plot(t, exact.real, "k-", lw=0.6)
left.plot(t, exact.imag, "k-", lw=0.6)
left.set(xlabel="t")
left.legend()
right.semilogy(t, np.abs(f - exact) + 1e-18, "-", label="|f - exact|")
right.semilogy(t, err, ":", label="estimate")
right.set(xlabel="t")
right.legend()
plt.show()
