"""The Acquisition context manager: one or two boards, blocks as numpy arrays, logging.

It makes the library's calls in the documented order (docs/labview.md, as tools/acquire does):
the log depth, each board's threshold and buffers, the DMA channels, QVX_Setup_Interrupts, the
run's properties, the log files; then one QVX_Wait_And_Transfer per block; at the end
QVX_Close_Log_File, the interrupts, the DMA channels and the boards it opened, in reverse. An
exception that leaves the block calls QVX_Reset instead, which undoes all of it (and closes
every open Board), after QVX_Close_Log_File has logged what was delivered.
"""

from __future__ import annotations

import ctypes
import errno
import os
import time
import warnings
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _checks
from ._library import library
from ._run_facts import LayoutArgument, layout_arguments, simulator_properties
from .boards import Board, Register, forget_open_boards
from .errors import (
    TOO_SLOW_TEXT,
    Cluster,
    QvxError,
    TooSlowWarning,
    TransferTimeout,
    check_result,
)

__all__ = ["Acquisition", "status", "status_names", "reset", "set_log_depth"]

_STATUS_NAME_SIZE = 64  # the header's QVX_STATUS_NAME_SIZE: every name and its zero
_status_names: Optional[Tuple[str, ...]] = None

PathLike = Union[str, "os.PathLike[str]"]
_WORDS = ctypes.POINTER(ctypes.c_uint32)


def status_names() -> Tuple[str, ...]:
    """The names of QVX_Get_Status's values by index, as the library gives them
    (QVX_Get_Status_Name): the names the run description uses."""
    global _status_names
    if _status_names is None:
        qvx = library().qvx
        name = ctypes.create_string_buffer(_STATUS_NAME_SIZE)
        names = []
        for index in range(qvx.QVX_Get_Status(None, 0)):
            cluster = Cluster()
            check_result(cluster, "QVX_Get_Status_Name",
                         qvx.QVX_Get_Status_Name(index, name, len(name), cluster.pointer))
            names.append(name.value.decode("ascii"))
        _status_names = tuple(names)
    return _status_names


def __getattr__(name: str) -> Any:
    # STATUS_NAMES of 1.2 stays readable; the names now come from the library itself.
    if name == "STATUS_NAMES":
        return status_names()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def status() -> Dict[str, int]:
    """QVX_Get_Status as a dict by name (counts in words and buffers); never blocks."""
    names = status_names()
    qvx = library().qvx
    count = qvx.QVX_Get_Status(None, 0)
    values = (ctypes.c_uint64 * count)()
    qvx.QVX_Get_Status(values, count)
    return {name: int(value) for name, value in zip(names, values)}


def _open_failure(path: Path) -> str:
    """Why the system would not let the library open a log file, found without creating or
    emptying anything: the path and the system's reason."""
    folder = path.parent
    reason = None
    if not folder.exists():
        reason = f"{os.strerror(errno.ENOENT)} (the folder {folder} does not exist)"
    elif not folder.is_dir():
        reason = f"{os.strerror(errno.ENOTDIR)} ({folder} is not a folder)"
    elif path.is_dir():
        reason = os.strerror(errno.EISDIR)
    elif path.exists():
        try:
            os.close(os.open(path, os.O_WRONLY | getattr(os, "O_NONBLOCK", 0)))
        except OSError as error:
            reason = error.strerror
    elif not os.access(folder, os.W_OK | os.X_OK):
        reason = f"{os.strerror(errno.EACCES)} (the folder {folder})"
    return f"cannot open {path}: {reason or 'the system refused it'}"


def reset() -> None:
    """QVX_Reset: back to a freshly loaded library (the board table stays); closes every Board."""
    cluster = Cluster()
    result = library().qvx.QVX_Reset(cluster.pointer)
    forget_open_boards()
    check_result(cluster, "QVX_Reset", result)


def set_log_depth(buffers: int) -> int:
    """QVX_Set_Log_Depth: capture buffers in the logging ring (2 to 64) from the next set-up."""
    buffers = _checks.int32(buffers, "buffers")
    cluster = Cluster()
    in_force = library().qvx.QVX_Set_Log_Depth(buffers, cluster.pointer)
    cluster.check("QVX_Set_Log_Depth")
    return int(in_force)


_OPEN_FAILED_TEXT = "Open Log File - File Open "


def _property_bytes(name: Any, value: str) -> Tuple[bytes, bytes]:
    """A property's name and value as the library's C strings; a NUL in either is refused."""
    return _checks.c_text(name, "a run property's name"), _checks.c_text(
        value, f"the value of run property {name!r}")


def _check_out(out: Any, shape: Tuple[int, int]) -> None:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.uint32 or out.shape != shape:
        raise ValueError(f"out must be uint32 of shape {shape}, not {out.dtype} {out.shape}")
    if not (out.flags.c_contiguous and out.flags.writeable):
        raise ValueError("out must be C-contiguous and writable: the library writes it whole")


class Acquisition:
    """A continuous acquisition of one or two boards, logged to files when any are named.

    boards: Board objects (kept open) or board numbers (opened and closed here); board A first.
    words: the block size in words per board; each board's threshold is set to it.
    log_files: the run's log files, filled one after the other; none: no logging.
    depth: capture buffers in the logging ring (2 to 64), None keeps the library's.
    properties: the run description's properties (QVX_Set_Run_Property), such as "title";
        numbers and bools are written as text (100000, "true"). On the simulator the run
        also records its boards' data_a, data_b and sample_rate, as qvx_acquire does; the
        properties given win over them.
    layout: the channel layout of the words (qvx.ChannelLayout), for every board or one per
        board (None for a board without), declared as the run's layout.X.* properties.
    describe: False writes no run description (QVX_Set_Run_Description 0).
    too_slow: "raise" or "warn" on "Wait & Xfer - File Write too Slow " (the block is
        delivered either way; logging has stopped).

    Every argument is checked here, before any call into the library.
    """

    def __init__(
        self,
        boards: Sequence[Union[Board, int]],
        words: int,
        log_files: Sequence[PathLike] = (),
        *,
        depth: Optional[int] = None,
        properties: Optional[Mapping[str, Any]] = None,
        layout: LayoutArgument = None,
        describe: bool = True,
        dma_channel: int = 0,
        too_slow: str = "raise",
        ring: Optional[int] = None,
    ) -> None:
        if ring is not None:
            # Blocks no longer come from a ring of reused arrays (see blocks(out=)); the
            # argument is still taken so that scripts written for 1.2 keep running.
            warnings.warn("Acquisition(ring=) has no effect: blocks() gives a new array per "
                          "block, or fills out=", DeprecationWarning, stacklevel=2)
        if len(boards) not in (1, 2):
            raise ValueError(f"one or two boards, not {len(boards)}")
        if too_slow not in ("raise", "warn"):
            raise ValueError(f'too_slow is "raise" or "warn", not {too_slow!r}')
        words = _checks.integer(words, "words")
        if not 1 <= words <= Register.INPUT_THRESHOLD_MASK + 1:
            raise ValueError(f"words {words}: 1 to {Register.INPUT_THRESHOLD_MASK + 1} per board")
        self._layout_properties = layout_arguments(layout, len(boards))
        if (properties or self._layout_properties) and not log_files:
            # They would wait for the next logged run, whoever starts it.
            raise ValueError("run properties need log files: a run without any is not described")
        self._board_args = [
            board if isinstance(board, Board) else _checks.int32(board, f"boards[{index}]")
            for index, board in enumerate(boards)]
        self.words = words
        self.log_files: List[Path] = [Path(os.fspath(path)) for path in log_files]
        self._log_file_names = [_checks.path_bytes(path, f"log_files[{index}]")
                                for index, path in enumerate(self.log_files)]
        self.depth = None if depth is None else _checks.int32(depth, "depth")
        self.properties = {name: _checks.property_text(value, f"properties[{name!r}]")
                           for name, value in (properties or {}).items()}
        for name, value in self.properties.items():
            _property_bytes(name, value)
        self.describe = describe
        self.dma_channel = _checks.int32(dma_channel, "dma_channel")
        self.too_slow = too_slow
        self.boards: List[Board] = []
        self.blocks_delivered = 0
        self._owned: List[Board] = []
        self._dma_open: List[Board] = []
        self._set_up = False
        self._running = False
        self._cluster: Optional[Cluster] = None

    # The set-up and teardown.

    def __enter__(self) -> "Acquisition":
        try:
            self._start()
        except BaseException as error:
            self._reset_after(error)
            raise
        return self

    def __exit__(self, kind: object, error: Optional[BaseException], trace: object) -> None:
        if error is not None:
            self._reset_after(error)
            return
        try:
            self.close()
        except BaseException as close_error:
            self._reset_after(close_error)
            raise

    @property
    def description_path(self) -> Optional[Path]:
        """The run description the library writes beside the first log file."""
        if not self.log_files or not self.describe:
            return None
        return self.log_files[0].with_name(self.log_files[0].name + ".run.json")

    def _start(self) -> None:
        qvx = library().qvx
        self.boards = []
        for board in self._board_args:
            if isinstance(board, Board):
                self.boards.append(board)
            else:
                opened = Board(board)
                self._owned.append(opened)
                self.boards.append(opened)
        if len(self.boards) == 2 and self.boards[0].number == self.boards[1].number:
            raise ValueError("two boards must be two different boards")
        if self.depth is not None:
            in_force = set_log_depth(self.depth)
            if in_force != self.depth:
                raise QvxError(0, "", "QVX_Set_Log_Depth", f"depth {in_force} in force")
        for board in self.boards:
            # One interrupt per block; the set-up sizes the capture buffers from it.
            board.threshold = self.words
            board.clear_input_buffer()
            board.clear_output_buffer()
        for board in self.boards:
            cluster = Cluster()
            result = qvx.QVX_Open_DMA_Channel(board.number, self.dma_channel, cluster.pointer)
            check_result(cluster, "QVX_Open_DMA_Channel", result)
            self._dma_open.append(board)
        # The set-up reads the cluster's status back: it gets one with no error in it.
        cluster = Cluster()
        self._set_up = True
        result = qvx.QVX_Setup_Interrupts(self._board_a, self._board_b, 0, cluster.pointer)
        check_result(cluster, "QVX_Setup_Interrupts", result, expected=0)
        if self.log_files:
            # Set each time: the setting stays in force for later runs.
            cluster = Cluster()
            check_result(cluster, "QVX_Set_Run_Description",
                         qvx.QVX_Set_Run_Description(1 if self.describe else 0, cluster.pointer))
            # Set before the first file, they go to the run it starts, from its first write.
            recorded = {**simulator_properties([b.number for b in self.boards]),
                        **self._layout_properties, **self.properties}
            for name, value in recorded.items():
                self.set_property(name, value)
            for index, (path, name) in enumerate(zip(self.log_files, self._log_file_names),
                                                 start=1):
                cluster = Cluster()
                count = qvx.QVX_Open_Log_File(name, cluster.pointer)
                if cluster.failed and cluster.text == _OPEN_FAILED_TEXT:
                    # The library's report as it is, with the path and the system's reason.
                    error = cluster.error("QVX_Open_Log_File", _open_failure(path))
                    cluster.clear()
                    raise error
                check_result(cluster, "QVX_Open_Log_File", count, expected=index)
            # The writer's start takes half a second, in which a fast board may fill its
            # FIFO: the acquisition starts from emptied buffers instead.
            for board in self.boards:
                board.clear_input_buffer()
        self._cluster = Cluster()
        self._running = True

    @property
    def _board_a(self) -> int:
        return self.boards[0].number

    @property
    def _board_b(self) -> int:
        return self.boards[1].number if len(self.boards) == 2 else 0

    def set_property(self, name: str, value: Any) -> None:
        """QVX_Set_Run_Property: before the run to the next run, during it to this one. A
        number or a bool is written as text (see Acquisition)."""
        name_bytes, value_bytes = _property_bytes(
            name, _checks.property_text(value, f"property {name!r}"))
        cluster = Cluster()
        result = library().qvx.QVX_Set_Run_Property(name_bytes, value_bytes, cluster.pointer)
        check_result(cluster, "QVX_Set_Run_Property", result)

    def close(self) -> None:
        """The documented teardown; raises the first failure after every step ran."""
        if not self._set_up and not self._dma_open and not self._owned:
            return
        qvx = library().qvx
        self._running = False
        failures: List[QvxError] = []

        def step(export: str, call: Callable[..., int], *args: int) -> None:
            cluster = Cluster()
            result = call(*args, cluster.pointer)
            try:
                cluster.check(export)
                if export != "QVX_DisableInterrupt" and result != 512:
                    raise QvxError(0, "", export, f"returned {result}, not 512")
            except QvxError as error:
                failures.append(error)

        if self._set_up:
            qvx.QVX_Close_Log_File()  # also frees the capture buffers
            for board in reversed(self.boards):
                step("QVX_DisableInterrupt", qvx.QVX_DisableInterrupt, board.number,
                     Register.INPUT_THRESHOLD_SELECTION, 0)
            self._set_up = False
        for board in reversed(self._dma_open):
            step("QVX_Close_DMA_Channel", qvx.QVX_Close_DMA_Channel, board.number,
                 self.dma_channel)
        self._dma_open.clear()
        for board in reversed(self._owned):
            try:
                board.close()
            except QvxError as error:
                failures.append(error)
        self._owned.clear()
        if failures:
            raise failures[0]

    def _reset_after(self, error: BaseException) -> None:
        # The close first, so that every block delivered is logged (the reset alone drops the
        # partly filled buffer) and the run says why it ended; then the reset undoes the rest.
        if self._running and self.log_files:
            try:
                text = f"{type(error).__name__}: {error}".replace("\0", "\\0")
                self.set_property("exception", text[:4096])
            except QvxError:
                pass
        if self._set_up:
            library().qvx.QVX_Close_Log_File()
        self._running = False
        self._set_up = False
        self._dma_open.clear()
        self._owned.clear()
        try:
            reset()
        except QvxError as reset_error:
            error.add_note(f"and the QVX_Reset after it failed: {reset_error}")

    # The blocks.

    def blocks(self, count: Optional[int] = None, seconds: Optional[float] = None, *,
               blocks: Optional[int] = None,
               out: Optional[np.ndarray] = None) -> Iterator[np.ndarray]:
        """Yields blocks until count blocks or seconds have passed (None: no limit); blocks=
        is count's other name, the word of qvx_acquire's --blocks.

        Each block is a numpy uint32 array of shape (boards, words): row 0 board A's words,
        row 1 board B's, into which the library copies the transfer. Without out= each block
        is a new array, valid for as long as it is kept. With out= (a writable C-contiguous
        uint32 array of that shape) every block is written into it and out is yielded: no
        allocation, and each block is there until the next one replaces it.
        """
        if blocks is not None:
            if count is not None:
                raise TypeError("blocks() takes count= or blocks=, not both")
            count, count_name = blocks, "blocks"
        else:
            count_name = "count"
        limit = None if count is None else _checks.count(count, count_name)
        duration = None if seconds is None else _checks.seconds(seconds, "seconds")
        shape = (len(self._board_args), self.words)
        if out is not None:
            _check_out(out, shape)
        return self._blocks(limit, duration, out)

    def _blocks(self, count: Optional[int], seconds: Optional[float],
                out: Optional[np.ndarray]) -> Iterator[np.ndarray]:
        if not self._running:
            raise RuntimeError("the acquisition is not running (use it in a with statement)")
        transfer = library().qvx.QVX_Wait_And_Transfer
        cluster = self._cluster
        assert cluster is not None
        raw = cluster.raw
        board_a, board_b, channel = self._board_a, self._board_b, self.dma_channel
        words_a = self.words
        words_b = self.words if board_b else 0
        total = words_a + words_b
        shape = (len(self.boards), self.words)
        target = None if out is None else ctypes.cast(out.ctypes.data, _WORDS)
        deadline = None if seconds is None else time.monotonic() + seconds
        delivered = 0
        while (count is None or delivered < count) and (
                deadline is None or time.monotonic() < deadline):
            block = out if out is not None else np.empty(shape, dtype=np.uint32)
            pointer = target if target is not None else ctypes.cast(block.ctypes.data, _WORDS)
            got = transfer(board_a, board_b, channel, channel, words_a, words_b, pointer,
                           cluster.pointer)
            if raw.status:
                self._transfer_report(cluster)
            if got != total:
                if got == 0:
                    raise TransferTimeout(0, "", "QVX_Wait_And_Transfer",
                                          "no interrupt within 5 s")
                raise QvxError(0, "", "QVX_Wait_And_Transfer",
                               f"delivered {got} words, not {total}")
            delivered += 1
            self.blocks_delivered += 1
            yield block
            del block

    def _transfer_report(self, cluster: Cluster) -> None:
        # Warnings point at the caller's loop over blocks(), two frames above this one.
        if cluster.text == TOO_SLOW_TEXT and self.too_slow == "warn":
            warnings.warn(TooSlowWarning(cluster.code, cluster.text, "QVX_Wait_And_Transfer"),
                          stacklevel=3)
            cluster.clear()
            return
        cluster.check("QVX_Wait_And_Transfer", stacklevel=4)

    def status(self) -> Dict[str, int]:
        """The library's counters by name (see status())."""
        return status()
