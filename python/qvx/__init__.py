"""qvx: drive the QVX Tarnel boards from Python (ctypes over the library) and read their runs.

    import qvx
    boards = qvx.find_boards()
    with qvx.Board(1) as board, qvx.Acquisition([board], words=4096, log_files=["run.bin"]) as acq:
        for block in acq.blocks(count=100):   # numpy uint32, shape (boards, words)
            ...

Counts are in words (32-bit samples), times in ms unless a name says seconds.
"""

from . import sim
from ._layout import ChannelLayout
from ._library import LibraryNotFound, library
from .acquisition import Acquisition, reset, set_log_depth, status, status_names
from .boards import Board, BoardInfo, Register, find_boards
from .errors import (
    BoardNotFound,
    QvxError,
    QvxWarning,
    RunDescriptionWarning,
    TooSlowWarning,
    TransferTimeout,
)
from .follow import RunFollower, follow_run
from .run import Run, RunError, RunPathError, RunWarning, open_run, open_runs

__version__ = "1.2.0"

__all__ = [
    "Acquisition",
    "ChannelLayout",
    "Board",
    "BoardInfo",
    "BoardNotFound",
    "LibraryNotFound",
    "QvxError",
    "QvxWarning",
    "Register",
    "Run",
    "RunFollower",
    "RunDescriptionWarning",
    "RunError",
    "RunPathError",
    "RunWarning",
    "TooSlowWarning",
    "TransferTimeout",
    "find_boards",
    "follow_run",
    "library",
    "open_run",
    "open_runs",
    "reset",
    "set_log_depth",
    "sim",
    "status",
    "status_names",
]


def __getattr__(name: str):
    # STATUS_NAMES of 1.2 stays readable; the names now come from the library itself.
    if name == "STATUS_NAMES":
        return status_names()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
