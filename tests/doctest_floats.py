"""A doctest checker that compares the numbers of an example's output with
a tolerance (relative 1e-6, absolute 1e-12) and the rest as text, so that
an example may print f as numpy prints it, whatever the last digits on
another machine's libm."""

import doctest
import math
import re

_NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")
RTOL, ATOL = 1e-6, 1e-12


class FloatChecker(doctest.OutputChecker):
    def check_output(self, want: str, got: str, optionflags: int) -> bool:
        if super().check_output(want, got, optionflags):
            return True
        wanted, gotten = _NUMBER.findall(want), _NUMBER.findall(got)
        if len(wanted) != len(gotten):
            return False
        if _NUMBER.sub("#", want).split() != _NUMBER.sub("#", got).split():
            return False
        return all(
            math.isclose(float(a), float(b), rel_tol=RTOL, abs_tol=ATOL)
            for a, b in zip(wanted, gotten)
        )


def run(tests, verbose=False):
    """Runs doctest.DocTest objects with the checker: (failed, attempted)."""
    runner = doctest.DocTestRunner(
        checker=FloatChecker(),
        verbose=verbose,
        optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE,
    )
    for test in tests:
        runner.run(test)
    return runner.failures, runner.tries
