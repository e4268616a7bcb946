"""Parsing a run description (qvx-run/2 or /1) and splitting its log files into stretches of
records, the way qvx_logread splits them; no word of the files is read here."""

from __future__ import annotations

import errno
import json
import os
import re
import stat
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Optional, Sequence

FORMAT_1 = "qvx-run/1"
FORMAT_2 = "qvx-run/2"
MAX_BLOCK_WORDS = 0x8000  # InputThreshold 0x7FFF + 1
WORD_BYTES = 4
DESCRIPTION_SUFFIX = ".run.json"
MAX_DESCRIPTION_BYTES = 16 << 20  # the library's are a few kilobytes, a megabyte of paths at most
MAX_NESTING = 128  # the library's descriptions nest three levels
MAX_PATH_BYTES = 4095  # the library keeps paths of up to 4096 bytes, its terminator included


class RunError(ValueError):
    """A run description that cannot be read, or log files that do not fit it."""


class RunPathError(RunError):
    """A run description names a log file outside its own folder."""


class RunWarning(UserWarning):
    """A log file that does not fit its records or its description; the rest is still read."""


@dataclass(frozen=True)
class Layout:
    """One record: words_a words of board A, then words_b of board B (0 for one board)."""

    words_a: int
    words_b: int = 0

    @property
    def two_boards(self) -> bool:
        return self.words_b != 0

    @property
    def record_words(self) -> int:
        return self.words_a + self.words_b

    def block_words(self, board: int) -> int:
        return self.words_a if board == 0 else self.words_b

    def as_list(self) -> list[int]:
        return [self.words_a, self.words_b] if self.two_boards else [self.words_a]


@dataclass(frozen=True)
class LayoutChange:
    """A layout in force from word_offset of the run (counted across its files) on."""

    word_offset: int
    layout: Layout


@dataclass(frozen=True)
class RunFile:
    """A log file of the run: the path as named, as resolved, and the words listed for it."""

    given: str
    path: str
    words: int
    outside: bool


@dataclass(frozen=True)
class Segment:
    """Whole records of one layout lying one after another in one file."""

    file_index: int
    path: str
    byte_offset: int
    first_record: int  # record number in the run
    records: int
    layout: Layout
    board_words_before: tuple[int, int]  # each board's words in the run before it (words)


@dataclass
class FileSplit:
    """How one file was split: its words on disk and what it left over."""

    words_on_disk: int = 0
    trailing_bytes: int = 0
    partial_words: int = 0  # words of a record the file left incomplete
    records: int = 0


@dataclass
class Description:
    """The parsed description: what splits the records strictly, the rest as given."""

    path: str
    text: str
    raw: dict[str, Any]
    format: str
    version: int
    two_boards: bool
    layout: Optional[Layout]  # None when the run's first transfer was not yet described
    changes: list[LayoutChange]
    files: list[RunFile]
    input_thresholds: list[int] = field(default_factory=list)

    def interrupted(self) -> bool:
        if self.version == 1:
            return not self.raw.get("ended_cleanly") and not self.raw.get("end_utc")
        return self.raw.get("end_reason") is None and not self.raw.get("end_utc")


_KINDS = ((stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
          (stat.S_ISBLK, "a block device"), (stat.S_ISDIR, "a folder"),
          (stat.S_ISSOCK, "a socket"))


def _shown(path: str, most: int = 1024) -> str:
    """A path for a message: cut past most characters, its length said."""
    return path if len(path) <= most else f"{path[:most]}... ({len(path)} characters in all)"


def open_regular(path: str, what: str = "file") -> tuple[BinaryIO, int]:
    """Opens path for reading without blocking on a FIFO or a device, and only when it is a
    regular file: (the file, unbuffered, and its size in bytes at the open). Anything else
    raises RunError naming it; a missing file FileNotFoundError."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) \
        | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0)
    if os.name == "nt" and not os.path.isfile(path) and os.path.exists(path):
        raise RunError(f"{what} {_shown(path)}: not a regular file")  # a device is never opened
    try:
        descriptor = os.open(path, flags)
    except OSError as problem:
        if problem.errno != errno.ENAMETOOLONG:
            raise
        raise RunError(f"{what} {_shown(path)}: {problem.strerror}") from None
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            kind = next((name for test, name in _KINDS if test(status.st_mode)), "something else")
            raise RunError(f"{what} {_shown(path)}: {kind}, not a regular file")
        if hasattr(os, "set_blocking"):
            os.set_blocking(descriptor, True)
        return os.fdopen(descriptor, "rb", buffering=0), status.st_size
    except BaseException:
        os.close(descriptor)
        raise


def read_description(path: str) -> str:
    """The text of the description at path: a regular file of at most 16 MiB, UTF-8."""
    file, size = open_regular(path, "run description")
    with file:
        if size > MAX_DESCRIPTION_BYTES:
            raise RunError(f"{path}: {size} bytes, more than the "
                           f"{MAX_DESCRIPTION_BYTES >> 20} MiB a run description may hold")
        content = file.read(size)  # what a writer adds meanwhile is not read
    try:
        return content.decode("utf-8")
    except UnicodeDecodeError as problem:
        raise RunError(f"{path}: not UTF-8 text ({problem})") from None


# The integers a reader keeps, each within the range of what holds it (qvx_logread's table).
_INT32 = (-(1 << 31), (1 << 31) - 1)
_RUN_INTEGERS = {"board_a": (0, _INT32[1]), "board_b": (0, _INT32[1]),
                 "log_depth": (0, (1 << 32) - 1), "input_mode": _INT32}
_BOARD_INTEGERS = {"number": (0, _INT32[1]), "bus": (0, _INT32[1]), "slot": (0, _INT32[1])}
_RECORD_BOARD_INTEGERS = {"number": (0, _INT32[1]), "input_threshold": (0, (1 << 32) - 1),
                          "input_mode": _INT32}


class _JsonRefused(ValueError):
    pass


def _integer(text: str) -> int:
    if len(text.lstrip("-")) > 20:  # 2^64 has 20 digits
        raise _JsonRefused("an integer outside -2^63 .. 2^64-1")
    value = int(text)
    if not -(1 << 63) <= value <= (1 << 64) - 1:
        raise _JsonRefused("an integer outside -2^63 .. 2^64-1")
    return value


def _constant(name: str) -> Any:
    raise _JsonRefused(f"not valid JSON ({name} is no JSON value)")


def _check_values(root: Any) -> None:
    """Nesting of at most MAX_NESTING levels, and no lone surrogate in any key or string
    (\\ud800 alone parses to one in Python)."""
    pending = [(root, 1)]
    while pending:
        value, depth = pending.pop()
        if depth > MAX_NESTING:
            raise RunError(f"nesting deeper than {MAX_NESTING} levels")
        items = value.items() if isinstance(value, dict) else enumerate(value)
        for key, item in items:
            for text in (key, item):
                if isinstance(text, str):
                    try:
                        text.encode("utf-8")
                    except UnicodeEncodeError:
                        raise RunError("a lone surrogate \\u escape") from None
            if isinstance(item, (dict, list)):
                pending.append((item, depth + 1))


def _check_range(value: Any, name: str, least: int, most: int) -> None:
    if _is_int(value) and not least <= value <= most:
        raise RunError(f"{name} is {value}, outside {least} .. {most}")


def _check_integers(root: dict[str, Any]) -> None:
    for table, prefix, entries in (
            (_RUN_INTEGERS, "", [root]),
            (_BOARD_INTEGERS, "boards[].", root.get("boards")),
            (_RECORD_BOARD_INTEGERS, "record_boards[].", root.get("record_boards"))):
        for entry in entries if isinstance(entries, list) else []:
            for key, (least, most) in table.items():
                if isinstance(entry, dict):
                    _check_range(entry.get(key), prefix + key, least, most)
    thresholds = root.get("input_threshold")  # qvx-run/1
    for value in thresholds if isinstance(thresholds, list) else []:
        _check_range(value, "input_threshold[]", 0, (1 << 32) - 1)
    status = root.get("status")
    for name, value in status.items() if isinstance(status, dict) else []:
        _check_range(value, f"status.{name}", 0, (1 << 64) - 1)


def description_path_for(path: "os.PathLike[str] | str") -> str:
    """The description of a path given as the description itself (a name ending in .json) or
    as the run's first log file (<file>.run.json beside it; <stem>.run.json for qvx-run/1)."""
    text = os.fspath(path)
    if text.endswith(".json"):
        return text
    beside = text + DESCRIPTION_SUFFIX
    if os.path.exists(beside):
        return beside
    older = os.path.splitext(text)[0] + DESCRIPTION_SUFFIX
    return older if os.path.exists(older) else beside


def _is_int(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _read_layout(blocks: Any, what: str) -> Layout:
    if not isinstance(blocks, list) or not 1 <= len(blocks) <= 2:
        raise RunError(f"{what} must list one or two block sizes")
    for size in blocks:
        if not _is_int(size) or not 1 <= size <= MAX_BLOCK_WORDS:
            raise RunError(f"{what} holds a size that is not 1 to 32768 words")
    return Layout(blocks[0], blocks[1] if len(blocks) == 2 else 0)


def _read_changes(root: dict[str, Any], first: Layout, two_boards: bool) -> list[LayoutChange]:
    changes = [LayoutChange(0, first)]
    listed = root.get("block_changes")
    if listed is None:
        return changes
    if not isinstance(listed, list):
        raise RunError("block_changes must be a list")
    for index, entry in enumerate(listed):
        if (
            not isinstance(entry, dict)
            or not _is_int(entry.get("word_offset"))
            or entry["word_offset"] < 0
            or "block_words" not in entry
        ):
            raise RunError("each entry of block_changes needs a word_offset and block_words")
        layout = _read_layout(entry["block_words"], "block_changes")
        change = LayoutChange(entry["word_offset"], layout)
        if change.layout.two_boards != two_boards:
            raise RunError("block_changes holds a change between one and two boards")
        if index == 0:
            if change.word_offset != 0 or change.layout != first:
                raise RunError("block_changes must begin at word_offset 0 with block_words")
            continue
        before = changes[-1]
        if (
            change.word_offset <= before.word_offset
            or (change.word_offset - before.word_offset) % before.layout.record_words != 0
        ):
            raise RunError(
                "block_changes holds a word_offset that is not on a record boundary after the "
                "one before"
            )
        changes.append(change)
    return changes


_DRIVE_PATH = re.compile(r"^[A-Za-z]:[\\/]")


def _for_this_host(given: str) -> str:
    """A path of a run written on Windows: a drive or network path stands for its file name in
    the description's folder; a relative one has backslashes as separators."""
    if os.sep == "\\" or os.path.isabs(given):
        return given
    if _DRIVE_PATH.match(given) or given.startswith("\\\\"):
        return re.split(r"[\\/]", given)[-1]
    return given.replace("\\", "/")


def resolve_run_file(folder: str, given: str) -> tuple[str, bool]:
    """The path to open for a file a description names, and whether it leads out of folder
    (an absolute path elsewhere, a path through "..", or a link inside that leads out)."""
    name = _for_this_host(given)
    base = folder or "."
    resolved = name if os.path.isabs(name) or not folder else os.path.join(base, name)
    canonical_base = os.path.realpath(base)
    canonical_file = os.path.realpath(resolved)
    try:
        inside = os.path.relpath(canonical_file, canonical_base)
    except ValueError:  # another drive (Windows)
        return resolved, True
    leaves = inside in (".", "..") or inside.startswith(".." + os.sep) or os.path.isabs(inside)
    return resolved, leaves


def _read_files(root: dict[str, Any], folder: str) -> list[RunFile]:
    listed = root["files"]
    if not isinstance(listed, list):
        raise RunError("files must be a list")
    files = []
    for entry in listed:
        given = entry.get("path") if isinstance(entry, dict) else None
        words = entry.get("words") if isinstance(entry, dict) else None
        if not isinstance(given, str) or not given or not _is_int(words) or words < 0:
            raise RunError("each entry of files needs a path and a word count")
        if "\0" in given:
            raise RunError("a path in files holds a NUL character")
        if len(given.encode("utf-8")) > MAX_PATH_BYTES:
            raise RunError(f"a path in files of {len(given.encode('utf-8'))} bytes, more than "
                           f"{MAX_PATH_BYTES}")
        path, outside = resolve_run_file(folder, given)
        files.append(RunFile(given, path, words, outside))
    return files


def _thresholds(root: dict[str, Any], version: int) -> list[int]:
    if version == 1:
        listed = root.get("input_threshold")
        return [v for v in listed if _is_int(v)] if isinstance(listed, list) else []
    boards = root.get("record_boards")
    if not isinstance(boards, list):
        return []
    return [
        b.get("input_threshold") if _is_int(b.get("input_threshold")) else -1
        for b in boards[:2]
        if isinstance(b, dict)
    ]


def parse_description(text: str, path: str) -> Description:
    """Parses and checks the text of the description read from path. Refused as qvx_logread
    refuses them: a byte order mark, nesting deeper than 128, integers outside -2^63 .. 2^64-1
    or their key's range, lone surrogates, NaN and Infinity."""
    if text.startswith("\ufeff"):
        raise RunError(f"{path}: a byte order mark (U+FEFF) before the text")
    try:
        # The parser recurses per level; past its limit the text is far too deep anyway.
        root = json.loads(text, parse_int=_integer, parse_constant=_constant)
    except RecursionError:
        raise RunError(f"{path}: nesting deeper than {MAX_NESTING} levels") from None
    except _JsonRefused as problem:
        raise RunError(f"{path}: {problem}") from None
    except ValueError as problem:
        raise RunError(f"{path}: not valid JSON ({problem})") from None
    if not isinstance(root, dict):
        raise RunError(f"{path}: not a JSON object")
    try:
        _check_values(root)
        _check_integers(root)
        return _parse(root, text, path)
    except RunError as problem:
        raise type(problem)(f"{path}: {problem}") from None
    except (KeyError, TypeError, AttributeError) as problem:
        raise RunError(f"{path}: a value is missing or of the wrong type: {problem}") from None


def _parse(root: dict[str, Any], text: str, path: str) -> Description:
    fmt = root.get("format") if isinstance(root.get("format"), str) else ""
    version = {FORMAT_1: 1, FORMAT_2: 2}.get(fmt, 0)
    if version == 0:
        raise RunError(f'format is "{fmt}", expected "{FORMAT_2}" or "{FORMAT_1}"')
    two_boards = root["two_boards"]
    if not isinstance(two_boards, bool):
        raise RunError("two_boards must be true or false")
    blocks = root["block_words"]
    layout: Optional[Layout] = None
    changes: list[LayoutChange] = []
    if blocks is None and version == 2:
        if isinstance(root.get("block_changes"), list) and root["block_changes"]:
            raise RunError("block_changes is given but block_words is null")
    else:
        layout = _read_layout(blocks, "block_words")
        if layout.two_boards != two_boards:
            raise RunError("two_boards does not match the number of block_words")
        if "record_words" in root and root["record_words"] != layout.record_words:
            raise RunError("record_words is not the sum of block_words")
        changes = _read_changes(root, layout, two_boards)
    folder = os.path.dirname(path)
    files = _read_files(root, folder)
    if layout is None and any(f.words for f in files):
        raise RunError("files hold words but block_words is null")
    return Description(
        path=path,
        text=text,
        raw=root,
        format=fmt,
        version=version,
        two_boards=two_boards,
        layout=layout,
        changes=changes,
        files=files,
        input_thresholds=_thresholds(root, version),
    )


def layout_from_thresholds(description: Description) -> Optional[Layout]:
    """The blocks a run's set-up sized its buffers for: InputThreshold + 1 words per record
    board; None unless the description gives every record board's threshold."""
    boards = 2 if description.two_boards else 1
    thresholds = description.input_thresholds[:boards]
    if len(thresholds) < boards or any(not 0 <= t <= MAX_BLOCK_WORDS - 1 for t in thresholds):
        return None
    return Layout(thresholds[0] + 1, thresholds[1] + 1 if boards == 2 else 0)


def split_files(
    files: Sequence[RunFile], changes: Sequence[LayoutChange],
    sizes: Optional[Sequence[int]] = None,
) -> tuple[list[Segment], list[FileSplit]]:
    """Splits the files into segments of whole records. A change takes effect at the first
    record boundary at or after its word offset (a file that ended inside a record shifts the
    boundaries); each file starts a new record, and a record a file leaves incomplete keeps
    its number but is left out of the segments. sizes: each file's bytes as known at its open
    (by default its size now)."""
    segments: list[Segment] = []
    splits: list[FileSplit] = []
    layout = changes[0].layout
    next_change = 1
    stream_words = 0  # words of the run before the current position, all files
    board_words = [0, 0]
    record = 0
    for index, run_file in enumerate(files):
        size = sizes[index] if sizes is not None else os.path.getsize(run_file.path)
        split = FileSplit(words_on_disk=size // WORD_BYTES, trailing_bytes=size % WORD_BYTES)
        left = split.words_on_disk
        byte_offset = 0
        while left > 0:
            while next_change < len(changes) and stream_words >= changes[next_change].word_offset:
                layout = changes[next_change].layout
                next_change += 1
            whole = left // layout.record_words
            if next_change < len(changes):
                until = changes[next_change].word_offset - stream_words
                whole = min(whole, -(-until // layout.record_words))
            if whole == 0:
                split.partial_words = left  # less than a record of this layout remains
                board_words[0] += min(left, layout.words_a)
                board_words[1] += max(0, left - layout.words_a)
                stream_words += left
                record += 1
                break
            if segments and segments[-1].file_index == index and segments[-1].layout == layout:
                last = segments[-1]
                segments[-1] = Segment(index, last.path, last.byte_offset, last.first_record,
                                       last.records + whole, layout, last.board_words_before)
            else:
                segments.append(Segment(index, run_file.path, byte_offset, record, whole, layout,
                                        (board_words[0], board_words[1])))
            taken = whole * layout.record_words
            split.records += whole
            board_words[0] += whole * layout.words_a
            board_words[1] += whole * layout.words_b
            record += whole
            stream_words += taken
            left -= taken
            byte_offset += taken * WORD_BYTES
        splits.append(split)
    return segments, splits
