"""Independent pieces of work solved on every core this process may use: a pool of worker
processes, each held to one BLAS thread, the answers given back in the order of the work, with
each one heard as it arrives."""

from __future__ import annotations

import contextlib
import multiprocessing
import os
import signal
from collections.abc import Callable, Iterator, Sequence

BLAS_THREADS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def usable_cores() -> int:
    """The cores this process may run on (its affinity where the system has one)."""
    count = getattr(os, "process_cpu_count", None)  # from Python 3.13
    if count is not None:
        return int(count() or 1)
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


def solved[T, R](
    work: Callable[[T], R], items: Sequence[T], workers: int, heard: Callable[[int], None] | None = None
) -> list[R]:
    """work(item) for every item, on `workers` processes (1: here, in this process); `heard` gets
    the index of each item once its answer is in. An interrupt ends the workers at once."""
    if workers <= 1 or len(items) <= 1:
        answers = []
        for i, item in enumerate(items):
            answers.append(work(item))
            if heard is not None:
                heard(i)
        return answers
    got: dict[int, R] = {}
    context = _context(work)
    with _one_blas_thread_each():
        pool = context.Pool(min(workers, len(items)), initializer=_worker_ignores_ctrl_c)
    try:
        jobs = [(work, i, item) for i, item in enumerate(items)]
        for i, answer in pool.imap_unordered(_indexed, jobs):
            got[i] = answer
            if heard is not None:
                heard(i)
        pool.close()
    finally:
        pool.terminate()
        pool.join()
    return [got[i] for i in range(len(items))]


def _context(work: Callable[..., object]) -> multiprocessing.context.BaseContext:
    """Workers forked from a server process that has imported the work's module once (where the
    system has one), else started afresh, each importing it: never forked from this process, whose
    threads (BLAS's, a host's) a fork would leave half-copied."""
    if "forkserver" in multiprocessing.get_all_start_methods():
        context = multiprocessing.get_context("forkserver")
        context.set_forkserver_preload([work.__module__])
        return context
    return multiprocessing.get_context("spawn")


def _indexed[T, R](job: tuple[Callable[[T], R], int, T]) -> tuple[int, R]:
    work, i, item = job
    return i, work(item)


def _worker_ignores_ctrl_c() -> None:
    """Ctrl-C reaches every process of the terminal: the advisor ends its workers itself."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@contextlib.contextmanager
def _one_blas_thread_each() -> Iterator[None]:
    """The workers start with one BLAS thread each (read once, as numpy loads): the cores are
    shared out by processes, not by threads within each."""
    before = {name: os.environ.get(name) for name in BLAS_THREADS}
    for name in BLAS_THREADS:
        os.environ[name] = "1"
    try:
        yield
    finally:
        for name, value in before.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
