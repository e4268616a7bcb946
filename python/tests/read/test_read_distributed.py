"""The statistics example over three logged runs with dask.distributed: on its own LocalCluster,
and on a scheduler it is given whose workers cannot import qvx (as on a cluster of machines),
against numpy."""

from __future__ import annotations

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from distributed import Client, LocalCluster

import qvx.run as qvx_run
EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "run_statistics.py"
EXAMPLE_SECONDS = 120  # bound of one run of the example, cluster start included


def run_example(*options: str) -> dict:
    done = subprocess.run([sys.executable, str(EXAMPLE), "--json", *options],
                          capture_output=True, text=True, timeout=EXAMPLE_SECONDS)
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(done.stdout)


def expected_statistics(paths, board, bits):
    values = [np.asarray(qvx_run.open_run(p).words(board)) & bits for p in paths]
    return ([{"mean": v.mean(), "min": v.min(), "max": v.max(), "std": v.std()} for v in values],
            np.stack(values))


def check(result, paths):
    assert result["runs"] == [str(p) for p in paths]
    for board in ("A", "B"):
        found = result["boards"][board]
        assert found["value"] == "level"  # sine data: bits 0-15
        per_run, every = expected_statistics(paths, board, 0xFFFF)
        for got, want in zip(found["per_run"], per_run):
            assert got == pytest.approx(want, rel=1e-9)
        assert found["all"] == pytest.approx(
            {"mean": every.mean(), "min": every.min(), "max": every.max(), "std": every.std()},
            rel=1e-9)


@pytest.fixture(scope="module")
def three_runs(logged):
    return [logged[f"sine_{n}"] for n in (1, 2, 3)]


def test_on_its_own_local_cluster(three_runs):
    result = run_example("--workers", "2", "--records-per-chunk", "9", *map(str, three_runs))
    assert result["workers"] == 2
    check(result, three_runs)


def workers_without_qvx(address: str, count: int, folder: Path) -> list[subprocess.Popen]:
    """Worker processes as on other machines: started by dask-worker from another folder, with
    no path to qvx."""
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address,
                              "--nthreads", "1", "--no-dashboard", "--local-directory",
                              str(folder)],
                             cwd=folder, env=environment, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL) for _ in range(count)]


def test_on_a_given_scheduler(three_runs, tmp_path):
    with LocalCluster(n_workers=0, processes=True, dashboard_address=None) as cluster:
        workers = workers_without_qvx(cluster.scheduler_address, 2, tmp_path)
        try:
            with Client(cluster) as client:
                client.wait_for_workers(2, timeout=EXAMPLE_SECONDS)
                found = client.run(lambda: importlib.util.find_spec("qvx") is not None)
                assert list(found.values()) == [False, False]
            result = run_example("--scheduler", cluster.scheduler_address,
                                 "--records-per-chunk", "16", *map(str, three_runs))
        finally:
            for worker in workers:
                worker.terminate()
            for worker in workers:
                worker.wait(timeout=EXAMPLE_SECONDS)
    assert result["workers"] == 2
    check(result, three_runs)


def test_runs_of_unequal_shape_are_refused(logged):
    done = subprocess.run([sys.executable, str(EXAMPLE), "--workers", "1",
                           str(logged["sine_1"]), str(logged["sine_short"])],
                          capture_output=True, text=True, timeout=EXAMPLE_SECONDS)
    assert done.returncode == 1, done.stderr
    assert "32 records, the first run has 64: runs of equal shape only" in done.stderr
    # The advice names the program's own option, not the function's keyword.
    assert "--trim" in done.stderr and "trim=True" not in done.stderr
    assert "Traceback" not in done.stderr
