"""Evaluation of a transform on an executor: the batch of one inversion cut
into consecutive chunks, each evaluated by ``F(chunk)`` as a task, the answers
joined in order into the one answer of ``Fs``."""

from __future__ import annotations

import concurrent.futures as cf
import math
import sys
from typing import Any, Callable, Iterator

import numpy as np

from vexa._results import rows

# Chunks per worker by default: enough to balance chunks of uneven cost and
# keep every worker busy to the end, few enough that the per-task overhead
# stays small against the evaluation.
CHUNKS_PER_WORKER = 4
# Chunks when the executor does not tell its number of workers.
DEFAULT_CHUNKS = 64


def _dask_client_type() -> type | None:
    """dask.distributed's Client, where it has been imported: an executor that
    is one was made with it, so nothing is imported (or asked of dask) for any
    other executor."""
    module = sys.modules.get("distributed")
    client = getattr(module, "Client", None)
    return client if isinstance(client, type) else None


def is_dask_client(executor: Any) -> bool:
    client = _dask_client_type()
    return client is not None and isinstance(executor, client)


def workers_of(executor: Any) -> int | None:
    """The executor's number of workers, where it tells it."""
    if is_dask_client(executor):  # the threads of all workers
        try:
            nthreads = executor.nthreads()
            return max(1, sum(nthreads.values())) if nthreads else None
        except Exception:
            return None
    count = getattr(executor, "_max_workers", None)  # concurrent.futures executors
    return count if isinstance(count, int) and count > 0 else None


def default_chunksize(executor: Any, n: int) -> int:
    workers = workers_of(executor)
    chunks = workers * CHUNKS_PER_WORKER if workers else DEFAULT_CHUNKS
    return max(1, math.ceil(n / chunks))


def _as_completed(executor: Any, futures: list[Any]) -> Iterator[Any]:
    """The futures as they finish, for concurrent.futures and dask futures;
    in order for any other executor's."""
    if all(isinstance(f, cf.Future) for f in futures):
        yield from cf.as_completed(futures)
    elif is_dask_client(executor):
        from distributed import as_completed

        yield from as_completed(futures)  # type: ignore[no-untyped-call, unused-ignore]
    else:
        yield from futures


def _cancel(executor: Any, futures: list[Any]) -> None:
    """Cancels what has not started and waits for what has, so that nothing
    is left running when the caller sees the exception. A future without
    ``cancel`` is left to run."""
    for future in futures:
        cancel_one = getattr(future, "cancel", None)
        if callable(cancel_one):
            cancel_one()
    if all(isinstance(f, cf.Future) for f in futures):
        cf.wait(futures)
    elif is_dask_client(executor):
        executor.cancel(futures)  # cancels running tasks too


def _tqdm() -> Any:
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        raise ImportError(
            "progress=True needs tqdm, an optional extra: pip install 'vexa[progress]'"
        ) from None
    return tqdm


def _progress_bar(total: int) -> Any:
    return _tqdm()(total=total, unit="chunk", desc="evaluating F")


def _submitted(executor: Any, F: Callable[..., Any], chunk: np.ndarray) -> Any:
    """executor.submit(F, chunk), checked to be a future."""
    future = executor.submit(F, chunk)
    if not callable(getattr(future, "result", None)):
        raise TypeError(
            f"executor.submit returned {type(future).__name__}, not a future: an executor "
            f"must return an object with result() from submit(fn, *args)"
        )
    return future


def on_executor(
    F: Callable[..., Any], executor: Any, chunksize: int | None, progress: bool
) -> Callable[[np.ndarray], np.ndarray]:
    """An Fs that evaluates F on the executor, chunk by chunk."""
    if chunksize is not None and (
        not isinstance(chunksize, (int, np.integer))
        or isinstance(chunksize, (bool, np.bool_))
        or chunksize < 1
    ):
        raise ValueError(f"chunksize must be a positive int; got {chunksize!r}")
    chunksize = None if chunksize is None else int(chunksize)
    if progress:
        _tqdm()  # fail before any work if tqdm is missing

    def Fs(points: np.ndarray) -> np.ndarray:
        n = len(points)
        real = points.dtype.kind == "f"
        size = chunksize or default_chunksize(executor, n)
        bounds = [(i, min(n, i + size)) for i in range(0, n, size)] or [(0, 0)]
        futures: list[Any] = []
        try:
            for a, b in bounds:
                futures.append(_submitted(executor, F, points[a:b].copy()))
        except BaseException:
            _cancel(executor, futures)
            raise
        index = {id(f): k for k, f in enumerate(futures)}
        answers: list[Any] = [None] * len(futures)
        bar = _progress_bar(len(futures)) if progress else None
        try:
            for future in _as_completed(executor, futures):
                k = index[id(future)]
                a, b = bounds[k]
                answers[k] = rows(future.result(), b - a, real)
                if bar is not None:
                    bar.update(1)
        except BaseException:
            _cancel(executor, futures)
            raise
        finally:
            if bar is not None:
                bar.close()
        shapes = {answer.shape[1:] for answer in answers}
        if len(shapes) > 1:
            raise ValueError(
                f"F gave the chunks of one batch values of different component shapes "
                f"{sorted(shapes)}: every point must give the same"
            )
        return np.concatenate(answers) if len(answers) > 1 else answers[0]

    return Fs
