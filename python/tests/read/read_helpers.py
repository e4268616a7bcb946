"""Helpers of the reading tests: logging runs with qvx_acquire, deriving runs from them (block
size changes, cut files, older descriptions) and reading them back with qvx_logread."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

import numpy as np

TOOL_SECONDS = 120  # bound of one run of a tool
DESCRIPTION_SECONDS = 20  # bound of the wait for a killed run's words to reach the disk


@dataclass(frozen=True)
class Tools:
    acquire: Path
    logread: Path


def run_tool(program: Path, *args: str, expect: int = 0) -> str:
    done = subprocess.run([str(program), *args], capture_output=True, text=True,
                          timeout=TOOL_SECONDS)
    output = done.stdout + done.stderr
    assert done.returncode == expect, (
        f"{program.name} {' '.join(args)}: exit {done.returncode}\n{output}")
    return output


def load(path: Path) -> dict[str, Any]:
    return json.loads(path.read_text())


def save(path: Path, description: dict[str, Any]) -> None:
    path.write_text(json.dumps(description, indent=2))


def acquire(tools: Tools, folder: Path, *options: str) -> Path:
    """Logs a run into folder; returns its description."""
    run_tool(tools.acquire, "--log-dir", str(folder), *options)
    return folder / "acquire-1.bin.run.json"


def acquire_killed(tools: Tools, folder: Path, *options: str, words: int) -> Path:
    """Starts an endless run and kills it (SIGKILL) once its file holds words words: an
    interrupted run whose description has no end."""
    log = folder / "acquire-1.bin"
    process = subprocess.Popen([str(tools.acquire), "--log-dir", str(folder), "--until-stopped",
                                *options], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + DESCRIPTION_SECONDS
        while not (log.exists() and log.stat().st_size >= 4 * words):
            assert process.poll() is None, "qvx_acquire ended by itself"
            assert time.monotonic() < deadline, f"{log} did not reach {words} words"
            time.sleep(0.02)
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=TOOL_SECONDS)
    return folder / "acquire-1.bin.run.json"


def joined_run(folder: Path, first: Path, second: Path) -> Path:
    """A run of two files whose block size changes between them: the first file of one
    logged run, then the file of another with other block sizes."""
    folder.mkdir()
    one, two = load(first), load(second)
    shutil.copy(first.parent / one["files"][0]["path"], folder / "part-1.bin")
    shutil.copy(second.parent / two["files"][0]["path"], folder / "part-2.bin")
    words_one = one["files"][0]["words"]
    one["files"] = [{"path": "part-1.bin", "words": words_one},
                    {"path": "part-2.bin", "words": two["files"][0]["words"]}]
    one["block_changes"] = [{"word_offset": 0, "block_words": one["block_words"]},
                            {"word_offset": words_one, "block_words": two["block_words"]}]
    description = folder / "part-1.bin.run.json"
    save(description, one)
    return description


def copied_run(folder: Path, source: Path, change: Callable[[dict[str, Any], Path], None]) -> Path:
    """A copy of a logged run whose description (and files) change lets alter."""
    shutil.copytree(source.parent, folder)
    description = folder / source.name
    content = load(description)
    change(content, folder)
    save(description, content)
    return description


def cut_file(content: dict[str, Any], folder: Path) -> None:
    """Cuts the run's file 100 words and 2 bytes into its last record."""
    path = folder / content["files"][0]["path"]
    record = content["record_words"]
    whole = os.path.getsize(path) // (4 * record) - 1
    with open(path, "r+b") as file:
        file.truncate((whole * record + 100) * 4 + 2)
    content["files"][0]["words"] = whole * record + 100


def interrupted(content: dict[str, Any], folder: Path) -> None:
    content["end_utc"] = content["end_reason"] = None
    content["ended_cleanly"] = False
    content["files"][0]["words"] //= 2  # the description lags behind the writer


def version_1(content: dict[str, Any], folder: Path) -> None:
    """As qvx_acquire described a simulated run before the library did."""
    boards = content["record_boards"]
    old = {
        "format": "qvx-run/1", "library_version": "1.1.0", "boards": content["boards"],
        "board_a": content["board_a"], "board_b": content["board_b"],
        "two_boards": content["two_boards"], "block_words": content["block_words"],
        "record_words": content["record_words"],
        "input_threshold": [b["input_threshold"] for b in boards],
        "input_mode": boards[0]["input_mode"], "channels": boards[0]["channels"],
        "simulator": {"sample_rate": int(content["properties"]["sample_rate"]),
                      "data": content["properties"]["data_a"]},
        "start_utc": content["start_utc"], "end_utc": content["end_utc"],
        "files": content["files"], "status": content["status"], "ended_cleanly": True,
    }
    content.clear()
    content.update(old)


# name: (how it is made, the options of qvx_acquire or the runs it is made from)
LOGGED_RUNS = {
    "pattern": ("acquire", ["--boards", "2", "--words", "1024", "--blocks", "160"]),
    "sine_one_board": ("acquire", ["--boards", "1", "--words", "700", "--blocks", "90",
                                   "--sim-data", "sine"]),
    "ramp": ("acquire", ["--boards", "2", "--words", "256", "--blocks", "200",
                         "--sim-data", "ramp"]),
    "sine_512": ("acquire", ["--boards", "2", "--words", "512", "--blocks", "120",
                             "--sim-data", "sine"]),
    # Three runs of one shape, for the tests that take runs together.
    **{f"sine_{n}": ("acquire", ["--boards", "2", "--words", "1024", "--blocks", "64",
                                 "--sim-data", "sine"]) for n in (1, 2, 3)},
    "large_blocks": ("acquire", ["--boards", "2", "--words", "16384", "--blocks", "12"]),
    "sine_short": ("acquire", ["--boards", "2", "--words", "1024", "--blocks", "32",
                               "--sim-data", "sine"]),
    "killed": ("killed", ["--boards", "2", "--words", "512"]),
    "block_change": ("joined", ["sine_1", "sine_512"]),
    "cut": ("copied", ["ramp", cut_file]),
    "cut_before_change": ("copied", ["block_change", cut_file]),
    "interrupted": ("copied", ["sine_512", interrupted]),
    "version_1": ("copied", ["sine_1", version_1]),
}


class LoggedRuns:
    """Makes each named run on first use; returns its description's path."""

    def __init__(self, tools: Tools, folder: Path):
        self._tools = tools
        self._folder = folder
        self._made: dict[str, Path] = {}

    def __getitem__(self, name: str) -> Path:
        if name not in self._made:
            how, what = LOGGED_RUNS[name]
            folder = self._folder / name
            if how == "acquire":
                made = acquire(self._tools, folder, *what)
            elif how == "killed":
                made = acquire_killed(self._tools, folder, *what, words=40 * 1024)
            elif how == "joined":
                made = joined_run(folder, self[what[0]], self[what[1]])
            else:
                made = copied_run(folder, self[what[0]], what[1])
            self._made[name] = made
        return self._made[name]


def logread_csv(tools: Tools, description: Path, work: Path, *options: str,
                expect: int = 0) -> np.ndarray:
    """Every word as qvx_logread lists it: rows of record, board (0 A, 1 B), offset, word."""
    out = work / (description.parent.name + ".csv")
    run_tool(tools.logread, str(description), "--csv", str(out), "--records", "0", "--raw",
             *options,
             expect=expect)
    with open(out) as file:
        header = file.readline().strip().split(",")
        columns = [header.index(name) for name in ("record", "board", "offset", "word")]
        text = file.read().replace(",A,", ",0,").replace(",B,", ",1,")
    return np.loadtxt(text.splitlines(), delimiter=",", dtype=np.int64, ndmin=2,
                      usecols=columns)


def rows_of(records: np.ndarray, numbers: np.ndarray, board: int) -> np.ndarray:
    """A board's block rows as CSV rows: record, board, offset, word."""
    count, width = records.shape
    return np.column_stack([np.repeat(numbers, width), np.full(count * width, board),
                            np.tile(np.arange(width), count), records.reshape(-1)]).astype(np.int64)


def csv_rows(run: Any) -> np.ndarray:
    """What qvx_logread's CSV should hold for the run's whole records, in its order."""
    parts = []
    for stretch in run.stretches:
        numbers = stretch.record_numbers
        rows = [rows_of(stretch.words("AB"[board])[:], numbers, board).reshape(len(numbers), -1, 4)
                for board in range(2 if stretch.layout.two_boards else 1)]
        parts.append(np.concatenate(rows, axis=1).reshape(-1, 4))
    return np.concatenate(parts) if parts else np.empty((0, 4), np.int64)
