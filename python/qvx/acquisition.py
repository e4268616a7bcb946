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
import os
import sys
import time
import warnings
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Union

import numpy as np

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

__all__ = ["Acquisition", "status", "reset", "set_log_depth", "STATUS_NAMES"]

# QVX_Get_Status's values by index, under the names the run description gives them; the
# library exports no names, so they are kept here, and a drive test compares the two lists.
STATUS_NAMES = (
    "transfers_completed",
    "words_delivered",
    "waits_failed",
    "blocks_refused",
    "buffers_handed",
    "words_handed",
    "buffers_written",
    "words_written",
    "buffers_not_written",
    "words_not_written",
    "too_slow_reports",
    "failed_writes",
    "writer_state",
    "log_files_listed",
    "current_file_index",
    "current_file_words",
    "waits_found_signalled",
    "log_depth",
    "words_dma_failed",
    "buffers_waiting",
    "most_buffers_waiting",
    "writers_given_up",
    "given_up_writers_in_write",
    "transfers_without_setup",
    "setups_completed",
    "ring_buffers",
    "run_description_write_failures",
)

PathLike = Union[str, "os.PathLike[str]"]
_WORDS = ctypes.POINTER(ctypes.c_uint32)


def _path_bytes(path: Path) -> bytes:
    """A file name as the library's C string takes it: the ANSI code page on Windows."""
    if sys.platform == "win32":
        return str(path).encode("mbcs")
    return os.fsencode(path)


def status() -> Dict[str, int]:
    """QVX_Get_Status as a dict by name (counts in words and buffers); never blocks."""
    qvx = library().qvx
    count = qvx.QVX_Get_Status(None, 0)
    values = (ctypes.c_uint64 * count)()
    qvx.QVX_Get_Status(values, count)
    names = list(STATUS_NAMES) + [f"value_{i}" for i in range(len(STATUS_NAMES), count)]
    return {name: int(value) for name, value in zip(names, values)}


def reset() -> None:
    """QVX_Reset: back to a freshly loaded library (the board table stays); closes every Board."""
    cluster = Cluster()
    result = library().qvx.QVX_Reset(cluster.pointer)
    forget_open_boards()
    check_result(cluster, "QVX_Reset", result)


def set_log_depth(buffers: int) -> int:
    """QVX_Set_Log_Depth: capture buffers in the logging ring (2 to 64) from the next set-up."""
    cluster = Cluster()
    in_force = library().qvx.QVX_Set_Log_Depth(buffers, cluster.pointer)
    cluster.check("QVX_Set_Log_Depth")
    return int(in_force)


class Acquisition:
    """A continuous acquisition of one or two boards, logged to files when any are named.

    boards: Board objects (kept open) or board numbers (opened and closed here); board A first.
    words: the block size in words per board; each board's threshold is set to it.
    log_files: the run's log files, filled one after the other; none: no logging.
    depth: capture buffers in the logging ring (2 to 64), None keeps the library's.
    properties: the run description's properties (QVX_Set_Run_Property), such as "title".
        On the simulator the run also records its boards' data_a, data_b and sample_rate,
        as qvx_acquire does; the properties given win over them.
    layout: the channel layout of the words (qvx.ChannelLayout), for every board or one per
        board (None for a board without), declared as the run's layout.X.* properties.
    describe: False writes no run description (QVX_Set_Run_Description 0).
    too_slow: "raise" or "warn" on "Wait & Xfer - File Write too Slow " (the block is
        delivered either way; logging has stopped).
    ring: buffers kept for blocks (see blocks()).
    """

    def __init__(
        self,
        boards: Sequence[Union[Board, int]],
        words: int,
        log_files: Sequence[PathLike] = (),
        *,
        depth: Optional[int] = None,
        properties: Optional[Mapping[str, str]] = None,
        layout: LayoutArgument = None,
        describe: bool = True,
        dma_channel: int = 0,
        too_slow: str = "raise",
        ring: int = 4,
    ) -> None:
        if len(boards) not in (1, 2):
            raise ValueError(f"one or two boards, not {len(boards)}")
        if too_slow not in ("raise", "warn"):
            raise ValueError(f'too_slow is "raise" or "warn", not {too_slow!r}')
        if not 1 <= words <= Register.INPUT_THRESHOLD_MASK + 1:
            raise ValueError(f"words {words}: 1 to {Register.INPUT_THRESHOLD_MASK + 1} per board")
        if ring < 2:
            raise ValueError("ring: at least 2 buffers")
        self._layout_properties = layout_arguments(layout, len(boards))
        if (properties or self._layout_properties) and not log_files:
            # They would wait for the next logged run, whoever starts it.
            raise ValueError("run properties need log files: a run without any is not described")
        self._board_args = list(boards)
        self.words = words
        self.log_files: List[Path] = [Path(os.fspath(path)) for path in log_files]
        self.depth = depth
        self.properties = dict(properties or {})
        self.describe = describe
        self.dma_channel = dma_channel
        self.too_slow = too_slow
        self.ring = ring
        self.boards: List[Board] = []
        self.blocks_delivered = 0
        self._owned: List[Board] = []
        self._dma_open: List[Board] = []
        self._set_up = False
        self._running = False
        self._cluster: Optional[Cluster] = None
        self._buffers: List[List[object]] = []
        self._next_slot = 0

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
            for index, path in enumerate(self.log_files, start=1):
                cluster = Cluster()
                count = qvx.QVX_Open_Log_File(_path_bytes(path), cluster.pointer)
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

    def set_property(self, name: str, value: str) -> None:
        """QVX_Set_Run_Property: before the run to the next run, during it to this one."""
        cluster = Cluster()
        result = library().qvx.QVX_Set_Run_Property(name.encode(), value.encode(),
                                                    cluster.pointer)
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
                self.set_property("exception", f"{type(error).__name__}: {error}"[:4096])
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

    def _take_buffer(self) -> List[object]:
        """The ring's next buffer, unless a block the caller kept still lies in it."""
        index = self._next_slot
        self._next_slot = (index + 1) % self.ring
        if index < len(self._buffers):
            slot = self._buffers[index]
            # Only the ring refers to it (and getrefcount's argument): nobody kept the block.
            if sys.getrefcount(slot[0]) <= slot[2]:
                return slot
        array = np.empty((len(self.boards), self.words), dtype=np.uint32)
        slot = [array, ctypes.cast(array.ctypes.data, _WORDS), 0]
        del array
        slot[2] = sys.getrefcount(slot[0])  # the ring's own reference and the argument's
        if index < len(self._buffers):
            self._buffers[index] = slot
        else:
            self._buffers.append(slot)
        return slot

    def blocks(self, count: Optional[int] = None,
               seconds: Optional[float] = None) -> Iterator[np.ndarray]:
        """Yields blocks until count blocks or seconds have passed (None: no limit).

        Each block is a numpy uint32 array of shape (boards, words): row 0 board A's words,
        row 1 board B's. The library copies the words straight into it. A block stays valid
        for as long as it is kept: the arrays come from a small ring, and one that is still
        referred to (the block, a view or slice of it) is never written again; a new one
        takes its place in the ring.
        """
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
        deadline = None if seconds is None else time.monotonic() + seconds
        delivered = 0
        while (count is None or delivered < count) and (
                deadline is None or time.monotonic() < deadline):
            slot = self._take_buffer()
            got = transfer(board_a, board_b, channel, channel, words_a, words_b, slot[1],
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
            block = slot[0]
            del slot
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
