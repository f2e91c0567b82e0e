"""Runs the examples of the documentation's pages as doctests, numbers
compared with a tolerance (the suite's checker, tests/doctest_floats.py);
prints how many ran, and fails if any did not print what the page says.

    .venv/bin/python docs/run_doctests.py
"""

import doctest
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

from doctest_floats import run  # noqa: E402


def main() -> int:
    parser = doctest.DocTestParser()
    tests = []
    for page in sorted(HERE.glob("*.rst")) + sorted((HERE / "guide").glob("*.rst")):
        text = page.read_text()
        tests.append(parser.get_doctest(text, {}, page.name, str(page), 0))
    failed, tried = run(tests)
    print(f"doctests of the pages: {tried} examples in {len(tests)} pages, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
