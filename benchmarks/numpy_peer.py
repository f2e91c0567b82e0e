"""Plain numpy implementations of the three methods, vectorised across times
(no Python loop over sample points or times), as a yardstick for the native
module. Same formulas and options as the module; results agree with it to
rounding."""

import math
from fractions import Fraction

import numpy as np

LN2 = math.log(2.0)


def stehfest_weights(N):
    h = N // 2
    V = []
    for k in range(1, N + 1):
        total = Fraction(0)
        for j in range((k + 1) // 2, min(k, h) + 1):
            total += Fraction(
                j**h * math.factorial(2 * j),
                math.factorial(h - j)
                * math.factorial(j)
                * math.factorial(j - 1)
                * math.factorial(k - j)
                * math.factorial(2 * j - k),
            )
        V.append(float(total * (-1) ** (k + h)))
    return np.array(V)


class Stehfest:
    def __init__(self, N=18):
        self.N = N
        self.V = stehfest_weights(N)

    def __call__(self, Fs, t):
        t = np.atleast_1d(np.asarray(t, dtype=float))
        a = LN2 / t
        points = a[:, None] * np.arange(1, self.N + 1)
        values = np.asarray(Fs(points.ravel()), dtype=float).reshape(points.shape)
        return a * (values @ self.V)


class Talbot:
    def __init__(self, N=50, SHIFT=0.0):
        self.N, self.SHIFT = N, SHIFT
        theta = -np.pi + (np.arange(N) + 0.5) * (2 * np.pi / N)
        with np.errstate(divide="ignore", invalid="ignore"):
            cot = np.cos(0.6407 * theta) / np.sin(0.6407 * theta)
            z = 0.5017 * theta * cot - 0.6122 + 0.2645j * theta
            dz = 0.5017 * cot - 0.5017 * 0.6407 * theta / np.sin(0.6407 * theta) ** 2 + 0.2645j
        mid = theta == 0
        z[mid], dz[mid] = 0.5017 / 0.6407 - 0.6122, 0.2645j
        self.z, self.dz = z, dz

    def __call__(self, Fs, t):
        t = np.atleast_1d(np.asarray(t, dtype=float))
        c = (self.N / t)[:, None]
        s = c * self.z + self.SHIFT
        values = np.asarray(Fs(s.ravel()), dtype=complex).reshape(s.shape)
        total = np.sum(np.exp(s * t[:, None]) * values * (c * self.dz), axis=1)
        return np.real(total * (-1j / self.N))


class DeHoog:
    def __init__(self, M=40, T_FACTOR=4.0, TOL=1e-16):
        self.M, self.T_FACTOR, self.TOL = M, T_FACTOR, TOL

    def __call__(self, Fs, t):
        M = self.M
        t = np.atleast_1d(np.asarray(t, dtype=float))
        T = t * self.T_FACTOR
        gamma = -0.5 * math.log(self.TOL) / T
        k = np.arange(2 * M + 1)
        s = gamma[:, None] + 1j * np.pi * k / T[:, None]
        a = np.asarray(Fs(s.ravel()), dtype=complex).reshape(s.shape).copy()
        a[:, 0] *= 0.5
        # Quotient-difference table, one column at a time, all rows and times at once.
        q = a[:, 1:] / a[:, :-1]
        e = np.zeros_like(a)
        d = np.empty_like(a)
        d[:, 0] = a[:, 0]
        for r in range(1, M + 1):
            rows = 2 * M - 2 * r + 1
            e = (q[:, 1 : rows + 1] - q[:, :rows]) + e[:, 1 : rows + 1]
            d[:, 2 * r - 1] = -q[:, 0]
            d[:, 2 * r] = -e[:, 0]
            if r < M:
                q = q[:, 1:rows] * e[:, 1:] / e[:, :-1]
        z = np.exp(1j * np.pi * t / T)
        A2, A1 = np.zeros_like(z), d[:, 0].copy()
        B2, B1 = np.ones_like(z), np.ones_like(z)
        for n in range(1, 2 * M):
            c = d[:, n] * z
            A2, A1 = A1, A1 + c * A2
            B2, B1 = B1, B1 + c * B2
        h = (1 + z * (d[:, 2 * M - 1] - d[:, 2 * M])) / 2
        R = -h * (1 - np.sqrt(1 + z * d[:, 2 * M] / h**2))
        A, B = A1 + R * A2, B1 + R * B2
        return np.exp(gamma * t) / T * np.real(A / B)
