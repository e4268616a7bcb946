"""Reading logged runs: a run description with its properties, each board's words as numpy
memmaps over the log files, and the run (or many runs) as xarray and dask arrays."""

from __future__ import annotations

import json
import math
import operator
import os
import warnings
from typing import TYPE_CHECKING, Any, Iterator, Optional, Sequence, Union

import numpy as np

from ._layout import ChannelLayout, block_contradiction, parse_layout
from ._runfiles import (
    FORMAT_1,
    FORMAT_2,
    WORD_BYTES,
    Layout,
    LayoutChange,
    RunError,
    RunFile,
    RunPathError,
    RunWarning,
    Segment,
    description_path_for,
    layout_from_thresholds,
    open_regular,
    parse_description,
    read_description,
    split_files,
)

if TYPE_CHECKING:  # imported when used: reading with numpy alone needs neither
    import dask.array
    import xarray

__all__ = [
    "FORMAT_1",
    "FORMAT_2",
    "BoardWords",
    "Run",
    "RunError",
    "RunPathError",
    "RunWarning",
    "Stretch",
    "open_run",
    "open_runs",
]

WORD = np.dtype("<u4")
BoardKey = Union[str, int]
PathLike = Union[str, "os.PathLike[str]"]
DEFAULT_CHUNK_BYTES = 64 << 20  # a dask chunk's size when none is asked for
SKIP_BLOCK_BYTES = 64 << 10  # blocks at least this long are read alone, skipping the other's


def _read_exactly(file: Any, offset: int, into: memoryview, path: str) -> None:
    file.seek(offset)
    done = 0
    while done < len(into):
        got = file.readinto(into[done:])
        if not got:
            raise RunError(f"{path} ended at byte {offset + done}: it was cut while being read")
        done += got


def _board_index(board: BoardKey, two_boards: bool) -> int:
    """A record board named by its letter ("A", "B") or its number (1, 2) as its row: 0 or 1."""
    index = None
    if isinstance(board, str):
        index = {"A": 0, "B": 1}.get(board.upper())
    elif not isinstance(board, (bool, np.bool_)):
        try:
            index = {1: 0, 2: 1}.get(operator.index(board))
        except TypeError:
            pass
    if index is None:
        raise ValueError(f'board must be "A" or "B" (or its number, 1 or 2), not {board!r}')
    if index == 1 and not two_boards:
        raise ValueError("a one-board run has no board B")
    return index


def _frame_dims(layout: Layout, layouts: Sequence[Optional[ChannelLayout]]
                ) -> list[tuple[str, str, str]]:
    """Each board's (sample, channel, sample_time) names, as qvx_logread's HDF5 export names
    them: the first board with a layout has "sample" and "channel"; the other shares them when
    its frames and channel names are the same, else has them with "_B"."""
    names = [("", "", ""), ("", "", "")]
    boards = [b for b in range(2 if layout.two_boards else 1) if layouts[b] is not None]
    for board in boards:
        first = boards[0]
        shared = board != first and layouts[first].names == layouts[board].names and \
            layout.block_words(first) == layout.block_words(board)  # type: ignore[union-attr]
        suffix = "" if board == first or shared else "_B"
        names[board] = (f"sample{suffix}", f"channel{suffix}", f"sample_time{suffix}")
    return names


def _layout_attributes(layout: ChannelLayout) -> dict[str, Any]:
    attributes: dict[str, Any] = {
        "units": layout.unit, "channels": layout.channels,
        "channel_names": ",".join(layout.names), "value_mask": layout.value_mask,
        "value_shift": layout.value_shift, "signed": int(layout.signed),
        "scale": layout.scale, "offset": layout.offset}
    if layout.has_tag:
        attributes.update({"tag_mask": layout.tag_mask, "tag_shift": layout.tag_shift})
    return attributes


def _decode_block(words: np.ndarray, layout: ChannelLayout, dtype: np.dtype, board: str,
                  block_info: Any = None) -> np.ndarray:
    """A chunk of a board's words (rows x block) as rows x frames x channels of values; a
    channel tag that does not match its channel raises RunError."""
    frames = words.reshape(words.shape[0], -1, layout.channels)
    if layout.has_tag:
        # Each channel's tag where the mask keeps it: one pass and a compare.
        tags = np.arange(layout.channels, dtype=np.uint32) << np.uint32(layout.tag_shift)
        wrong = (frames & np.uint32(layout.tag_mask)) != tags
        if wrong.any():
            row, frame, channel = (int(i[0]) for i in np.nonzero(wrong))
            first_row = block_info[0]["array-location"][0][0] if block_info else 0
            word = int(frames[row, frame, channel])
            raise RunError(
                f"the words contradict layout.{board}.tag_mask: {int(wrong.sum())} words of a "
                f"chunk carry another channel's tag; the first at row {first_row + row}, offset "
                f"{frame * layout.channels + channel}: channel {channel} expected, tag "
                f"{int(layout.tags(np.uint32(word)))} found (word 0x{word:08X})")
    return layout.physical(frames, dtype)


class BoardWords:
    """One board's words over a stretch of records: records x block words, uint32, as numpy
    memmaps of the files (one per file). Indexing reads only the records it selects."""

    def __init__(self, segments: Sequence[Segment], board: int, block_words: int):
        self._segments = list(segments)
        self._board = board
        self.block_words = block_words  # words
        counts = [s.records for s in self._segments]
        self._starts = np.concatenate([[0], np.cumsum(counts, dtype=np.int64)])
        self._memmaps: Optional[list[np.memmap]] = None

    @property
    def memmaps(self) -> list[np.memmap]:
        """Per file, its records' words of this board (records x block words): views into
        np.memmap, so nothing is read until used."""
        if self._memmaps is None:
            self._memmaps = [self._map(s) for s in self._segments]
        return self._memmaps

    def _map(self, segment: Segment) -> np.memmap:
        file, _ = open_regular(segment.path, "log file")
        with file:  # the map keeps the file open itself
            records = np.memmap(file, dtype=WORD, mode="r", offset=segment.byte_offset,
                                shape=(segment.records, segment.layout.record_words))
        first = 0 if self._board == 0 else segment.layout.words_a
        return records[:, first:first + self.block_words]

    @property
    def shape(self) -> tuple[int, int]:
        """(records, block words)."""
        return int(self._starts[-1]), self.block_words

    dtype = WORD
    ndim = 2

    def __len__(self) -> int:
        return int(self._starts[-1])

    def __getitem__(self, key: Any) -> np.ndarray:
        rows, columns = (key[0], key[1:]) if isinstance(key, tuple) else (key, ())
        if isinstance(rows, (int, np.integer)):
            index = int(rows) + (len(self) if rows < 0 else 0)
            if not 0 <= index < len(self):
                raise IndexError(f"record {rows} out of range for {len(self)} records")
            part = int(np.searchsorted(self._starts, index, side="right")) - 1
            row = np.array(self.memmaps[part][index - self._starts[part]])
            return row[columns] if columns else row
        wanted = np.arange(len(self))[rows]
        parts = np.searchsorted(self._starts, wanted, side="right") - 1
        pieces = []
        # Runs of consecutive rows in one file are copied out a slice at a time.
        breaks = np.flatnonzero((np.diff(parts) != 0) | (np.diff(wanted) != 1)) + 1
        for group in np.split(np.arange(wanted.size), breaks) if wanted.size else []:
            part = int(parts[group[0]])
            local = wanted[group] - self._starts[part]
            if local.size > 1 and local[-1] - local[0] == local.size - 1:
                pieces.append(np.array(self.memmaps[part][local[0]:local[-1] + 1]))
            else:
                pieces.append(np.array(self.memmaps[part][local]))
        words = np.concatenate(pieces) if pieces else np.empty((0, self.block_words), WORD)
        return words[(slice(None),) + columns] if columns else words

    def __array__(self, dtype: Any = None) -> np.ndarray:
        """All the words, read into memory: for small runs; iterate or index for large ones."""
        words = self[:]
        return words.astype(dtype) if dtype is not None else words

    def chunks(self, records: int = 1024, *,
               reuse: bool = False) -> Iterator[tuple[int, np.ndarray]]:
        """Yields (first row, the next records rows) in order: the board's words streamed
        with plain reads, skipping the other board's blocks, a chunk in memory at a time. With
        reuse, every chunk is the same array, overwritten by the next."""
        if records < 1:
            raise ValueError("records must be at least 1")
        buffer: Optional[np.ndarray] = None
        for first in range(0, len(self), records):
            count = min(records, len(self) - first)
            if buffer is None or not reuse or len(buffer) != count:
                buffer = np.empty((count, self.block_words), WORD)
            self._read_rows(first, buffer)
            yield first, buffer

    def _read_rows(self, first: int, out: np.ndarray) -> None:
        """Reads rows first .. first + len(out) into out, file by file."""
        row = 0
        while row < len(out):
            part = int(np.searchsorted(self._starts, first + row, side="right")) - 1
            segment = self._segments[part]
            local = first + row - int(self._starts[part])
            count = min(len(out) - row, segment.records - local)
            self._read_segment_rows(segment, local, out[row:row + count])
            row += count

    def _read_segment_rows(self, segment: Segment, local: int, out: np.ndarray) -> None:
        layout = segment.layout
        record_bytes = layout.record_words * WORD_BYTES
        skip = 0 if self._board == 0 else layout.words_a * WORD_BYTES
        start = segment.byte_offset + local * record_bytes
        file, _ = open_regular(segment.path, "log file")
        with file:
            if self.block_words == layout.record_words:  # one board: the rows lie end to end
                _read_exactly(file, start, memoryview(out).cast("B"), segment.path)
            elif self.block_words * WORD_BYTES >= SKIP_BLOCK_BYTES:
                for row in range(len(out)):  # one read per block, past the other board's
                    _read_exactly(file, start + row * record_bytes + skip,
                                  memoryview(out[row]).cast("B"), segment.path)
            else:  # small blocks: whole records, then the board's columns
                whole = np.empty((len(out), layout.record_words), WORD)
                _read_exactly(file, start, memoryview(whole).cast("B"), segment.path)
                column = skip // WORD_BYTES
                out[:] = whole[:, column:column + self.block_words]

    def close(self) -> None:
        """Drops the maps (on Windows a mapped file cannot be deleted)."""
        self._memmaps = None


class Stretch:
    """Consecutive whole records of one block size: the whole run unless its block size
    changed. Record numbers are the run's, counted across files."""

    def __init__(self, run: "Run", segments: Sequence[Segment]):
        self._run = run
        self.segments = list(segments)
        self.layout: Layout = self.segments[0].layout if self.segments else run._first_layout
        self._words: dict[int, BoardWords] = {}

    @property
    def block_words(self) -> list[int]:
        """Words per block per record board (A, then B)."""
        return self.layout.as_list()

    @property
    def records(self) -> int:
        """Whole records in the stretch."""
        return sum(s.records for s in self.segments)

    @property
    def record_numbers(self) -> np.ndarray:
        """Each row's record number in the run (a record a file left incomplete is missing)."""
        if not self.segments:
            return np.empty(0, np.int64)
        return np.concatenate([np.arange(s.first_record, s.first_record + s.records,
                                         dtype=np.int64) for s in self.segments])

    def sample_indices(self, board: BoardKey) -> np.ndarray:
        """Each row's first word's number in the board's stream, from 0 (words)."""
        index = _board_index(board, self.layout.two_boards)
        block = self.layout.block_words(index)
        if not self.segments:
            return np.empty(0, np.int64)
        return np.concatenate([s.board_words_before[index] + block * np.arange(s.records,
                                                                              dtype=np.int64)
                               for s in self.segments])

    def words(self, board: BoardKey = "A") -> BoardWords:
        """The board's words: records x block words, uint32, memmapped."""
        index = _board_index(board, self.layout.two_boards)
        if index not in self._words:
            self._words[index] = BoardWords(self.segments, index, self.layout.block_words(index))
        return self._words[index]

    def to_dask(self, board: Optional[BoardKey] = None,
                records_per_chunk: Optional[int] = None) -> "dask.array.Array":
        """A dask array of the board's words (records x block words), or with board None of
        whole records (records x record words: board A's block, then board B's). Each chunk
        maps its file when computed; the graph holds only paths and offsets, so it travels to
        the workers of a cluster, which need numpy and the files at the same paths."""
        import dask.array as da
        from dask.base import tokenize

        layout = self.layout
        if board is None:
            first, width = 0, layout.record_words
        else:
            index = _board_index(board, layout.two_boards)
            first, width = (0 if index == 0 else layout.words_a), layout.block_words(index)
        if records_per_chunk is None:
            records_per_chunk = max(1, DEFAULT_CHUNK_BYTES // (layout.record_words * WORD_BYTES))
        if records_per_chunk < 1:
            raise ValueError("records_per_chunk must be at least 1")
        name = "qvx-run-" + tokenize(self._run.description_path, self._run.file_stamps(),
                                     [(s.path, s.byte_offset, s.records) for s in self.segments],
                                     first, width, records_per_chunk)
        graph: dict[Any, Any] = {}
        sizes: list[int] = []
        for segment in self.segments:
            for start in range(0, segment.records, records_per_chunk):
                count = min(records_per_chunk, segment.records - start)
                offset = segment.byte_offset + start * layout.record_words * WORD_BYTES
                # Only numpy in the task: a worker needs no qvx to compute it.
                mapped = (np.memmap, segment.path, WORD, "r", offset, (count, layout.record_words))
                columns = (slice(None), slice(first, first + width))
                graph[(name, len(sizes), 0)] = (np.array, (operator.getitem, mapped, columns))
                sizes.append(count)
        if not sizes:
            return da.zeros((0, width), dtype=WORD, chunks=(1, width))
        return da.Array(graph, name, chunks=(tuple(sizes), (width,)), dtype=WORD)

    def close(self) -> None:
        """Drops the memmaps of every board's words (on Windows a mapped file cannot be
        deleted); the words map their files again when next used."""
        for words in self._words.values():
            words.close()


class Run:
    """A logged run, as its description (qvx-run/2 or qvx-run/1) tells it: its properties,
    boards, status and files, and the words the files hold, split into records."""

    def __init__(self, path: PathLike, *, words_a: Optional[int] = None,
                 words_b: Optional[int] = None, allow_outside_paths: bool = False):
        self.description_path = os.path.abspath(description_path_for(path))
        text = read_description(self.description_path)
        self._description = parse_description(text, self.description_path)
        description = self._description
        for run_file in description.files:
            if run_file.outside and not allow_outside_paths:
                raise RunPathError(
                    f'{self.description_path}: names "{run_file.given}", which lies outside its '
                    "folder: refused (allow_outside_paths=True reads it)")
        sizes = []  # each file's bytes at its open: what is read of it
        for run_file in description.files:
            try:
                file, size = open_regular(run_file.path, "log file")
            except FileNotFoundError:
                raise FileNotFoundError(f"{self.description_path}: its log file "
                                        f"{run_file.path} is missing") from None
            file.close()
            sizes.append(size)
        self._sizes = sizes
        self.problems: list[str] = []  # what does not fit: each also a RunWarning
        self.notes: list[str] = []  # how the run was read where its description left it open
        self._changes = self._changes_to_split_by(words_a, words_b)
        if self._changes:
            segments, self._splits = split_files(description.files, self._changes, sizes)
        else:
            segments, self._splits = [], []
        self._first_layout = self._changes[0].layout if self._changes else Layout(0, 0)
        self.stretches: list[Stretch] = self._group(segments)
        self._layouts = self._applied_layouts()
        self._check_files()

    # --- the description

    def _changes_to_split_by(self, words_a: Optional[int],
                             words_b: Optional[int]) -> list[LayoutChange]:
        description = self._description
        if description.layout is not None:
            if words_a is not None:
                raise RunError(f"{self.description_path}: the description gives the block sizes: "
                               "drop words_a")
            return description.changes
        holds_bytes = any(size > 0 for size in self._sizes)
        if words_a is not None:
            layout = Layout(int(words_a), int(words_b or 0))
            if layout.words_a < 1 or layout.two_boards != description.two_boards:
                raise RunError("words_a (and words_b for two boards) must fit the run's boards")
            self.notes.append("the description was written before the run's first transfer: "
                              "split by words_a/words_b")
            return [LayoutChange(0, layout)]
        from_thresholds = layout_from_thresholds(description)
        if from_thresholds is not None and holds_bytes:
            self.notes.append(
                "the description was written before the run's first transfer: split by the "
                f"boards' InputThreshold + 1 ({from_thresholds.as_list()} words); give words_a/"
                "words_b if the transfers asked for other sizes")
            return [LayoutChange(0, from_thresholds)]
        if holds_bytes:
            raise RunError(f"{self.description_path}: the description was written before the "
                           "run's first transfer and gives no block size: give words_a "
                           "(and words_b)")
        return [LayoutChange(0, from_thresholds)] if from_thresholds else []

    def _group(self, segments: list[Segment]) -> list[Stretch]:
        groups: list[list[Segment]] = []
        for segment in segments:
            if groups and groups[-1][-1].layout == segment.layout:
                groups[-1].append(segment)
            else:
                groups.append([segment])
        return [Stretch(self, group) for group in groups] or [Stretch(self, [])]

    def _applied_layouts(self) -> list[Optional[ChannelLayout]]:
        """Each record board's declared layout where it can be applied; a declaration that
        cannot be is a problem, and the board's words stay words."""
        if self._description.version != 2:
            return [None, None]
        properties = self.properties
        applied: list[Optional[ChannelLayout]] = [None, None]
        if not self.two_boards and parse_layout(properties, 1).declared:
            self.problems.append("layout not applied: layout.B.*: a one-board run has no "
                                 "board B")
        for board in range(2 if self.two_boards else 1):
            declaration = parse_layout(properties, board)
            problems = [f"layout not applied: {p}" for p in declaration.problems]
            if declaration.layout is not None:
                blocks = [c.layout.block_words(board) for c in self._changes]
                contradiction = block_contradiction(declaration.layout, board, blocks)
                if contradiction:
                    problems.append(f"layout not applied: {contradiction}")
                else:
                    applied[board] = declaration.layout
            self.problems.extend(problems)
        return applied

    def layout(self, board: BoardKey) -> Optional[ChannelLayout]:
        """The channel layout the run declares for the board (layout.X.* properties), or None
        when it declares none or one that cannot be applied (see run.problems)."""
        return self._layouts[_board_index(board, self.two_boards)]

    def _check_files(self) -> None:
        for run_file, split in zip(self._description.files, self._splits):
            if split.partial_words or split.trailing_bytes:
                self.problems.append(
                    f"{run_file.path} is not a whole number of records: {split.partial_words} "
                    f"words and {split.trailing_bytes} bytes after its last whole record: "
                    "left out")
            if split.words_on_disk != run_file.words:
                if self.interrupted and split.words_on_disk > run_file.words:
                    continue  # the description lags behind the writer of an interrupted run
                self.problems.append(f"{run_file.path} holds {split.words_on_disk} words, the run "
                                     f"description says {run_file.words}")
        for problem in self.problems:
            warnings.warn(problem, RunWarning, stacklevel=3)

    def file_stamps(self) -> list[tuple[str, int, int]]:
        """Each file's path, size in bytes and modification time (ns): what names its data."""
        stamps = []
        for run_file in self._description.files:
            status = os.stat(run_file.path)
            stamps.append((run_file.path, status.st_size, status.st_mtime_ns))
        return stamps

    @property
    def description(self) -> dict[str, Any]:
        """The description's JSON as parsed."""
        return self._description.raw

    @property
    def description_text(self) -> str:
        return self._description.text

    def _get(self, key: str, otherwise: Any = None) -> Any:
        return self._description.raw.get(key, otherwise)

    @property
    def format(self) -> str:
        """"qvx-run/2" or "qvx-run/1"."""
        return self._description.format

    @property
    def library_version(self) -> str:
        return self._get("library_version", "")

    @property
    def boards(self) -> list[dict[str, Any]]:
        """The discovery list: number, bus and slot (decimal), ssid, model per board."""
        return list(self._get("boards") or [])

    @property
    def board_numbers(self) -> tuple[int, int]:
        """(board A, board B) as numbered by discovery; B is 0 in a one-board run."""
        return int(self._get("board_a", 0) or 0), int(self._get("board_b", 0) or 0)

    def board_info(self, board: BoardKey) -> Optional[dict[str, Any]]:
        """The discovery entry of the record's board A or B, or None when not listed."""
        number = self.board_numbers[_board_index(board, self.two_boards)]
        return next((b for b in self.boards if b.get("number") == number and number), None)

    @property
    def record_boards(self) -> list[dict[str, Any]]:
        """Per record board: number, input_threshold (words), input_mode, channels
        (qvx-run/2; for qvx-run/1 built from its run-wide values)."""
        if self._description.version == 2:
            return list(self._get("record_boards") or [])
        numbers = self.board_numbers
        return [{"number": numbers[i], "input_threshold": t, "input_mode": self._get("input_mode"),
                 "channels": self._get("channels")}
                for i, t in enumerate(self._description.input_thresholds)]

    @property
    def two_boards(self) -> bool:
        return self._description.two_boards

    @property
    def block_words(self) -> Optional[list[int]]:
        """Words per block per record board as the run started, or None when the description
        had not learnt them (a run cut off before its first transfer was described)."""
        layout = self._description.layout
        return layout.as_list() if layout else None

    @property
    def record_words(self) -> Optional[int]:
        """Words per record at the run's start."""
        layout = self._description.layout
        return layout.record_words if layout else None

    @property
    def block_changes(self) -> list[dict[str, Any]]:
        """Every block size the records are split by: word_offset (words, across the files)
        and block_words."""
        return [{"word_offset": c.word_offset, "block_words": c.layout.as_list()}
                for c in self._changes]

    @property
    def log_depth(self) -> Optional[int]:
        """The capture ring's depth in buffers (qvx-run/2)."""
        return self._get("log_depth")

    @property
    def start_utc(self) -> str:
        return self._get("start_utc", "")

    @property
    def end_utc(self) -> Optional[str]:
        return self._get("end_utc") or None

    @property
    def end_reason(self) -> Optional[str]:
        """"close", "too_slow", "failed_write", "reset", or None (the run is on, or was cut)."""
        return self._get("end_reason")

    @property
    def ended_cleanly(self) -> bool:
        return self._get("ended_cleanly") is True

    @property
    def interrupted(self) -> bool:
        """The description has no end: the writer died, or the run still goes on."""
        return self._description.interrupted()

    @property
    def status(self) -> dict[str, int]:
        """The library's counters by name when the description was written."""
        status = self._get("status")
        return dict(status) if isinstance(status, dict) else {}

    @property
    def properties(self) -> dict[str, str]:
        """The caller's run properties (qvx-run/2), in the order first set."""
        properties = self._get("properties")
        return dict(properties) if isinstance(properties, dict) else {}

    @property
    def files(self) -> list[RunFile]:
        """The log files in order: path as named (given), as resolved (path), words listed."""
        return list(self._description.files)

    @property
    def sample_rate(self) -> Optional[float]:
        """Samples per second per board: the sample_rate property (qvx-run/2) or
        simulator.sample_rate (qvx-run/1); None when unknown or out of range."""
        if self._description.version == 1:
            simulator = self._get("simulator")
            rate = simulator.get("sample_rate") if isinstance(simulator, dict) else None
        else:
            try:
                rate = float(self.properties.get("sample_rate", ""))
            except ValueError:
                rate = None
        if isinstance(rate, bool) or not isinstance(rate, (int, float)):
            return None
        return float(rate) if math.isfinite(rate) and 1e-3 <= rate <= 1e12 else None

    def data(self, board: BoardKey) -> str:
        """What the board's words are: "pattern", "sine", "ramp", another word, or "" when the
        description does not say."""
        index = _board_index(board, self.two_boards)
        if self._description.version == 1:
            simulator = self._get("simulator")
            if not isinstance(simulator, dict):
                return ""
            data = simulator.get("data", "pattern")
            return data if isinstance(data, str) else "unknown"
        return self.properties.get("data_b" if index else "data_a", "")

    # --- the words

    @property
    def block_size_changes(self) -> bool:
        """The records change their block size within the run (several stretches)."""
        return len(self.stretches) > 1

    def _only_stretch(self) -> Stretch:
        if len(self.stretches) > 1:
            sizes = ", ".join(str(s.block_words) for s in self.stretches)
            raise RunError(f"{self.description_path}: the block size changes within the run "
                           f"({sizes} words): take each of run.stretches")
        return self.stretches[0]

    @property
    def records(self) -> int:
        """Whole records in the run, all stretches."""
        return sum(s.records for s in self.stretches)

    @property
    def record_numbers(self) -> np.ndarray:
        """Each row's record number (a record a file left incomplete is missing)."""
        return self._only_stretch().record_numbers

    def words(self, board: BoardKey = "A") -> BoardWords:
        """The board's words over the run: records x block words, uint32, memmapped over the
        files. For a run whose block size changes, use run.stretches[i].words(board)."""
        return self._only_stretch().words(board)

    def to_dask(self, board: Optional[BoardKey] = None,
                records_per_chunk: Optional[int] = None) -> "dask.array.Array":
        """The run as a dask array: the board's words (records x block words), or with board
        None whole records (records x record words). Chunks default to about 64 MiB."""
        return self._only_stretch().to_dask(board, records_per_chunk)

    def to_xarray(self, records_per_chunk: Optional[int] = None, *, raw: bool = False,
                  dtype: "np.typing.DTypeLike" = np.float64,
                  time_origin: str = "run") -> "xarray.Dataset":
        """The run as an xarray Dataset backed by dask (nothing is read until computed).

        A board with a declared layout (run.layout(board)): board_A (record, sample, channel)
        of the values in its unit, decoded lazily to dtype, with the channel names as the
        channel coordinate; computing raises RunError where a channel tag contradicts the
        layout. A board without one, or with raw: board_A (record, word_A), its uint32 words.
        Coordinates: record (the run's record numbers), word_A or sample (the frame in the
        block) and channel; where the sample rate is known, time_A (record: each row's first
        word) and sample_time (sample: each frame's time from its row's first word), in
        seconds from the run's start, or with time_origin="utc" as datetime64 from start_utc
        (sample_time then timedelta64). The dimensions are those of qvx_logread's --hdf5
        export of the run. Attributes are numbers and strings only (booleans as 0 or 1, the
        properties as JSON text), so to_netcdf and to_zarr write the dataset as it is."""
        import xarray as xr

        if time_origin not in ("run", "utc"):
            raise ValueError(f'time_origin is "run" or "utc", not {time_origin!r}')
        stretch = self._only_stretch()
        rate = self.sample_rate
        coords: dict[str, Any] = {"record": ("record", stretch.record_numbers)}
        variables = {}
        dims = _frame_dims(stretch.layout, [None if raw else each for each in self._layouts])
        for index, name in enumerate("AB"[: 2 if self.two_boards else 1]):
            block = stretch.layout.block_words(index)
            layout = None if raw else self._layouts[index]
            if rate is not None:
                coords[f"time_{name}"] = ("record", self._times(stretch.sample_indices(name) /
                                                                rate, time_origin),
                                          {"units": "s"} if time_origin == "run" else {})
            words = stretch.to_dask(name, records_per_chunk)
            attributes = self._board_attributes(index, block)
            if layout is None:
                coords[f"word_{name}"] = (f"word_{name}", np.arange(block, dtype=np.int64))
                variables[f"board_{name}"] = xr.Variable(("record", f"word_{name}"), words,
                                                         attrs=attributes)
                continue
            sample, channel, sample_time = dims[index]
            frames = block // layout.channels
            coords[sample] = (sample, np.arange(frames, dtype=np.int64))
            coords[channel] = (channel, np.array(layout.names, dtype=object))
            if rate is not None:
                offsets = np.arange(frames, dtype=np.int64) * layout.channels / rate
                coords[sample_time] = (sample, self._durations(offsets, time_origin),
                                       {"units": "s"} if time_origin == "run" else {})
            attributes.update(_layout_attributes(layout))
            decoded = words.map_blocks(_decode_block, layout, np.dtype(dtype), name[0],
                                       dtype=np.dtype(dtype),
                                       chunks=(words.chunks[0], (frames,), (layout.channels,)),
                                       new_axis=2)
            variables[f"board_{name}"] = xr.Variable(("record", sample, channel), decoded,
                                                     attrs=attributes)
        return xr.Dataset(variables, coords=coords, attrs=self._run_attributes())

    def _times(self, seconds: np.ndarray, origin: str) -> np.ndarray:
        if origin == "run":
            return seconds
        start = self.start_utc.rstrip("Z")
        if not start:
            raise RunError(f"{self.description_path}: no start_utc for time_origin=\"utc\"")
        return np.datetime64(start, "ns") + self._durations(seconds, origin)

    @staticmethod
    def _durations(seconds: np.ndarray, origin: str) -> np.ndarray:
        if origin == "run":
            return seconds
        return np.round(seconds * 1e9).astype(np.int64).astype("timedelta64[ns]")

    def _board_attributes(self, index: int, block: int) -> dict[str, Any]:
        attributes: dict[str, Any] = {"board": "AB"[index], "block_words": block,
                                      "units": "words", "data": self.data("AB"[index])}
        record_boards = self.record_boards
        if index < len(record_boards) and isinstance(record_boards[index], dict):
            for key in ("input_threshold", "input_mode"):
                if record_boards[index].get(key) is not None:
                    attributes[key] = record_boards[index][key]
        info = self.board_info("AB"[index])
        if info:
            for key, name in (("board_number", "number"), ("bus", "bus"), ("slot", "slot"),
                              ("ssid", "ssid"), ("model", "model")):
                if info.get(name) is not None:
                    attributes[key] = info.get(name)
        return attributes

    def _run_attributes(self) -> dict[str, Any]:
        attributes: dict[str, Any] = {
            "format": self.format,
            "library_version": self.library_version,
            "start_utc": self.start_utc,
            "record_words": self._only_stretch().layout.record_words,
            "log_files": len(self.files),
            "two_boards": int(self.two_boards),
            "ended_cleanly": int(self.ended_cleanly),
            "interrupted": int(self.interrupted),
            "properties": json.dumps(self.properties, ensure_ascii=False),
            "run_description": self.description_text,
        }
        for key in ("end_utc", "end_reason"):
            if self._get(key):
                attributes[key] = self._get(key)
        if self.sample_rate is not None:
            attributes["sample_rate"] = self.sample_rate
        return attributes

    def close(self) -> None:
        """Drops every memmap of the run."""
        for stretch in self.stretches:
            stretch.close()

    def __enter__(self) -> "Run":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        sizes = " then ".join(str(s.block_words) for s in self.stretches)
        return (f"<Run {self.description_path} ({self.format}): {len(self.files)} files, "
                f"{self.records} records of {sizes} words>")


def open_run(path: PathLike, *, words_a: Optional[int] = None, words_b: Optional[int] = None,
             allow_outside_paths: bool = False) -> Run:
    """Opens a run from its description, <first log file>.run.json, or from the first log
    file's path. words_a/words_b (words) split a run whose description was written before its
    first transfer. A file named outside the description's folder raises RunPathError unless
    allow_outside_paths; a bad description raises RunError; a missing file FileNotFoundError.
    Files that do not fit their records or the description give a RunWarning (run.problems)."""
    return Run(path, words_a=words_a, words_b=words_b, allow_outside_paths=allow_outside_paths)


def open_runs(paths: Sequence[PathLike], board: Optional[BoardKey] = None, *,
              trim: bool = False, records_per_chunk: Optional[int] = None, raw: bool = False,
              dtype: "np.typing.DTypeLike" = np.float64, time_origin: str = "run",
              allow_outside_paths: bool = False) -> "xarray.Dataset":
    """Many runs as one xarray Dataset along a run dimension, lazily on dask: each run's
    to_xarray() (raw, dtype and time_origin as there) stacked, with the run coordinate the
    runs' description paths; board "A" or "B" keeps that board's variable alone. The runs
    must have the same block sizes, each a single one, and the same number of records;
    otherwise RunError names the first that differs. With trim, runs of different lengths are
    cut to the fewest records. The record coordinate is the first run's."""
    import xarray as xr

    if not paths:
        raise ValueError("open_runs needs at least one run")
    runs = [open_run(p, allow_outside_paths=allow_outside_paths) for p in paths]
    stretches = [run._only_stretch() for run in runs]
    first = stretches[0]
    for run, stretch in zip(runs[1:], stretches[1:]):
        if stretch.layout != first.layout:
            raise RunError(f"{run.description_path}: blocks of {stretch.block_words} words, the "
                           f"first run's are {first.block_words}: runs of equal shape only")
        if stretch.records != first.records and not trim:
            raise RunError(f"{run.description_path}: {stretch.records} records, the first run "
                           f"has {first.records}: runs of equal shape only (trim=True cuts "
                           "every run to the fewest)")
        if run._layouts != runs[0]._layouts and not raw:
            raise RunError(f"{run.description_path}: its channel layouts differ from the first "
                           "run's: runs of equal layouts only (raw=True reads the words)")
    fewest = min(s.records for s in stretches)
    datasets = []
    for run in runs:
        dataset = run.to_xarray(records_per_chunk, raw=raw, dtype=dtype,
                                time_origin=time_origin).isel(record=slice(0, fewest))
        if board is not None:
            name = f"board_{'AB'[_board_index(board, run.two_boards)]}"
            dataset = dataset[[name]]
        datasets.append(dataset)
    stacked = xr.concat(datasets, dim="run", data_vars="all", coords="different",
                        compat="equals", join="override", combine_attrs="drop_conflicts")
    return stacked.assign_coords(run=("run", [r.description_path for r in runs]))
