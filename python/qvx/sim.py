"""The simulator's control API (the Sim_* exports of the simulated board-access library).

Only the simulator that the build puts beside the library has them; with the real
board-access library available() is False and every function raises SimulatorNotAvailable.
Devices are numbered 0, 1, 2 ... in discovery order; the default rig is two boards (devices 0
and 2, pattern tags 1 and 2) with a device of another vendor between them. Functions that
take device=None apply to every device. Rates are in words per second, times in ms, FIFO
sizes in words.
"""

from __future__ import annotations

import ctypes
import errno
import enum
import os
from ctypes import POINTER, Structure, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_uint64
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple, TypeVar, Union

from . import _checks, _exports
from ._library import board_access_target, library

if TYPE_CHECKING:
    import numpy as np

__all__ = [
    "SimulatorNotAvailable",
    "Function",
    "Status",
    "DataMode",
    "Call",
    "BoardSettings",
    "available",
    "reset",
    "load_settings",
    "last_settings_message",
    "device_count",
    "clear_devices",
    "add_device",
    "set_sample_rate",
    "set_data_mode",
    "set_autocal",
    "set_fifo_capacity",
    "board_settings",
    "inject_fault",
    "inject_fault_any_call",
    "clear_faults",
    "set_call_delay",
    "call_count",
    "total_call_count",
    "call_log",
    "clear_call_log",
    "peek_register",
    "poke_register",
    "input_fifo_count",
    "samples_generated",
    "samples_dropped",
    "open_object_count",
    "registration_count",
    "dma_channel_is_open",
    "bridge_enables",
    "start_replay",
    "replay_departures",
    "replay_calls_left",
    "last_replay_message",
    "pattern_word",
    "pattern_tag",
    "pattern_index",
    "PATTERN_INDEX_MASK",
]


class SimulatorNotAvailable(RuntimeError):
    """The board-access library beside the library is not the simulator."""


class Function(enum.IntEnum):
    """The board-access functions, as fault injection, counts and the call log number them: the
    call table's numbers and short names (board_access/board_access_calls.h; a test holds
    them equal)."""

    DEVICE_FIND = 0
    DEVICE_OPEN = 1
    DEVICE_CLOSE = 2
    BAR_READ = 3
    BAR_WRITE = 4
    INTERRUPT_ENABLE = 5
    INTERRUPT_DISABLE = 6
    REGISTER_NOTIFICATION = 7
    CANCEL_NOTIFICATION = 8
    DMA_CHANNEL_OPEN = 9
    DMA_TRANSFER = 10
    DMA_CHANNEL_CLOSE = 11


class Status(enum.IntEnum):
    """The simulator's statuses: the error cluster's code after a failed board-access call."""

    SUCCESS = 512
    NO_MORE_DEVICES = 601
    INVALID_OBJECT = 602
    INVALID_ARGUMENT = 603
    INVALID_ADDRESS = 604
    INVALID_SIZE = 605
    TIMEOUT = 606
    CHANNEL_CLOSED = 607
    CHANNEL_BUSY = 608
    NOT_REGISTERED = 609
    NO_DEVICE = 610
    OUT_OF_RESOURCES = 611
    REPLAY_DEPARTED = 612  # replaying a trace: the call is not the recorded one
    REPLAY_UNREADABLE = 613  # a replay was asked for, but its trace cannot be read


class DataMode(enum.IntEnum):
    """What the sample clock generates."""

    PATTERN = 0  # pattern_word(tag, sample index): every word checkable
    SINE = 1
    RAMP = 2


PATTERN_INDEX_MASK = 0x0FFFFFFF


def pattern_word(tag: int, index: int) -> int:
    """The pattern's word: the board's tag in bits 28-31, the sample index below."""
    return ((tag & 0xF) << 28) | (index & PATTERN_INDEX_MASK)


WordsLike = TypeVar("WordsLike", int, "np.ndarray")


def pattern_tag(word: WordsLike) -> WordsLike:
    """The tag of pattern words (bits 28-31); an int or a numpy array of words."""
    return word >> 28


def pattern_index(word: WordsLike) -> WordsLike:
    """The sample index of pattern words (bits 0-27); an int or a numpy array of words."""
    return word & PATTERN_INDEX_MASK


class _SimCall(Structure):
    _fields_ = [("function", c_int32), ("device", c_int32), ("status", c_uint32),
                ("args", c_uint32 * 10)]


class _SimBoardSettings(Structure):
    _fields_ = [("sampleRate", c_uint32), ("dataMode", c_int32), ("autocalMs", c_uint32),
                ("autocalPassed", c_uint32), ("fifoWords", c_uint32)]


@dataclass(frozen=True)
class Call:
    """One board-access call as the simulator saw it (args: see sim/include/zreb_sim.h)."""

    function: Union[Function, int]
    device: int  # -1: the call named no valid device
    status: int
    args: Tuple[int, ...]


@dataclass(frozen=True)
class BoardSettings:
    """A board's behaviour as set."""

    sample_rate: int  # words per second
    data_mode: Union[DataMode, int]
    autocal_ms: int
    autocal_passes: bool
    fifo_words: int  # each FIFO, in words


_SIGNATURES = {
    "Sim_Reset": (None, ()),
    "Sim_ClearDevices": (None, ()),
    "Sim_AddDevice": (c_int32, (c_uint16, c_uint16, c_uint8, c_uint8, c_uint16, c_uint32)),
    "Sim_DeviceCount": (c_int32, ()),
    "Sim_InjectFault": (None, (c_int32, c_uint32, c_int32, c_uint32)),
    "Sim_InjectFaultAnyCall": (None, (c_uint32, c_uint32)),
    "Sim_ClearFaults": (None, ()),
    "Sim_SetCallDelay": (None, (c_int32, c_uint32)),
    "Sim_CallCount": (c_uint32, (c_int32,)),
    "Sim_TotalCallCount": (c_uint32, ()),
    "Sim_CallLogSize": (c_uint32, ()),
    "Sim_GetCall": (c_int32, (c_uint32, POINTER(_SimCall))),
    "Sim_ClearCallLog": (None, ()),
    "Sim_PeekRegister": (c_uint32, (c_int32, c_uint32)),
    "Sim_PokeRegister": (None, (c_int32, c_uint32, c_uint32)),
    "Sim_SetSampleRate": (None, (c_int32, c_uint32)),
    "Sim_SetAutocal": (None, (c_int32, c_uint32, c_uint32)),
    "Sim_SetDataMode": (None, (c_int32, c_int32)),
    "Sim_SetFifoCapacity": (None, (c_int32, c_uint32)),
    "Sim_InputFifoCount": (c_uint32, (c_int32,)),
    "Sim_SamplesGenerated": (c_uint64, (c_int32,)),
    "Sim_SamplesDropped": (c_uint64, (c_int32,)),
    "Sim_RegistrationCount": (c_int32, (c_int32,)),
    "Sim_OpenObjectCount": (c_int32, (c_int32,)),
    "Sim_DmaChannelIsOpen": (c_int32, (c_int32, c_int32)),
    "Sim_BridgeEnables": (c_uint32, (c_int32,)),
    "Sim_GetBoardSettings": (c_int32, (c_int32, POINTER(_SimBoardSettings))),
    "Sim_LoadSettings": (c_int32, (c_char_p,)),
    "Sim_LastSettingsMessage": (c_uint32, (c_char_p, c_uint32)),
    "Sim_StartReplay": (c_int32, (c_char_p,)),
    "Sim_ReplayDepartures": (c_uint32, ()),
    "Sim_ReplayCallsLeft": (c_uint32, ()),
    "Sim_LastReplayMessage": (c_uint32, (c_char_p, c_uint32)),
}

_module: Optional[ctypes.CDLL] = None
_looked = False


def _find() -> Optional[ctypes.CDLL]:
    global _module, _looked
    if _looked:
        return _module
    # The board-access library the product library loaded (behind the tracer, the one it
    # forwards to): loading it again by the same path gives the same module, so these calls
    # reach the simulator the library drives.
    _looked = True
    try:
        path = board_access_target(library().board_access_path)
        module = ctypes.CDLL(str(path))
        _exports._bind_all(module, _SIGNATURES)  # a missing Sim_* function: AttributeError
    except (OSError, AttributeError):
        return None
    _module = module
    return module


def _sim() -> ctypes.CDLL:
    module = _find()
    if module is None:
        raise SimulatorNotAvailable(
            f"{library().board_access_path} is not the simulator (no Sim_* functions)")
    return module


def available() -> bool:
    """True when the board-access library is the simulator."""
    return _find() is not None


def _devices(device: Optional[int]) -> range:
    return range(_sim().Sim_DeviceCount()) if device is None else range(device, device + 1)


def reset() -> None:
    """Back to the default rig: every setting, fault, count, log and open object cleared.

    Objects the library opened before are invalid after it: call qvx.reset() first.
    """
    _sim().Sim_Reset()


def load_settings(path: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
    """Applies a settings file (TOML, docs/simulator.md) over the default rig.

    None applies the file QVX_SIM_CONFIG names, else ZRebApi.sim.toml beside the simulator.
    Raises FileNotFoundError (IsADirectoryError) naming the path when there is no such file,
    before the simulator is asked, which then stays as it is; ValueError with the
    simulator's message (file, line, key) when it refuses the file.
    """
    encoded = None
    if path is not None:
        file = Path(path)
        if not file.exists():
            raise FileNotFoundError(errno.ENOENT, "no settings file", str(file))
        if file.is_dir():
            raise IsADirectoryError(errno.EISDIR, "a folder, not a settings file", str(file))
        _checks.path_bytes(file, "path")  # no NUL, where the simulator's name would end
        encoded = os.fsencode(file)
    if _sim().Sim_LoadSettings(encoded) != 1:
        raise ValueError(last_settings_message() or f"settings file {path} refused")


def _message(read) -> str:
    size = read(None, 0) + 1
    buffer = ctypes.create_string_buffer(size)
    read(buffer, size)
    return buffer.value.decode("utf-8", "replace")


def last_settings_message() -> str:
    """The last load's problems; empty after a good load."""
    return _message(_sim().Sim_LastSettingsMessage)


def start_replay(path: Union[str, "os.PathLike[str]"]) -> None:
    """Back to the default rig, then answers every board-access call from the trace at path
    (docs/trace.md). A call that departs from the trace fails with Status.REPLAY_DEPARTED.
    Raises FileNotFoundError (IsADirectoryError) naming the path when there is no such file,
    before the simulator is asked, which then stays as it is; ValueError with the simulator's
    reason when it cannot read the trace, and every board-access call then fails with
    Status.REPLAY_UNREADABLE until reset()."""
    file = Path(path)
    if not file.exists():
        raise FileNotFoundError(errno.ENOENT, "no trace file", str(file))
    if file.is_dir():
        raise IsADirectoryError(errno.EISDIR, "a folder, not a trace file", str(file))
    if _sim().Sim_StartReplay(_checks.path_bytes(file, "path")) != 1:
        raise ValueError(last_replay_message() or f"trace {path} cannot be replayed")


def replay_departures() -> int:
    """Calls that departed from the trace since the replay started (0 without a replay)."""
    return int(_sim().Sim_ReplayDepartures())


def replay_calls_left() -> int:
    """Recorded calls not yet replayed."""
    return int(_sim().Sim_ReplayCallsLeft())


def last_replay_message() -> str:
    """The last departure, or what loading the trace found; empty when none."""
    return _message(_sim().Sim_LastReplayMessage)


def device_count() -> int:
    return int(_sim().Sim_DeviceCount())


def clear_devices() -> None:
    _sim().Sim_ClearDevices()


def add_device(vendor_id: int, device_id: int, bus: int, slot: int, subsystem_id: int,
               tag: int) -> int:
    """Adds a device (only vendor 0x10B5 counts as a board); returns its number."""
    return int(_sim().Sim_AddDevice(vendor_id, device_id, bus, slot, subsystem_id, tag))


def set_sample_rate(words_per_second: int, device: Optional[int] = None) -> None:
    for each in _devices(device):
        _sim().Sim_SetSampleRate(each, words_per_second)


def set_data_mode(mode: Union[DataMode, str, int], device: Optional[int] = None) -> None:
    """"pattern", "sine" or "ramp" (or a DataMode)."""
    value = DataMode[mode.upper()] if isinstance(mode, str) else DataMode(mode)
    for each in _devices(device):
        _sim().Sim_SetDataMode(each, value)


def set_autocal(duration_ms: int = 30, passes: bool = True,
                device: Optional[int] = None) -> None:
    for each in _devices(device):
        _sim().Sim_SetAutocal(each, duration_ms, 1 if passes else 0)


def set_fifo_capacity(words: int, device: Optional[int] = None) -> None:
    """Both FIFOs of the board: 1 to 16,777,216 words."""
    for each in _devices(device):
        _sim().Sim_SetFifoCapacity(each, words)


def board_settings(device: int) -> BoardSettings:
    raw = _SimBoardSettings()
    if not _sim().Sim_GetBoardSettings(device, ctypes.byref(raw)):
        raise IndexError(f"no simulated device {device}")
    mode: Union[DataMode, int] = raw.dataMode
    try:
        mode = DataMode(raw.dataMode)
    except ValueError:
        pass
    return BoardSettings(raw.sampleRate, mode, raw.autocalMs, bool(raw.autocalPassed),
                         raw.fifoWords)


def inject_fault(function: Union[Function, int], status: int, countdown: int = 1,
                 persistent: bool = False) -> None:
    """The countdown-th next call of function (1: the next) returns status; 0 disarms."""
    _sim().Sim_InjectFault(int(function), countdown, 1 if persistent else 0, status)


def inject_fault_any_call(status: int, countdown: int = 1) -> None:
    """Fails the countdown-th next board-access call of any function."""
    _sim().Sim_InjectFaultAnyCall(countdown, status)


def clear_faults() -> None:
    _sim().Sim_ClearFaults()


def set_call_delay(function: Union[Function, int], ms: int) -> None:
    """Each call of function first sleeps ms milliseconds."""
    _sim().Sim_SetCallDelay(int(function), ms)


def call_count(function: Union[Function, int]) -> int:
    return int(_sim().Sim_CallCount(int(function)))


def total_call_count() -> int:
    return int(_sim().Sim_TotalCallCount())


def call_log() -> List[Call]:
    """The calls since the last reset or clear_call_log() (the first 65,536)."""
    module = _sim()
    calls = []
    raw = _SimCall()
    for index in range(module.Sim_CallLogSize()):
        if not module.Sim_GetCall(index, ctypes.byref(raw)):
            break
        try:
            function: Union[Function, int] = Function(raw.function)
        except ValueError:
            function = raw.function
        calls.append(Call(function, raw.device, raw.status, tuple(raw.args)))
    return calls


def clear_call_log() -> None:
    _sim().Sim_ClearCallLog()


def peek_register(device: int, offset: int) -> int:
    """A register's value, raw: no side effect, no call counted."""
    return int(_sim().Sim_PeekRegister(device, offset))


def poke_register(device: int, offset: int, value: int) -> None:
    _sim().Sim_PokeRegister(device, offset, value)


def input_fifo_count(device: int) -> int:
    """Words waiting in the input FIFO."""
    return int(_sim().Sim_InputFifoCount(device))


def samples_generated(device: int) -> int:
    return int(_sim().Sim_SamplesGenerated(device))


def samples_dropped(device: int) -> int:
    """Words lost to a full FIFO."""
    return int(_sim().Sim_SamplesDropped(device))


def open_object_count(device: int) -> int:
    return int(_sim().Sim_OpenObjectCount(device))


def registration_count(device: int) -> int:
    return int(_sim().Sim_RegistrationCount(device))


def dma_channel_is_open(device: int, channel: int) -> bool:
    return bool(_sim().Sim_DmaChannelIsOpen(device, channel))


def bridge_enables(device: int) -> int:
    """Bit 0 local interrupt, bit 1 DMA channel 0, bit 2 DMA channel 1."""
    return int(_sim().Sim_BridgeEnables(device))


def settings_by_device() -> Dict[int, BoardSettings]:
    """Every device's settings."""
    return {device: board_settings(device) for device in range(device_count())}
