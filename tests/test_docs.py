"""The examples of the docstrings run, and print what they say."""

import doctest

import pytest

import vexa._invert
import vexa._results
import vexa._warning


@pytest.mark.parametrize("module", [vexa._invert, vexa._results, vexa._warning])
def test_the_docstrings_examples_run(module):
    failures, tried = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried and not failures
