"""The examples of the docstrings (the package's and the compiled classes')
run, and print what they say, numbers compared with a tolerance."""

import doctest

import pytest

import _vexa
import vexa._invert
import vexa._results
import vexa._warning
from doctest_floats import run


@pytest.mark.parametrize(
    "module", [vexa._invert, vexa._results, vexa._warning, _vexa], ids=lambda m: m.__name__
)
def test_the_docstrings_examples_run(module):
    tests = doctest.DocTestFinder(exclude_empty=True).find(module)
    failed, tried = run(tests)
    assert tried and not failed
