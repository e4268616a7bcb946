"""Discovery and one board: find_boards() and the Board context manager.

Board numbers are 1 to 10, as numbered by the last find_boards(). Register offsets are byte
offsets into the board's local registers; the threshold is counted in words.
"""

from __future__ import annotations

import ctypes
import re
import weakref
from dataclasses import dataclass
from typing import List

from . import _checks
from ._library import library
from .errors import BoardNotFound, Cluster, QvxError, check_result

__all__ = ["BoardInfo", "find_boards", "Board", "Register"]

_REPORT_BYTES = 1024  # the longest report needs 771
_BOARD_LINE = re.compile(
    r"Board # - (\d+) : Bus - ([0-9A-Fa-f]+) : Slot - ([0-9A-Fa-f]+) : "
    r"SSID - ([0-9A-Fa-f]+) : Type - (.*)"
)


class Register:
    """Byte offsets of the board's local registers and the fields this package sets."""

    BOARD_CONTROL = 0
    INTERRUPT_CONTROL = 4
    INPUT_BUFFER_CONTROL = 12
    OUTPUT_BUFFER_CONTROL = 28
    ACTIVE_CHANNEL_CONTROL = 32
    INPUT_THRESHOLD_MASK = 0x7FFF  # the board interrupts at InputThreshold + 1 words
    INPUT_BUFFER_CLEAR = 0x8000
    INPUT_THRESHOLD_SELECTION = 0x010  # InterruptControl group 1, source 1
    INPUT_THRESHOLD_REQUEST = 0x080


@dataclass(frozen=True)
class BoardInfo:
    """One board of the discovery report."""

    number: int  # 1 to 10: the number every export takes
    bus: int
    slot: int
    ssid: str  # the subsystem ID, which names the model: "0x3A11", as run descriptions give it
    model: str


# Whether find_boards() ran in this process: a board it did not find needs no advice to run it.
_discovered = False


def find_boards() -> List[BoardInfo]:
    """Runs QVX_FindBoards (which numbers the boards anew) and returns its boards."""
    global _discovered
    report = ctypes.create_string_buffer(_REPORT_BYTES)
    library().qvx.QVX_FindBoards(report)
    _discovered = True
    return parse_report(report.value.decode("latin-1"))


def parse_report(report: str) -> List[BoardInfo]:
    """The boards of a discovery report; "No Devices Available" gives none."""
    boards = []
    for line in report.splitlines():
        match = _BOARD_LINE.match(line.strip())
        if match:
            number, bus, slot, ssid, model = match.groups()
            boards.append(BoardInfo(int(number), int(bus, 16), int(slot, 16),
                                    f"0x{int(ssid, 16):04X}", model.strip()))
    return boards


# Boards open now: QVX_Reset closes every handle the library opened, and marks them closed.
_open_boards: "weakref.WeakSet[Board]" = weakref.WeakSet()


def forget_open_boards() -> None:
    """After QVX_Reset: every Board is closed already."""
    for board in list(_open_boards):
        board._open = False
    _open_boards.clear()


class Board:
    """One board, opened with QVX_Get_Handle and closed on exit (QVX_Close_Handle).

    Run find_boards() first: it numbers the boards. Every method raises QvxError on a report.
    """

    def __init__(self, number: int, *, open: bool = True) -> None:
        # The library refuses numbers outside 1 to 10 itself (518); one that a 32-bit
        # argument cannot carry would reach it cut to another board's number.
        self.number = _checks.int32(number, "board number")
        self._open = False
        if open:
            self.open()

    def __enter__(self) -> "Board":
        if not self._open:
            self.open()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"Board({self.number}{'' if self._open else ', closed'})"

    @property
    def is_open(self) -> bool:
        return self._open

    def open(self) -> None:
        """QVX_Get_Handle; BoardNotFound when the last discovery did not find the board."""
        cluster = Cluster()
        count = library().qvx.QVX_Get_Handle(cluster.pointer, self.number)
        cluster.check("QVX_Get_Handle")
        if count < self.number:
            found = max(count, 0)
            advice = "" if _discovered else " (run find_boards() first)"
            raise BoardNotFound(0, "", "QVX_Get_Handle",
                                f"board {self.number} not found: the last discovery found "
                                f"{found} board{'' if found == 1 else 's'}{advice}")
        self._open = True
        _open_boards.add(self)

    def close(self) -> None:
        """QVX_Close_Handle, once; after a reset the board is closed already."""
        if not self._open:
            return
        self._open = False
        _open_boards.discard(self)
        cluster = Cluster()
        check_result(cluster, "QVX_Close_Handle",
                     library().qvx.QVX_Close_Handle(self.number, cluster.pointer))

    def _control(self, export: str, *args: int) -> None:
        cluster = Cluster()
        result = getattr(library().qvx, export)(self.number, cluster.pointer, *args)
        check_result(cluster, export, result)

    def initialize(self) -> None:
        """QVX_Initialize: resets the board."""
        self._control("QVX_Initialize")

    def start_autocalibration(self) -> None:
        """QVX_Initiate_Autocal: starts the calibration and returns at once."""
        self._control("QVX_Initiate_Autocal")

    def autocalibrate(self) -> bool:
        """QVX_Autocal: calibrates and waits (up to 10 s); True when the calibration passed."""
        cluster = Cluster()
        result = library().qvx.QVX_Autocal(self.number, cluster.pointer)
        cluster.check("QVX_Autocal")
        if result in (0, 1):
            return result == 1
        why = {170: "no interrupt within 10 s", 85: "its event could not be created"}
        raise QvxError(0, "", "QVX_Autocal", why.get(result, f"returned {result}"))

    def set_input_mode(self, mode: int) -> None:
        """QVX_Set_Input_Mode: BoardControl bits 0-2 := mode AND 7."""
        self._control("QVX_Set_Input_Mode", _checks.int32(mode, "mode"))

    def set_output_mode(self, mode: int) -> None:
        """QVX_Set_Output_Mode: BoardControl bit 8 := mode AND 1."""
        self._control("QVX_Set_Output_Mode", _checks.int32(mode, "mode"))

    def set_active_channels(self, selection: int, channel_value: int = 0) -> None:
        """QVX_Set_Active_Channels: selection 4 sets the channel value, others a channel code."""
        self._control("QVX_Set_Active_Channels", _checks.int32(selection, "selection"),
                      _checks.int32(channel_value, "channel_value"))

    def clear_input_buffer(self) -> None:
        """QVX_Clear_Input_Buffer: empties the input FIFO."""
        self._control("QVX_Clear_Input_Buffer")

    def clear_output_buffer(self) -> None:
        """QVX_Clear_Output_Buffer: empties the output FIFO."""
        self._control("QVX_Clear_Output_Buffer")

    def read_register(self, offset: int) -> int:
        """QVX_Read_Local32 at a byte offset (a multiple of 4, 0 to 252)."""
        offset = _checks.uint32(offset, "offset")
        cluster = Cluster()
        value = library().qvx.QVX_Read_Local32(self.number, cluster.pointer, offset)
        cluster.check("QVX_Read_Local32")
        return int(value)

    def write_register(self, offset: int, value: int) -> None:
        """QVX_Write_Local32 at a byte offset; the value is taken modulo 2**32."""
        offset = _checks.uint32(offset, "offset")
        value = _checks.integer(value, "value")
        cluster = Cluster()
        result = library().qvx.QVX_Write_Local32(self.number, cluster.pointer, offset,
                                                 value & 0xFFFFFFFF)
        check_result(cluster, "QVX_Write_Local32", result)

    @property
    def threshold(self) -> int:
        """Words the input FIFO holds when the board interrupts: InputThreshold + 1."""
        return (self.read_register(Register.INPUT_BUFFER_CONTROL)
                & Register.INPUT_THRESHOLD_MASK) + 1

    @threshold.setter
    def threshold(self, words: int) -> None:
        words = _checks.integer(words, "threshold")
        if not 1 <= words <= Register.INPUT_THRESHOLD_MASK + 1:
            raise ValueError(f"threshold {words} words: 1 to {Register.INPUT_THRESHOLD_MASK + 1}")
        before = self.read_register(Register.INPUT_BUFFER_CONTROL)
        # InputBufferClear stays 0: written as 1 it would empty the input FIFO.
        keep = before & ~(Register.INPUT_THRESHOLD_MASK | Register.INPUT_BUFFER_CLEAR)
        self.write_register(Register.INPUT_BUFFER_CONTROL, keep | (words - 1))
        if self.threshold != words:
            raise QvxError(0, "", "QVX_Write_Local32",
                           f"InputThreshold reads {self.threshold - 1}, not {words - 1}")


