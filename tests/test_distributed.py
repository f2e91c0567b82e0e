"""Evaluating Fs on executors: a Dask LocalCluster of two worker processes on
loopback, started and closed by this module, and a ProcessPoolExecutor."""

import concurrent.futures as cf
import multiprocessing
import sys

import numpy as np
import pytest

import transforms
import vexa

pytestmark = pytest.mark.distributed

T = np.geomspace(0.05, 20.0, 30)


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=40,
    )
    client = distributed.Client(cluster)
    try:
        yield client
    finally:
        client.close()
        cluster.close()


@pytest.fixture(scope="module")
def pool():
    context = multiprocessing.get_context("forkserver")
    with cf.ProcessPoolExecutor(2, mp_context=context) as executor:
        yield executor


@pytest.fixture(params=["dask", "processes"])
def executor(request):
    return request.getfixturevalue("client" if request.param == "dask" else "pool")


@pytest.mark.parametrize("method", list(vexa.METHODS))
def test_results_are_bit_identical_to_the_local_call(executor, method):
    local = vexa.invert(transforms.decay, T, method, error=True)
    remote = vexa.invert(transforms.decay, T, method, error=True, executor=executor, chunksize=37)
    np.testing.assert_array_equal(remote[0], local[0])
    np.testing.assert_array_equal(remote[1], local[1])
    assert vexa.invert(transforms.decay, 1.5, method, executor=executor) == vexa.invert(
        transforms.decay, 1.5, method
    )


@pytest.mark.parametrize("method", ["talbot", "hyperbola"])
def test_components_are_joined_in_order(executor, method):
    local = vexa.invert(transforms.decays, T, method, error=True)
    remote = vexa.invert(transforms.decays, T, method, error=True, executor=executor, chunksize=37)
    assert remote[0].shape == (T.size, 3)
    np.testing.assert_array_equal(remote[0], local[0])
    np.testing.assert_array_equal(remote[1], local[1])


def test_the_exception_of_f_reaches_the_caller(executor):
    with pytest.raises(ZeroDivisionError, match="^chunk with a large point$"):
        vexa.invert(transforms.raising, T, executor=executor, chunksize=50)
    # Nothing is left behind: the executor runs the next call as usual.
    assert vexa.invert(transforms.decay, 1.0, executor=executor) == vexa.invert(
        transforms.decay, 1.0
    )


def test_a_chunk_of_the_wrong_length_is_refused(executor):
    with pytest.raises(ValueError, match="Fs returned an array of length 49; expected 50"):
        vexa.invert(transforms.short_answer, T, executor=executor, chunksize=50)


def test_a_killed_worker_is_replaced_by_the_cluster(client, tmp_path):
    marker = tmp_path / "killed"
    f = vexa.invert(transforms.KillOnce(marker), T, executor=client, chunksize=100)
    assert transforms.marker_exists(marker)
    np.testing.assert_array_equal(f, vexa.invert(transforms.decay, T))


def test_a_killed_worker_breaks_a_process_pool_cleanly(tmp_path):
    # A process pool cannot redo the lost task: the call fails at once, and
    # nothing hangs.
    context = multiprocessing.get_context("forkserver")
    with cf.ProcessPoolExecutor(2, mp_context=context) as pool:
        with pytest.raises(cf.process.BrokenProcessPool):
            vexa.invert(transforms.KillOnce(tmp_path / "killed"), T, executor=pool, chunksize=100)


def test_default_chunks_follow_the_workers(client, pool):
    from vexa import _executor

    client.wait_for_workers(2, timeout=60)  # one may still be restarting
    assert _executor.workers_of(client) == 2 and _executor.workers_of(pool) == 2
    assert _executor.default_chunksize(pool, 1000) == 125
    assert _executor.default_chunksize(object(), 640) == 10


def test_progress_bar_counts_the_chunks(pool, capsys):
    pytest.importorskip("tqdm")
    vexa.invert(transforms.decay, T, executor=pool, chunksize=300, progress=True)
    err = capsys.readouterr().err
    # One bar: a probe of tqdm used to leave an empty one ("0chunk [...]") above it.
    assert "5/5" in err and "0chunk [" not in err, err


class BareFuture:
    """A future with result() alone, as the executors' contract allows."""

    def __init__(self, value=None, error=None):
        self.value, self.error = value, error

    def result(self):
        if self.error is not None:
            raise self.error
        return self.value


class BareExecutor:
    """submit(fn, *args) running fn at once; answer(fn, args) makes what submit returns."""

    def __init__(self, answer=None):
        self.answer = answer or self.run

    @staticmethod
    def run(fn, args):
        try:
            return BareFuture(fn(*args))
        except Exception as e:
            return BareFuture(error=e)

    def submit(self, fn, *args):
        return self.answer(fn, args)


def test_any_executor_with_submit_and_result_works_beside_dask():
    # With dask imported, such an executor used to fail with dask's "No
    # clients found"; a future without cancel() hid F's error behind an
    # AttributeError; a submit that returned None did too.
    pytest.importorskip("distributed")
    expected = vexa.invert(transforms.decay, T)
    got = vexa.invert(transforms.decay, T, executor=BareExecutor(), chunksize=40)
    np.testing.assert_array_equal(got, expected)

    def broken(s):
        raise ZeroDivisionError("inside F")

    with pytest.raises(ZeroDivisionError, match="inside F"):
        vexa.invert(broken, T, executor=BareExecutor(), chunksize=40)
    with pytest.raises(TypeError, match="executor.submit returned NoneType, not a future"):
        vexa.invert(transforms.decay, T, executor=BareExecutor(lambda fn, args: None))


def test_progress_without_tqdm_names_the_extra(pool, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    with pytest.raises(ImportError, match=r"vexa\[progress\]"):
        vexa.invert(transforms.decay, T, executor=pool, progress=True)
