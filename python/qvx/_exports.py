"""The thin layer: every export of include/qvx_tarnel.h with its C signature, bound by ctypes.

Names, argument order and types are the header's; nothing is checked or converted here.
"""

from __future__ import annotations

import ctypes
from ctypes import POINTER, Structure, c_char_p, c_int32, c_int64, c_size_t, c_uint8, c_uint32
from ctypes import c_uint64, c_void_p
from typing import Dict, Tuple

__all__ = ["QvxString", "QvxStringHandle", "ErrorCluster", "NotifyObject", "SIGNATURES", "bind"]


class QvxString(Structure):
    """LabVIEW's string block: a 32-bit byte count, then that many bytes."""

    _fields_ = [("cnt", c_int32), ("str", c_uint8 * 1)]


QvxStringHandle = POINTER(POINTER(QvxString))


class ErrorCluster(Structure):
    """LabVIEW's error cluster as it lies in memory: packed, no gaps (9 bytes on 32-bit Windows)."""

    _pack_ = 1
    _fields_ = [("status", c_uint8), ("code", c_int32), ("source", QvxStringHandle)]


class NotifyObject(Structure):
    """24 bytes: 16 for the board-access library, then the event handle sign-extended to 64 bits."""

    _fields_ = [("driverPart", c_uint8 * 16), ("eventHandle", c_int64)]


_Error = POINTER(ErrorCluster)
_Words = POINTER(c_uint32)

# name: (restype, argtypes), in the header's order.
SIGNATURES: Dict[str, Tuple[object, Tuple[object, ...]]] = {
    "QVX_FindBoards": (c_int32, (c_char_p,)),
    "QVX_Get_Handle": (c_int32, (_Error, c_int32)),
    "QVX_Close_Handle": (c_int32, (c_int32, _Error)),
    "QVX_Read_Local32": (c_uint32, (c_int32, _Error, c_uint32)),
    "QVX_Write_Local32": (c_int32, (c_int32, _Error, c_uint32, c_uint32)),
    "QVX_Initialize": (c_int32, (c_int32, _Error)),
    "QVX_Initiate_Autocal": (c_int32, (c_int32, _Error)),
    "QVX_Set_Input_Mode": (c_int32, (c_int32, _Error, c_int32)),
    "QVX_Set_Output_Mode": (c_int32, (c_int32, _Error, c_int32)),
    "QVX_Clear_Input_Buffer": (c_int32, (c_int32, _Error)),
    "QVX_Clear_Output_Buffer": (c_int32, (c_int32, _Error)),
    "QVX_Set_Active_Channels": (c_int32, (c_int32, _Error, c_int32, c_int32)),
    "QVX_Autocal": (c_int32, (c_int32, _Error)),
    "QVX_EnableInterrupt": (c_int32, (c_int32, c_int32, c_int32, c_int32, _Error)),
    "QVX_DisableInterrupt": (c_int32, (c_int32, c_int32, c_int32, _Error)),
    "QVX_CheckInterruptStatus": (c_int32, (c_int32, c_int32, _Error)),
    "QVX_Register_Interrupt_Notify": (
        c_int32,
        (c_int32, POINTER(NotifyObject), c_int32, c_int32, _Error),
    ),
    "QVX_Cancel_Interrupt_Notify": (c_int32, (c_int32, POINTER(NotifyObject), _Error)),
    "QVX_Open_DMA_Channel": (c_int32, (c_int32, c_int32, _Error)),
    "QVX_DMA_FROM_Buffer": (c_int32, (c_int32, c_int32, c_int32, _Words, _Error)),
    "QVX_DMA_TO_Buffer": (c_int32, (c_int32, c_int32, c_int32, _Words, _Error)),
    "QVX_Close_DMA_Channel": (c_int32, (c_int32, c_int32, _Error)),
    "QVX_Setup_Interrupts": (c_int32, (c_int32, c_int32, c_int32, _Error)),
    "QVX_Wait_For_Interrupt": (c_int32, (c_int32, c_int32)),
    "QVX_Wait_And_Transfer": (
        c_uint32,
        (c_int32, c_int32, c_int32, c_int32, c_uint32, c_uint32, _Words, _Error),
    ),
    "QVX_Open_Log_File": (c_int32, (c_char_p, _Error)),
    "QVX_Close_Log_File": (None, ()),
    "QVX_Get_Status": (c_int32, (POINTER(c_uint64), c_int32)),
    "QVX_Get_Status_Name": (c_int32, (c_int32, c_char_p, c_int32, _Error)),
    "QVX_Reset": (c_int32, (_Error,)),
    "QVX_Set_Log_Depth": (c_int32, (c_int32, _Error)),
    "QVX_Set_Run_Property": (c_int32, (c_char_p, c_char_p, _Error)),
    "QVX_Set_Run_Description": (c_int32, (c_int32, _Error)),
    "SetLVRTModule": (None, (c_void_p,)),
}

# The memory-manager stand-in's functions that Python uses for the clusters' text handles.
STAND_IN_SIGNATURES: Dict[str, Tuple[object, Tuple[object, ...]]] = {
    "DSNewHandle": (c_void_p, (c_size_t,)),
    "DSSetHandleSize": (c_int32, (c_void_p, c_size_t)),
    "DSDisposeHandle": (c_int32, (c_void_p,)),
    "DSGetHandleSize": (c_size_t, (c_void_p,)),
}


def _bind_all(module: ctypes.CDLL, signatures: Dict[str, Tuple[object, Tuple[object, ...]]]) -> None:
    for name, (restype, argtypes) in signatures.items():
        function = getattr(module, name)
        function.restype = restype
        function.argtypes = list(argtypes)


def bind(module: ctypes.CDLL) -> None:
    """Sets every export's argtypes and restype on the loaded library."""
    _bind_all(module, SIGNATURES)


def bind_stand_in(module: ctypes.CDLL) -> None:
    """Sets the signatures of the stand-in's handle functions."""
    _bind_all(module, STAND_IN_SIGNATURES)


def check_layout() -> None:
    """The cluster's size as the header packs it: a byte, an int32, a pointer."""
    expected = 1 + 4 + ctypes.sizeof(c_void_p)
    if ctypes.sizeof(ErrorCluster) != expected:  # pragma: no cover - a broken ctypes
        raise RuntimeError(f"ErrorCluster is {ctypes.sizeof(ErrorCluster)} bytes, not {expected}")
    if ctypes.sizeof(NotifyObject) != 24:  # pragma: no cover
        raise RuntimeError("NotifyObject is not 24 bytes")


check_layout()
