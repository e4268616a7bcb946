#!/usr/bin/env python3
"""The Python acquisition loop at its ceiling: qvx.Acquisition, 2 x 32,768 words with logging.

As qvx_acquire --ceiling measures it (docs/performance.md): every transfer ends with a 5 ms
sleep, so no run can exceed one block per sleep; what that sleep lasts here is measured in
the same run (100 sleeps of the library's own call before the transfers, 100 after), and the
ratio is blocks/s x the mean sleep. The boards sample faster than any host can take blocks
(6.8 M words/s, 207 blocks/s) into FIFOs large enough for the surplus, so the host is never
held back by them; a run that drops or loses words does not count.

Usage: /usr/bin/python3 bench/python/acquire_bench.py [--build-dir build/native] [--seconds 10]
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable

REPOSITORY = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPOSITORY / "python"))

SLEEPS = 100
SLEEP_MS = 5


def sleep_5_ms() -> Callable[[], object]:
    """The sleep the library's transfer makes: nanosleep natively, Sleep on Windows."""
    if sys.platform == "win32":
        kernel32 = ctypes.WinDLL("kernel32")
        return lambda: kernel32.Sleep(SLEEP_MS)

    class Timespec(ctypes.Structure):
        _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]

    libc = ctypes.CDLL(None, use_errno=True)
    request = Timespec(0, SLEEP_MS * 1_000_000)
    return lambda: libc.nanosleep(ctypes.byref(request), None)


def measure_sleep(sleep) -> float:
    """The mean length of a 5 ms sleep here, in seconds."""
    sleep()
    start = time.perf_counter()
    for _ in range(SLEEPS):
        sleep()
    return (time.perf_counter() - start) / SLEEPS


def check_log(path: Path, words: int, np: Any, sim: Any) -> tuple[int, int]:
    """(records, words lost or out of place) of a two-board log file of the pattern."""
    data = np.memmap(path, dtype=np.uint32, mode="r")
    records = data.size // (2 * words)
    data = data[: records * 2 * words].reshape(records, 2, words)
    faults = 0
    chunk = 256
    last = [None, None]
    for start in range(0, records, chunk):
        part = data[start:start + chunk]
        for row, tag in ((0, 1), (1, 2)):
            stream = part[:, row, :].reshape(-1)
            faults += int(np.count_nonzero(sim.pattern_tag(stream) != tag))
            index = sim.pattern_index(stream).astype(np.int64)
            if last[row] is not None:
                index = np.concatenate(([last[row]], index))
            steps = np.diff(index) % (sim.PATTERN_INDEX_MASK + 1)
            faults += int(np.count_nonzero(steps != 1))
            last[row] = int(index[-1])
    return records, faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(REPOSITORY / "build" / "native"))
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--words", type=int, default=32768)
    parser.add_argument("--log-dir", default=os.environ.get("QVX_BENCH_DIR"))
    parser.add_argument("--fresh", action="store_true",
                        help="a new array per block instead of one out= array written again")
    options = parser.parse_args()
    build = Path(options.build_dir).resolve()
    os.environ["QVX_LIBRARY"] = str(build / "bin" / "libqvxtarnel.so")

    import numpy as np

    import qvx
    from qvx import sim

    qvx.reset()
    sim.reset()
    sim.set_sample_rate(6_800_000)
    sim.set_fifo_capacity(16_777_216)
    qvx.find_boards()
    folder = Path(tempfile.mkdtemp(prefix="qvx-py-bench-", dir=options.log_dir))
    log = folder / "bench-1.bin"
    sleep = sleep_5_ms()
    blocks = 0
    try:
        with qvx.Board(1) as a, qvx.Board(2) as b:
            for board in (a, b):
                board.initialize()
                board.autocalibrate()
                board.set_input_mode(1)
                board.set_active_channels(0)
            with qvx.Acquisition([a, b], words=options.words, log_files=[log]) as acq:
                before = measure_sleep(sleep)
                print(f"ceiling: a 5 ms sleep lasts {before * 1e3:.3f} ms here "
                      "(before the transfers)")
                dropped_before = sim.samples_dropped(0) + sim.samples_dropped(2)
                start = time.perf_counter()
                out = None if options.fresh else np.empty((2, options.words), np.uint32)
                for block in acq.blocks(seconds=options.seconds, out=out):
                    blocks += 1
                elapsed = time.perf_counter() - start
                dropped = sim.samples_dropped(0) + sim.samples_dropped(2) - dropped_before
                after = measure_sleep(sleep)
                print(f"ceiling: a 5 ms sleep lasts {after * 1e3:.3f} ms here (after them)")
        status = qvx.status()
        records, faults = check_log(log, options.words, np, sim)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    mean_sleep = (before + after) / 2
    rate = blocks / elapsed
    ratio = rate * mean_sleep
    fair = (dropped == 0 and faults == 0 and records == blocks
            and status["words_not_written"] == 0)
    arrays = "a new array per block" if options.fresh else "one out= array"
    print(f"Python acquisition loop: 2 x {options.words} words, logging, {arrays}, "
          f"{elapsed:.1f} s")
    print(f"  blocks:        {blocks} ({rate:.1f} blocks/s)")
    print(f"  words logged:  {status['words_written']} ({records} records checked, "
          f"{faults} faults)")
    print(f"  words dropped: {dropped}")
    print(f"  ceiling:       {rate:.1f} blocks/s of {1 / mean_sleep:.1f} the 5 ms sleep "
          f"allows: ratio {ratio:.4f} (goal 0.97)")
    if not fair:
        print("  the run dropped, lost or did not log words: it does not count")
        return 1
    return 0 if ratio >= 0.97 else 2


if __name__ == "__main__":
    sys.exit(main())
