#!/usr/bin/env python3
"""How fast open_run streams a board's words, as a ratio to a plain read loop over the same
files in the same run: both hand the same consumer board A's words of each chunk of records.

    /usr/bin/python3 bench/python/read_bench.py [--folder /dev/shm] [--megabytes 400]

The run is logged by qvx_acquire of the native build (QVX_BUILD_DIR, default build/native) at
2 x 32,768 words, into a fresh folder under --folder (default /dev/shm: memory, so the figure is
the readers' own cost; a disk folder measures the disk, or its page cache once warm). Two plain
loops: whole records read into one buffer, and board A's blocks alone read one by one past
board B's; the faster is the baseline. Each reader runs --repeats times, alternating; the best
time of each counts. Exit status 1 when
open_run reaches less than 0.5 of the plain loop."""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Callable

import numpy as np

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPOSITORY, "python"))

from qvx.run import open_run  # noqa: E402

GOAL = 0.5
BLOCK_WORDS = 32768
RECORD_BYTES = 2 * BLOCK_WORDS * 4
CHUNK_RECORDS = 64  # 16 MiB of records per read


def consume(words: np.ndarray) -> int:
    """What a reader does with board A's words of a chunk: touch every one."""
    return int(np.bitwise_xor.reduce(words, axis=None))


def plain_loop(paths: list[str]) -> int:
    """Reads each file a chunk of whole records at a time into one buffer."""
    buffer = np.empty((CHUNK_RECORDS, 2 * BLOCK_WORDS), dtype="<u4")
    view = memoryview(buffer).cast("B")
    check = 0
    for path in paths:
        with open(path, "rb", buffering=0) as file:
            while True:
                got = file.readinto(view)
                records = got // RECORD_BYTES
                if records == 0:
                    break
                check ^= consume(buffer[:records, :BLOCK_WORDS])
    return check


def plain_seeking_loop(paths: list[str]) -> int:
    """Reads only board A's blocks: one read per record, skipping board B's block."""
    buffer = np.empty((CHUNK_RECORDS, BLOCK_WORDS), dtype="<u4")
    check = 0
    for path in paths:
        with open(path, "rb", buffering=0) as file:
            records = os.path.getsize(path) // RECORD_BYTES
            for first in range(0, records, CHUNK_RECORDS):
                count = min(CHUNK_RECORDS, records - first)
                for row in range(count):
                    file.seek((first + row) * RECORD_BYTES)
                    file.readinto(memoryview(buffer[row]).cast("B"))
                check ^= consume(buffer[:count])
    return check


def through_open_run(description: str, reuse: bool = False) -> int:
    check = 0
    with open_run(description) as run:
        for _, words in run.words("A").chunks(records=CHUNK_RECORDS, reuse=reuse):
            check ^= consume(words)
    return check


def through_memmaps(description: str) -> int:
    """Copies each chunk out of the board's memmaps (indexing the words)."""
    check = 0
    with open_run(description) as run:
        words = run.words("A")
        for first in range(0, len(words), CHUNK_RECORDS):
            check ^= consume(words[first:first + CHUNK_RECORDS])
    return check


def best_time(reader: Callable[[], int]) -> tuple[float, int]:
    start = time.perf_counter()
    check = reader()
    return time.perf_counter() - start, check


def log_run(folder: str, megabytes: int) -> str:
    build = os.environ.get("QVX_BUILD_DIR", os.path.join(REPOSITORY, "build", "native"))
    acquire = os.path.join(build if os.path.isabs(build) else os.path.join(REPOSITORY, build),
                           "bin", "qvx_acquire")
    blocks = max(1, megabytes * (1 << 20) // RECORD_BYTES)
    # The boards sample a little faster than the host takes blocks: nothing is dropped.
    subprocess.run([acquire, "--words", str(BLOCK_WORDS), "--blocks", str(blocks),
                    "--sim-rate", "6800000", "--sim-fifo-words", "16777216",
                    "--log-dir", folder], check=True, stdout=subprocess.DEVNULL, timeout=600)
    return os.path.join(folder, "acquire-1.bin.run.json")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", default="/dev/shm", help="where the run is logged")
    parser.add_argument("--megabytes", type=int, default=400, help="size of the run")
    parser.add_argument("--repeats", type=int, default=5, help="runs of each reader")
    options = parser.parse_args()
    os.makedirs(options.folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qvx-read-bench-", dir=options.folder)
    try:
        description = log_run(os.path.join(work, "run"), options.megabytes)
        run = open_run(description)
        paths = [f.path for f in run.files]
        size = sum(os.path.getsize(p) for p in paths)
        board_bytes = run.records * BLOCK_WORDS * 4
        plain_loop(paths)  # brings the files into the page cache
        readers = {
            "plain": lambda: plain_loop(paths),
            "seeking": lambda: plain_seeking_loop(paths),
            "open_run": lambda: through_open_run(description),
            "reuse": lambda: through_open_run(description, reuse=True),
            "memmaps": lambda: through_memmaps(description),
        }
        times: dict[str, list[float]] = {name: [] for name in readers}
        checks = set()
        for _ in range(options.repeats):
            for name, reader in readers.items():
                seconds, check = best_time(reader)
                times[name].append(seconds)
                checks.add(check)
        if len(checks) != 1:
            print("the readers read different words", file=sys.stderr)
            return 1
        best = {name: min(found) for name, found in times.items()}
        plain = min(best["plain"], best["seeking"])  # the faster plain loop is the baseline
        ratio = plain / best["open_run"]
        print(f"Reading runs from Python: {run.records} records of 2 x {BLOCK_WORDS} words, "
              f"{size / 1e6:.0f} MB in {len(paths)} file(s) under {options.folder}; "
              f"board A's words, {CHUNK_RECORDS} records a chunk, best of {options.repeats}")
        labels = {
            "plain": "plain read loop, whole records",
            "seeking": "plain read loop, board A's blocks",
            "open_run": "open_run: words('A').chunks()",
            "reuse": "open_run: chunks(reuse=True)",
            "memmaps": "open_run: slices of the memmaps",
        }
        for name, label in labels.items():
            seconds = best[name]
            print(f"  {label:<34} {seconds * 1e3:8.1f} ms  {board_bytes / seconds / 1e9:6.2f} "
                  f"GB/s of board A's words  {plain / seconds:5.2f} of the plain loop")
        print(f"  ratio: {ratio:.2f} of the faster plain loop (goal >= {GOAL})")
        return 0 if ratio >= GOAL else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
