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


def test_the_readmes_quick_start_runs_unwarned():
    import pathlib
    import re
    import warnings

    readme = pathlib.Path(__file__).resolve().parents[1] / "README.md"
    if not readme.is_file():
        pytest.skip("not a source tree")
    blocks = re.findall(r"```python\n(.*?)```", readme.read_text(), re.S)
    assert blocks
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for block in blocks:
            exec(compile(block, str(readme), "exec"), {})
