"""Errors and warnings of the package, and the error cluster the library reports into.

A report in the cluster (status 1, a code, a source text) becomes a QvxError naming the
export that made it. Two reports are warnings: "Wait & Xfer - File Write too Slow " (the
block was still delivered; it can be made to raise instead) and "Run Description - Write
Failed " (logging goes on).
"""

from __future__ import annotations

import ctypes
import warnings
from typing import Optional

from . import _exports
from ._library import library

__all__ = [
    "QvxError",
    "BoardNotFound",
    "TransferTimeout",
    "QvxWarning",
    "TooSlowWarning",
    "RunDescriptionWarning",
    "Cluster",
    "TOO_SLOW_TEXT",
    "LOG_WRITE_FAILED_TEXT",
    "DESCRIPTION_FAILED_TEXT",
]

SUCCESS = 512  # the board-access library's success status, which the exports pass on
TOO_SLOW_TEXT = "Wait & Xfer - File Write too Slow "
LOG_WRITE_FAILED_TEXT = "Wait & Xfer - Log Write Failed "
DESCRIPTION_FAILED_TEXT = "Run Description - Write Failed "


class QvxError(Exception):
    """A failure of an export.

    code: the cluster's code (513, 518, 531, or the board-access library's status); 0 when the
    export reported nothing and only its result was wrong.
    source: the cluster's source text exactly, trailing blank included ("" without a report).
    export: the export's name, such as "QVX_Get_Handle".
    """

    def __init__(self, code: int, source: str, export: str, detail: str = "") -> None:
        self.code = code
        self.source = source
        self.export = export
        self.detail = detail
        if code or source:
            message = f'{export}: code {code} (0x{code & 0xFFFFFFFF:X}), source "{source}"'
            if detail:
                message += f"; {detail}"
        else:
            message = f"{export}: {detail or 'failed without a report'}"
        super().__init__(message)

    def __reduce__(self) -> tuple:  # keeps the fields across pickling (dask, multiprocessing)
        return (type(self), (self.code, self.source, self.export, self.detail))


class BoardNotFound(QvxError):
    """QVX_Get_Handle opened nothing: the last discovery did not find the board."""


class TransferTimeout(QvxError, TimeoutError):
    """QVX_Wait_And_Transfer delivered nothing without a report: no interrupt within 5 s."""


class QvxWarning(UserWarning):
    """A report that does not stop the call's work."""

    def __init__(self, code: int, source: str, export: str) -> None:
        self.code = code
        self.source = source
        self.export = export
        super().__init__(f'{export}: code {code}, source "{source}"')


class TooSlowWarning(QvxWarning):
    """The log writer fell behind by the whole ring; later buffers are not logged."""


class RunDescriptionWarning(QvxWarning):
    """The run description could not be written; logging goes on."""


class Cluster:
    """An error cluster with a text handle from the memory manager the library uses.

    Without the stand-in the handle is null; the library then reports code and status only.
    """

    __slots__ = ("raw", "pointer", "_stand_in")

    def __init__(self) -> None:
        self._stand_in = library().lvrt
        self.raw = _exports.ErrorCluster()
        self.pointer = ctypes.pointer(self.raw)
        if self._stand_in is not None:
            handle = self._stand_in.DSNewHandle(ctypes.sizeof(ctypes.c_int32))
            if handle:
                self.raw.source = ctypes.cast(handle, _exports.QvxStringHandle)
                self.raw.source.contents.contents.cnt = 0

    def __del__(self) -> None:
        stand_in = getattr(self, "_stand_in", None)
        raw = getattr(self, "raw", None)
        if stand_in is not None and raw is not None and raw.source:
            stand_in.DSDisposeHandle(ctypes.cast(raw.source, ctypes.c_void_p))

    @property
    def failed(self) -> bool:
        return self.raw.status != 0

    @property
    def code(self) -> int:
        return int(self.raw.code)

    @property
    def text(self) -> str:
        """The source text as its count says (bytes above 127 taken as Latin-1)."""
        source = self.raw.source
        if not source or not source.contents:
            return ""
        block = source.contents
        count = block.contents.cnt
        if count <= 0:
            return ""
        start = ctypes.addressof(block.contents) + ctypes.sizeof(ctypes.c_int32)
        return ctypes.string_at(start, count).decode("latin-1")

    def clear(self) -> None:
        """What LabVIEW's Clear Errors does: no error, code 0, empty text."""
        self.raw.status = 0
        self.raw.code = 0
        source = self.raw.source
        if source and source.contents:
            source.contents.contents.cnt = 0

    def error(self, export: str, detail: str = "") -> QvxError:
        return QvxError(self.code, self.text, export, detail)

    def check(self, export: str, stacklevel: int = 3) -> None:
        """Raises the report as a QvxError; a run-description report only warns (stacklevel
        as warnings.warn takes it, counted from here: 3 is the caller of the export's wrapper)."""
        if not self.raw.status:
            return
        if self.text == DESCRIPTION_FAILED_TEXT:
            warnings.warn(RunDescriptionWarning(self.code, self.text, export),
                          stacklevel=stacklevel)
            self.clear()
            return
        error = self.error(export)
        self.clear()
        raise error


def check_result(cluster: Cluster, export: str, result: int, expected: int = SUCCESS) -> int:
    """Raises a report, or a wrong result without one; returns the result."""
    cluster.check(export)
    if result != expected:
        raise QvxError(0, "", export, f"returned {result}, not {expected}")
    return result


def reported(cluster: Cluster) -> Optional[str]:
    """The cluster's text when it holds a report, else None."""
    return cluster.text if cluster.failed else None
