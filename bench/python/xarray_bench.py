#!/usr/bin/env python3
"""How fast to_xarray() decodes a declared four-channel layout, as a ratio to numpy's own
arithmetic over the same memmap: both sum every sample in volts as float32.

    /usr/bin/python3 bench/python/xarray_bench.py [--folder /dev/shm] [--megabytes 400]

The run is written into a fresh folder under --folder (default /dev/shm: memory, so the figure
is the decoding's own cost): one board, blocks of 32,768 words, four channels of 16-bit
samples with their channel tags in bits 16-23, declared as qvx_acquire declares the
simulator's sine (x 20/65536 V - 10 V). The baseline is numpy over np.memmap, 64 MiB at a time:
((words & 0xFFFF) as float32) x scale + offset, summed. The contender is
open_run(...).to_xarray(dtype=float32).board_A.sum() computed by dask's default (threaded)
scheduler, which also checks every word's channel tag. Each runs --repeats times, alternating;
the best time of each counts. Exit status 1 when to_xarray reaches less than 0.5 of numpy."""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

import numpy as np

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPOSITORY, "python"))

from qvx._layout import ChannelLayout, layout_properties  # noqa: E402
from qvx.run import open_run  # noqa: E402

GOAL = 0.5
BLOCK_WORDS = 32768
CHUNK_WORDS = 16 << 20  # 64 MiB of words per numpy step
VOLTS = ChannelLayout(4, ("ch0", "ch1", "ch2", "ch3"), 0xFFFF, 0, False, 20 / 65536, -10.0, "V",
                      0xFF0000, 16)


def write_run(folder: str, megabytes: int) -> str:
    records = megabytes * (1 << 20) // (4 * BLOCK_WORDS)
    path = os.path.join(folder, "bench-1.bin")
    frame = np.arange(BLOCK_WORDS, dtype=np.uint32)
    tags = (frame % 4) << 16
    with open(path, "wb") as file:
        for record in range(records):
            levels = (frame * 7 + record * 13) & 0xFFFF
            (tags | levels).astype("<u4").tofile(file)
    description = {
        "format": "qvx-run/2", "library_version": "1.2.0", "boards": [], "board_a": 1,
        "board_b": 0, "two_boards": False, "block_words": [BLOCK_WORDS],
        "record_words": BLOCK_WORDS,
        "block_changes": [{"word_offset": 0, "block_words": [BLOCK_WORDS]}],
        "record_boards": [], "log_depth": 2, "start_utc": "2026-12-24T05:00:00.000Z",
        "end_utc": "2026-12-24T05:00:10.000Z",
        "files": [{"path": "bench-1.bin", "words": records * BLOCK_WORDS}], "status": {},
        "ended_cleanly": True, "end_reason": "close",
        "properties": {"sample_rate": "10000000", **layout_properties(VOLTS, 0)}}
    with open(path + ".run.json", "w") as file:
        json.dump(description, file)
    return path + ".run.json"


def numpy_sum(path: str) -> float:
    words = np.memmap(path, dtype="<u4", mode="r")
    scale, offset = np.float32(VOLTS.scale), np.float32(VOLTS.offset)
    total = 0.0
    for start in range(0, words.size, CHUNK_WORDS):
        values = (words[start:start + CHUNK_WORDS] & np.uint32(0xFFFF)).astype(np.float32)
        values *= scale
        values += offset
        total += float(values.sum(dtype=np.float64))
    return total


def xarray_sum(description: str) -> float:
    run = open_run(description)
    return float(run.to_xarray(dtype=np.float32).board_A.sum(dtype=np.float64).compute())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--megabytes", type=int, default=400)
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qvx-xarray-bench-", dir=options.folder)
    try:
        description = write_run(work, options.megabytes)
        data = description[:-len(".run.json")]
        best = {"numpy": float("inf"), "to_xarray": float("inf")}
        sums = {}
        for _ in range(options.repeats):
            for name, reader, argument in (("numpy", numpy_sum, data),
                                           ("to_xarray", xarray_sum, description)):
                start = time.perf_counter()
                sums[name] = reader(argument)
                best[name] = min(best[name], time.perf_counter() - start)
        if not np.isclose(sums["numpy"], sums["to_xarray"], rtol=1e-6):
            print(f"the sums differ: {sums}")
            return 1
        megabytes = os.path.getsize(data) / 1e6
        for name, seconds in best.items():
            print(f"{name:>10}: {seconds:.3f} s, {megabytes / seconds:.0f} MB/s")
        ratio = best["numpy"] / best["to_xarray"]
        print(f"to_xarray / numpy: {ratio:.2f} (goal >= {GOAL})")
        return 0 if ratio >= GOAL else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
