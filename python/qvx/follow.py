"""Following a run while another process writes it (the library, from LabVIEW, Python or any
host): its files in the order its description lists them, whole records only, split as
qvx_logread splits them, until the description records the run's end or the process that
writes it is gone. Needs numpy alone, as open_run does.

    run = qvx.follow_run("logs/run-1.bin")
    for first, block in run.chunks("A", records=64):   # as they land; ends with the run
        print(first, block.shape, block.mean())
    print(run.state, run.end_reason)
"""

from __future__ import annotations

import os
import socket
import time
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Iterator, Optional, Union

import numpy as np

from ._runfiles import (
    WORD_BYTES,
    Description,
    Layout,
    LayoutChange,
    RunError,
    RunPathError,
    description_path_for,
    layout_from_thresholds,
    open_regular,
    parse_description,
    read_description,
)
from .run import WORD, BoardKey, _board_index

__all__ = ["FollowedRecords", "RunFollower", "follow_run"]

MAX_POLL_SECONDS = 0.05  # the longest sleep between two looks at the files
WRITER_CHECK_SECONDS = 0.1
# Files are closed a moment before the final description is written: two looks this far apart
# must both find them closed.
OPEN_FILES_CHECK_SECONDS = 1.0
FILES_LOOKED_AHEAD = 8  # the files after the current one looked at each time
READ_BYTES = 4 << 20  # read per look, which bounds the memory of one


def _this_system() -> str:
    return "windows" if os.name == "nt" else "posix"


def _process_gone(process_id: int) -> Optional[bool]:
    """True when no process of that id runs on this host, None when that cannot be told."""
    if process_id <= 0:
        return None
    if os.name != "nt":
        try:
            os.kill(process_id, 0)
        except ProcessLookupError:
            return True
        except PermissionError:
            return False  # it runs, as another user
        except (OverflowError, OSError):
            return None
        # A process that ended but was not yet reaped still answers; Linux's /proc tells.
        try:
            with open(f"/proc/{process_id}/stat", "rb") as stat:
                text = stat.read(4096)
            return text[text.rindex(b")") + 2:][:1] == b"Z"
        except (OSError, ValueError):
            return False
    import ctypes  # Windows: the kernel's own process calls, no library of ours

    kernel = ctypes.WinDLL("kernel32", use_last_error=True)
    handle = kernel.OpenProcess(0x1000, False, process_id)  # PROCESS_QUERY_LIMITED_INFORMATION
    if not handle:
        return True if ctypes.get_last_error() == 87 else None  # ERROR_INVALID_PARAMETER
    try:
        code = ctypes.c_ulong()
        if not kernel.GetExitCodeProcess(handle, ctypes.byref(code)):
            return None
        return code.value != 259  # STILL_ACTIVE
    finally:
        kernel.CloseHandle(handle)


def _open_for_writing(process: str, fd: str) -> bool:
    """Whether /proc/PID/fd/N was opened to write: readers such as other followers do not
    count."""
    try:
        with open(f"/proc/{process}/fdinfo/{fd}") as info:
            for line in info:
                if line.startswith("flags:"):
                    return int(line.split()[1], 8) & os.O_ACCMODE != os.O_RDONLY
    except (OSError, ValueError, IndexError):
        pass
    return False


def _file_holder_gone(path: str) -> Optional[bool]:
    """Whether no other process of the file's owner holds the file open to write on this host
    (Linux: /proc), for a writer whose process ids this system cannot ask (a Windows program
    under a compatibility layer); None where that cannot be seen."""
    try:
        file = os.stat(path)
        processes = os.listdir("/proc")
    except OSError:
        return None
    self_name = str(os.getpid())
    unseen = False
    for name in processes:
        if not name.isdigit() or name == self_name:
            continue
        try:
            if os.stat(f"/proc/{name}").st_uid != file.st_uid:
                continue
            held = os.listdir(f"/proc/{name}/fd")
        except FileNotFoundError:
            continue  # it ended meanwhile
        except OSError:
            unseen = True
            continue
        for fd in held:
            try:
                target = os.stat(f"/proc/{name}/fd/{fd}")
            except OSError:
                continue
            if (target.st_dev, target.st_ino) == (file.st_dev, file.st_ino) and \
                    _open_for_writing(name, fd):
                return False
    return None if unseen else True


@dataclass
class FollowedRecords:
    """New whole records of one file and one layout: `words` is records x record words, each
    row board A's block, then board B's. `file_ended`: the writer is done with the file, and
    `partial_words` are the words of a record it left incomplete (that record's number is
    skipped)."""

    file: int
    first_record: int
    layout: Layout
    words: np.ndarray
    file_ended: bool = False
    partial_words: int = 0
    trailing_bytes: int = 0

    @property
    def records(self) -> int:
        return int(self.words.shape[0])

    def board(self, board: int) -> np.ndarray:
        """Board board's blocks (0 = A, 1 = B): records x block words, a view."""
        if board == 0:
            return self.words[:, : self.layout.words_a]
        return self.words[:, self.layout.words_a:]


@dataclass
class _Reading:
    """The file being read and what of it is not handed out yet."""

    index: int = 0
    file: Optional[BinaryIO] = None
    pending: bytearray = field(default_factory=bytearray)
    bytes_read: int = 0


class RunFollower:
    """A run followed while it is written; made by follow_run. `poll()` hands out what is new,
    `records()` and `chunks()` wait for it; `state` is "running", "ended" or "interrupted"."""

    def __init__(self, path: Union[str, "os.PathLike[str]"], *,
                 allow_outside_paths: bool = False, poll_seconds: float = 0.02):
        self.description_path = os.path.abspath(description_path_for(path))
        self._allow_outside = allow_outside_paths
        self._poll_seconds = min(max(poll_seconds, 0.001), MAX_POLL_SECONDS)
        self._stamp: Optional[tuple[int, int]] = None
        self._description: Optional[Description] = None
        self._changes: list[LayoutChange] = []
        self._next_change = 0
        self._layout: Optional[Layout] = None
        self._threshold_split = False
        self._stream_words = 0  # the run's words so far, cut records included
        self._record = 0
        self._reading = _Reading()
        self._last_writer_check = 0.0
        self.state = "running"
        self.notes: list[str] = []  # how the records are split, where the reader should know
        self._refresh(always=True)
        self._files_seen_closed = False
        self._watch = self._writer_watch()
        # Whether the follow can tell that the writer is gone (else it ends with the run's end).
        self.watched = self._watch is not None

    # ---- what the description says ----

    @property
    def description(self) -> dict[str, Any]:
        assert self._description is not None
        return self._description.raw

    @property
    def properties(self) -> dict[str, Any]:
        properties = self.description.get("properties")
        return properties if isinstance(properties, dict) else {}

    @property
    def title(self) -> Optional[str]:
        title = self.properties.get("title")
        return title if isinstance(title, str) else None

    @property
    def host(self) -> Optional[str]:
        host = self.description.get("host")
        return host if isinstance(host, str) else None

    @property
    def process_id(self) -> Optional[int]:
        process = self.description.get("process_id")
        return process if isinstance(process, int) and not isinstance(process, bool) else None

    @property
    def end_reason(self) -> Optional[str]:
        reason = self.description.get("end_reason")
        return reason if isinstance(reason, str) else None

    @property
    def two_boards(self) -> bool:
        assert self._description is not None
        return self._description.two_boards

    @property
    def records_read(self) -> int:
        """Records handed out so far, cut ones counted."""
        return self._record

    @property
    def done(self) -> bool:
        """The run ended or its writer is gone, and every file was handed out."""
        assert self._description is not None
        return self.state != "running" and self._reading.index >= len(self._description.files)

    # ---- following ----

    def poll(self) -> list[FollowedRecords]:
        """What is new since the last call, without waiting, in the run's order."""
        self._refresh(always=False)
        self._check_writer()
        assert self._description is not None
        files = self._description.files
        found: list[FollowedRecords] = []
        budget = READ_BYTES
        while self._reading.index < len(files) and budget > 0:
            reading = self._reading
            if not self._changes:
                if self.state != "running" and os.path.getsize(files[reading.index].path):
                    raise RunError(f"{self.description_path}: the run gives no block size "
                                   "and no InputThreshold")
                if self.state == "running":
                    break
            finished = self.state != "running" or self._later_file_holds_bytes()
            at_end, budget = self._read(budget)
            self._hand_out(found)
            if not finished or not at_end or reading.file is None:
                break
            self._end_file(found)
        return found

    def records(self, timeout: Optional[float] = None) -> Iterator[FollowedRecords]:
        """Yields the new whole records as they land, until the run is done (or timeout
        seconds passed without any)."""
        while True:
            quiet_since = time.monotonic()
            while True:
                found = self.poll()
                if found or self.done:
                    break
                if timeout is not None and time.monotonic() - quiet_since >= timeout:
                    return
                time.sleep(self._poll_seconds)
            yield from found
            if self.done:
                return

    def chunks(self, board: BoardKey = "A", records: int = 256,
               timeout: Optional[float] = None) -> Iterator[tuple[int, np.ndarray]]:
        """Yields (first record, array) of board's whole records as they land: at most
        `records` records x block words (uint32), consecutive records of one block size in
        each. Ends when the run ends or its writer is gone (or after timeout seconds without a
        record)."""
        index = _board_index(board, self.two_boards)
        if records < 1:
            raise ValueError("records must be at least 1")
        for piece in self.records(timeout):
            blocks = piece.board(index)
            for start in range(0, piece.records, records):
                yield piece.first_record + start, np.array(blocks[start:start + records])

    def close(self) -> None:
        if self._reading.file is not None:
            self._reading.file.close()
            self._reading.file = None

    def __enter__(self) -> "RunFollower":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # ---- inside ----

    def _refresh(self, always: bool) -> None:
        try:
            status = os.stat(self.description_path)
            stamp: Optional[tuple[int, int]] = (status.st_mtime_ns, status.st_size)
        except OSError:
            stamp = None
        if not always and stamp is not None and stamp == self._stamp:
            return
        description = parse_description(read_description(self.description_path),
                                        self.description_path)
        for run_file in description.files:
            if run_file.outside and not self._allow_outside:
                raise RunPathError(
                    f'{self.description_path}: names "{run_file.given}", which lies outside its '
                    "folder: refused (allow_outside_paths=True reads it)")
        before = self._description
        if before is not None and (len(description.files) < len(before.files)
                                   or description.two_boards != before.two_boards):
            raise RunError(f"{self.description_path}: no longer lists the files or the boards "
                           "it listed")
        self._description = description
        self._stamp = stamp
        if not description.interrupted():
            self.state = "ended"
        self._update_layout()

    def _update_layout(self) -> None:
        description = self._description
        assert description is not None
        if description.layout is not None:
            if not self._changes or (self._threshold_split and self._stream_words == 0):
                self._changes = list(description.changes)
                self._next_change = 0
                self._threshold_split = False
                return
            if self._threshold_split:
                self._threshold_split = False
                if description.layout != self._changes[0].layout:
                    self.notes.append(
                        "the description now gives block sizes other than InputThreshold + 1: "
                        f"the records from word {self._stream_words} on are split by them")
                    self._changes.append(LayoutChange(max(self._stream_words, 1),
                                                      description.layout))
            for change in description.changes:
                if change.word_offset > self._changes[-1].word_offset:
                    self._changes.append(change)
            return
        if self._changes:
            return
        layout = layout_from_thresholds(description)
        if layout is None:
            return
        self._changes = [LayoutChange(0, layout)]
        self._next_change = 0
        self._threshold_split = True
        sizes = " + ".join(str(size) for size in layout.as_list())
        self.notes.append("the description does not give the block sizes yet: the records are "
                          f"split by the boards' InputThreshold + 1 ({sizes} words), the block "
                          "the set-up sized its buffers for")

    def _writer_watch(self) -> Optional[str]:
        """"process" when the writer's process can be asked, "open files" when only whether its
        first log file is still held open (a writer whose process ids this system does not
        see), None when neither."""
        description = self.description
        host = description.get("host")
        if not isinstance(host, str) or host.lower() != socket.gethostname().lower():
            return None
        if self.process_id is not None and description.get("process_system") == _this_system():
            return "process"
        files = self._description.files if self._description else []
        if self.state == "running" and files and _file_holder_gone(files[0].path) is False:
            return "open files"  # seen to work here: the writer holds it now
        return None

    def _check_writer(self) -> None:
        if self.state != "running" or self._watch is None:
            return
        now = time.monotonic()
        every = WRITER_CHECK_SECONDS if self._watch == "process" else OPEN_FILES_CHECK_SECONDS
        if now - self._last_writer_check < every:
            return
        self._last_writer_check = now
        if self._watch == "process":
            assert self.process_id is not None
            if not _process_gone(self.process_id):
                return
        else:
            assert self._description is not None
            closed = _file_holder_gone(self._description.files[0].path) is True
            closed_before, self._files_seen_closed = self._files_seen_closed, closed
            if not (closed and closed_before):
                return
        # The writer may have ended the run just before it went: its last description says.
        self._refresh(always=True)
        if self.state == "running":
            self.state = "interrupted"

    def _later_file_holds_bytes(self) -> bool:
        assert self._description is not None
        # The writer takes the next file listed, and a run may list a thousand.
        start = self._reading.index + 1
        for run_file in self._description.files[start:start + FILES_LOOKED_AHEAD]:
            try:
                if os.path.getsize(run_file.path):
                    return True
            except OSError:
                pass
        return False

    def _read(self, budget: int) -> tuple[bool, int]:
        """Appends what the current file holds now (up to budget bytes): (at its end, budget)."""
        reading = self._reading
        assert self._description is not None
        run_file = self._description.files[reading.index]
        if reading.file is None:
            try:
                reading.file, _ = open_regular(run_file.path, "log file")
            except FileNotFoundError:
                if self.state == "running":
                    return False, budget  # the library creates it as it lists it
                raise
        while budget > 0:
            chunk = reading.file.read(min(budget, 4 << 20))
            if not chunk:
                return True, budget
            reading.pending += chunk
            reading.bytes_read += len(chunk)
            budget -= len(chunk)
        return False, budget

    def _hand_out(self, found: list[FollowedRecords]) -> None:
        reading = self._reading
        taken = 0
        available = len(reading.pending) // WORD_BYTES
        while True:
            while (self._next_change < len(self._changes)
                   and self._stream_words >= self._changes[self._next_change].word_offset):
                self._layout = self._changes[self._next_change].layout
                self._next_change += 1
            layout = self._layout
            if layout is None or available - taken < layout.record_words:
                break
            whole = (available - taken) // layout.record_words
            if self._next_change < len(self._changes):
                until = self._changes[self._next_change].word_offset - self._stream_words
                whole = min(whole, max(1, -(-until // layout.record_words)))
            words = whole * layout.record_words
            # A copy: the view must not outlive this line, or the buffer could not shrink.
            block = np.frombuffer(reading.pending, dtype=WORD, count=words,
                                  offset=taken * WORD_BYTES).reshape(whole, -1).copy()
            found.append(FollowedRecords(reading.index, self._record, layout, block))
            taken += words
            self._stream_words += words
            self._record += whole
        del reading.pending[: taken * WORD_BYTES]

    def _end_file(self, found: list[FollowedRecords]) -> None:
        reading = self._reading
        partial = len(reading.pending) // WORD_BYTES
        layout = self._layout or Layout(0)
        found.append(FollowedRecords(reading.index, self._record, layout,
                                     np.empty((0, layout.record_words), dtype=WORD),
                                     file_ended=True, partial_words=partial,
                                     trailing_bytes=len(reading.pending) % WORD_BYTES))
        if partial:
            self._stream_words += partial
            self._record += 1
        if reading.file is not None:
            reading.file.close()
        self._reading = _Reading(index=reading.index + 1)


def follow_run(path: Union[str, "os.PathLike[str]"], *, allow_outside_paths: bool = False,
               poll_seconds: float = 0.02) -> RunFollower:
    """Follows the run whose description (or first log file) path names while another process
    writes it. Paths that lead out of the description's folder raise RunPathError unless
    allow_outside_paths; a bad description RunError. Each look at the files sleeps at most
    poll_seconds (at most 0.05) before the next."""
    return RunFollower(path, allow_outside_paths=allow_outside_paths, poll_seconds=poll_seconds)
