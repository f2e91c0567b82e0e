"""One core for what the package computes between calls of F.

numpy's BLAS starts threads for matrices of any size (a 20 x 20 solve wakes
OpenBLAS's pool, whose threads then spin: measured here, four cores' worth
of CPU for one core's work), so small matrices alone do not keep the audit's
linear algebra on one core. While one_core() is entered, the BLAS libraries
that numpy loaded run one thread, by threadpoolctl; on leaving, they run as
many as before. Entries nest, and overlap between threads: the limit is set
on the first entry and lifted on the last exit, so that a thread leaving
cannot lift another's, and nothing outlasts the calls. Without threadpoolctl
nothing is limited.
"""

from __future__ import annotations

import threading
from contextlib import contextmanager
from typing import Any, Iterator

try:
    from threadpoolctl import ThreadpoolController  # type: ignore[import-untyped, unused-ignore]
except ImportError:  # pragma: no cover - a dependency; an environment may lack it
    ThreadpoolController = None

# The BLAS libraries loaded with numpy, found once at import: scanning the
# process's libraries takes a fifth of a millisecond, too much for a call
# that takes a few microseconds.
_BLAS: Any = (
    None if ThreadpoolController is None else ThreadpoolController().select(user_api="blas")
)
_LOCK = threading.Lock()
_DEPTH = 0
_LIMIT: Any = None


@contextmanager
def one_core() -> Iterator[None]:
    global _DEPTH, _LIMIT
    if _BLAS is None or not _BLAS.lib_controllers:
        yield
        return
    with _LOCK:
        if _DEPTH == 0 and any(lib.get_num_threads() != 1 for lib in _BLAS.lib_controllers):
            _LIMIT = _BLAS.limit(limits=1)
        _DEPTH += 1
    try:
        yield
    finally:
        with _LOCK:
            _DEPTH -= 1
            if _DEPTH == 0 and _LIMIT is not None:
                _LIMIT.restore_original_limits()
                _LIMIT = None
