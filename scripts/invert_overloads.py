"""Writes the typed overloads of ``vexa.invert`` into python/vexa/_invert.py,
between its markers: per method name, the options that method takes (from
the registry and the compiled classes' signatures), so that a type checker
refuses ``invert(F, t, "talbot", M=40)``; per call, the return type that
``t``, ``error`` and ``full_output`` give.

    .venv/bin/python scripts/invert_overloads.py          # rewrite
    .venv/bin/python scripts/invert_overloads.py --check  # fail if stale

Run it after adding a method or an option; tests/test_package.py checks that
the file is what it writes.
"""

from __future__ import annotations

import inspect
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
TARGET = ROOT / "python" / "vexa" / "_invert.py"
BEGIN = "# --- typed overloads: written by scripts/invert_overloads.py ---\n"
END = "# --- end of the typed overloads ---\n"

# The keywords of every call but the method's options, and their types.
COMMON = [
    ("rtol", "float | None"),
    ("atol", "float"),
    ("executor", "Any"),
    ("chunksize", "int | None"),
    ("progress", "bool"),
    ("poles", "PolesMode"),
    ("delay", "npt.ArrayLike | None"),
    ("real", "Literal[True]"),
]
# (t, error, full_output) -> the return type.
RETURNS = [
    ("float", "False", "False", "float"),
    ("float", "True", "False", "tuple[float, float]"),
    ("float", "False", "True", "tuple[float, InversionInfo]"),
    ("float", "True", "True", "tuple[float, float, InversionInfo]"),
    ("npt.ArrayLike", "False", "False", "_Array"),
    ("npt.ArrayLike", "True", "False", "tuple[_Array, _Array]"),
    ("npt.ArrayLike", "False", "True", "tuple[_Array, InversionInfo]"),
    ("npt.ArrayLike", "True", "True", "tuple[_Array, _Array, InversionInfo]"),
]


def _keywords_class(name: str, fields: list[tuple[str, str]], base: str = "") -> str:
    lines = [f"class {name}({base or 'TypedDict'}, total=False):"]
    lines += [f"    {key}: {kind}" for key, kind in fields] or ["    pass"]
    return "\n".join(lines) + "\n"


def _option_types(compiled: type) -> list[tuple[str, str]]:
    return [
        (key, type(p.default).__name__) for key, p in inspect.signature(compiled).parameters.items()
    ]


def _overload(method: str, keywords: str, t: str, error: str, full: str, out: str) -> str:
    # A scalar t overlaps an array one (a float is array-like): the first
    # match wins, as the call's own rule does.
    ignore = "  # type: ignore[overload-overlap, unused-ignore]" if t == "float" else ""
    error_kw = f"error: Literal[{error}]" + (" = ..." if error == "False" else "")
    full_kw = f"full_output: Literal[{full}]" + (" = ..." if full == "False" else "")
    return (
        f"@overload\n"
        f"def invert({ignore}\n"
        f"    Fs: Callable[..., Any],\n"
        f"    t: {t},\n"
        f"    method: {method},\n"
        f"    *,\n"
        f"    {error_kw},\n"
        f"    {full_kw},\n"
        f"    **options: Unpack[{keywords}],\n"
        f") -> {out}: ...\n"
    )


def generate() -> str:
    # The registry read from its file: the package's import needs the names
    # written here.
    import importlib.util

    place = importlib.util.spec_from_file_location("_registry", TARGET.parent / "_methods.py")
    assert place is not None and place.loader is not None
    registry = importlib.util.module_from_spec(place)
    sys.modules[place.name] = registry  # (dataclasses look their module up)
    place.loader.exec_module(registry)
    REGISTRY = registry.REGISTRY

    names = [entry.name for entry in REGISTRY]
    parts = [
        "# (The method names invert takes, in any letter case: the registry's and auto.)\n",
        "MethodName = Literal[" + ", ".join(f'"{n}"' for n in ["auto", *names]) + "]\n\n\n",
        _keywords_class("_Keywords", COMMON),
    ]
    # (A method class takes the options of any method; an object none.)
    every: dict[str, str] = {}
    for entry in REGISTRY:
        every.update(_option_types(entry.compiled))
    for entry in REGISTRY:
        parts.append(
            "\n\n"
            + _keywords_class(
                f"_{entry.compiled.__name__}Keywords", _option_types(entry.compiled), "_Keywords"
            )
        )
    parts.append("\n\n" + _keywords_class("_ClassKeywords", sorted(every.items()), "_Keywords"))
    methods = [('Literal["talbot"] = ...', "_TalbotKeywords")]
    methods += [
        (f'Literal["{e.name}"]', f"_{e.compiled.__name__}Keywords")
        for e in REGISTRY
        if e.name != "talbot"
    ]
    methods += [('Literal["auto"]', "_Keywords"), ("_Method | type[_Method]", "_ClassKeywords")]
    for method, keywords in methods:
        for t, error, full, out in RETURNS:
            parts.append("\n\n" + _overload(method, keywords, t, error, full, out))
    parts.append(
        "\n\n@overload\n"
        "def invert(\n"
        "    Fs: Callable[..., Any],\n"
        "    t: float | npt.ArrayLike,\n"
        "    method: str | _Method | type[_Method] = ...,\n"
        "    *,\n"
        "    real: Literal[False],\n"
        "    **options: Any,\n"
        ") -> Any: ...\n\n\n"
    )
    return "".join(parts)


def main() -> int:
    text = TARGET.read_text()
    head, rest = text.split(BEGIN)
    _, tail = rest.split(END)
    new = head + BEGIN + generate() + END + tail
    if "--check" in sys.argv:
        if new != text:
            print(f"{TARGET} is stale: run scripts/invert_overloads.py", file=sys.stderr)
            return 1
        return 0
    TARGET.write_text(new)
    return 0


if __name__ == "__main__":
    sys.exit(main())
