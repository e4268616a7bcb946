# What the driving tests share: the package from python/, the library of the build under test
# (QVX_BUILD_DIR, default build/native), the rig's boards and the pattern check. A name of its
# own, so that no other folder's conftest stands in for it.
from __future__ import annotations

import os
import sys
from pathlib import Path

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPOSITORY / "python"))

BUILD_DIR = Path(os.environ.get("QVX_BUILD_DIR", REPOSITORY / "build" / "native"))
if not BUILD_DIR.is_absolute():
    BUILD_DIR = (REPOSITORY / BUILD_DIR).resolve()
LIBRARY = BUILD_DIR / "bin" / ("QVX Tarnel.dll" if sys.platform == "win32" else "libqvxtarnel.so")
# The tests drive the build under test, whatever the shell's QVX_LIBRARY says.
os.environ["QVX_LIBRARY"] = str(LIBRARY)

import qvx  # noqa: E402  (after the path and the library are set)

# The default rig: boards 1 and 2 are simulated devices 0 and 2, pattern tags 1 and 2.
DEVICE_OF_BOARD = {1: 0, 2: 2}
TAG_OF_BOARD = {1: 1, 2: 2}


def prepare(board: qvx.Board) -> None:
    """What a program does with each board before an acquisition."""
    board.initialize()
    assert board.autocalibrate()
    board.set_input_mode(1)
    board.set_active_channels(0)


def assert_pattern(blocks: np.ndarray, boards: tuple[int, ...]) -> None:
    """blocks: (records, boards, words). Each board's words carry its tag and consecutive
    sample indices across all records."""
    assert blocks.ndim == 3 and blocks.shape[1] == len(boards)
    for row, board in enumerate(boards):
        words = blocks[:, row, :].reshape(-1)
        tags = qvx.sim.pattern_tag(words)
        assert np.all(tags == TAG_OF_BOARD[board]), (
            f"board {board}: foreign tags {np.unique(tags)} (expected {TAG_OF_BOARD[board]})")
        steps = np.diff(qvx.sim.pattern_index(words).astype(np.int64)) % (
            qvx.sim.PATTERN_INDEX_MASK + 1)
        bad = np.flatnonzero(steps != 1)
        assert bad.size == 0, (
            f"board {board}: indices not consecutive at word {bad[0]}: "
            f"0x{words[bad[0]]:08X} then 0x{words[bad[0] + 1]:08X}")


def read_log(path: Path, boards: int, words: int) -> np.ndarray:
    """A log file as (records, boards, words)."""
    data = np.fromfile(path, dtype=np.uint32)
    assert data.size % (boards * words) == 0, f"{path}: {data.size} words, not whole records"
    return data.reshape(-1, boards, words)
