#!/usr/bin/env python3
"""Per-board statistics (mean, min, max, std) of many logged runs with dask.distributed: on a
LocalCluster of this machine by default, or on a cluster of machines given its scheduler.

    run_statistics.py logs/run-*.bin.run.json
    run_statistics.py --scheduler tcp://10.0.0.5:8786 /shared/runs/*.run.json

The runs must be of equal shape (same block sizes and records; --trim cuts them to the
fewest records). A worker needs only numpy and the log files at the same paths: the task
graph maps the files by path, so on a cluster they lie on a folder every machine mounts."""

from __future__ import annotations

import argparse
import glob
import json
import os
import sys
from typing import Any, Sequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import dask  # noqa: E402
import dask.array as da  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

from qvx.run import RunError, open_run, open_runs  # noqa: E402

# What a board's words are read as, by the data the description names.
VALUE_BITS = {"word": 0xFFFFFFFF, "index": 0x0FFFFFFF, "level": 0xFFFF}
VALUE_OF_DATA = {"pattern": "index", "sine": "level", "ramp": "level"}
STATISTICS = ("mean", "min", "max", "std")


def run_paths(inputs: Sequence[str]) -> list[str]:
    """Descriptions, first log files, or folders (every description in them)."""
    paths: list[str] = []
    for given in inputs:
        if os.path.isdir(given):
            paths += sorted(glob.glob(os.path.join(given, "**", "*.run.json"), recursive=True))
        else:
            paths.append(given)
    return paths


def board_statistics(stacked: da.Array) -> dict[str, Any]:
    """Lazy statistics of runs x records x words: per run, and over every run."""
    values = stacked.astype("f8")
    per_run = {"mean": values.mean(axis=(1, 2)), "min": stacked.min(axis=(1, 2)),
               "max": stacked.max(axis=(1, 2)), "std": values.std(axis=(1, 2))}
    overall = {"mean": values.mean(), "min": stacked.min(), "max": stacked.max(),
               "std": values.std()}
    return {"per_run": per_run, "all": overall}


def statistics(paths: Sequence[str], value: str = "auto", trim: bool = False,
               records_per_chunk: int | None = None) -> dict[str, Any]:
    """Computes each board's statistics over the runs on dask's current scheduler (the
    client's, once one is made)."""
    first = open_run(paths[0])
    boards = ["A", "B"] if first.two_boards else ["A"]
    lazy: dict[str, Any] = {}
    values: dict[str, str] = {}
    for board in boards:
        values[board] = VALUE_OF_DATA.get(first.data(board), "word") if value == "auto" else value
        runs = open_runs(paths, board, trim=trim, records_per_chunk=records_per_chunk, raw=True)
        lazy[board] = board_statistics(runs[f"board_{board}"].data & VALUE_BITS[values[board]])
    (computed,) = dask.compute(lazy)
    result: dict[str, Any] = {"runs": list(paths), "boards": {}}
    for board in boards:
        per_run = computed[board]["per_run"]
        result["boards"][board] = {
            "value": values[board],
            "per_run": [{name: float(per_run[name][i]) for name in STATISTICS}
                        for i in range(len(paths))],
            "all": {name: float(computed[board]["all"][name]) for name in STATISTICS},
        }
    return result


def print_table(result: dict[str, Any]) -> None:
    for board, found in result["boards"].items():
        print(f"board {board} ({found['value']}):")
        print(f"  {'run':<48} {'mean':>14} {'min':>12} {'max':>12} {'std':>14}")
        rows = list(zip(result["runs"], found["per_run"])) + [("all runs", found["all"])]
        for name, row in rows:
            shown = name if len(name) <= 48 else "..." + name[-45:]
            print(f"  {shown:<48} {row['mean']:>14.3f} {row['min']:>12.0f} {row['max']:>12.0f} "
                  f"{row['std']:>14.3f}")


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", nargs="+", help="run descriptions, first log files or folders")
    parser.add_argument("--scheduler", help="address of a dask scheduler (a cluster of "
                        "machines); default: a LocalCluster on this machine")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    parser.add_argument("--threads", type=int, default=1, help="threads per LocalCluster worker")
    parser.add_argument("--value", choices=["auto", *VALUE_BITS], default="auto",
                        help="what of each word: the whole word, the pattern's index (bits "
                        "0-27) or the level (bits 0-15); auto: by the data the run names")
    parser.add_argument("--trim", action="store_true", help="cut runs to the fewest records")
    parser.add_argument("--records-per-chunk", type=int, help="records per dask chunk")
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    options = parser.parse_args(argv)
    paths = run_paths(options.runs)
    if not paths:
        parser.error("no runs found")
    cluster = None
    if not options.scheduler:
        cluster = LocalCluster(n_workers=options.workers, threads_per_worker=options.threads,
                               processes=True, dashboard_address=None)
    try:
        with Client(options.scheduler or cluster) as client:
            result = statistics(paths, options.value, options.trim, options.records_per_chunk)
            result["workers"] = len(client.scheduler_info()["workers"])
    except (RunError, OSError) as problem:
        # The package's advice names its keyword; this program's word for it is --trim.
        print(f"run_statistics: {str(problem).replace('trim=True', '--trim')}", file=sys.stderr)
        return 1
    finally:
        if cluster is not None:
            cluster.close()
    if options.json:
        print(json.dumps(result, indent=2))
    else:
        print_table(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
