"""qvx.follow_run on runs that another process writes through the library meanwhile: the
follow host logs two boards of the simulator's pattern, the follower takes every record as it
lands and ends with the run, or calls it interrupted when the host is killed."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import qvx
from conftest import _build_folder

WAIT_SECONDS = 60  # bound of every wait for the host


def _start_host(folder: Path, blocks: int) -> subprocess.Popen:
    host = _build_folder() / "bin" / "follow_log_host"
    if not host.is_file():
        pytest.fail(f"{host} is missing: build the native preset first")
    return subprocess.Popen([str(host), str(folder / "run.bin"), str(blocks), "1024", "200000"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _wait_for(path: Path, process: subprocess.Popen) -> None:
    deadline = time.monotonic() + WAIT_SECONDS
    while not (path.exists() and path.stat().st_size > 0):
        assert process.poll() is None, process.stderr.read().decode() if process.stderr else ""
        assert time.monotonic() < deadline, f"no {path.name} within {WAIT_SECONDS} s"
        time.sleep(0.02)


def _check_pattern(chunks: list[tuple[int, np.ndarray]], tag: int) -> int:
    """The chunks continue one another, record after record and index after index."""
    expected_record = chunks[0][0]
    indices = []
    for first, block in chunks:
        assert first == expected_record
        expected_record += block.shape[0]
        assert np.all(block >> 28 == tag)
        indices.append((block & 0x0FFFFFFF).ravel())
    steps = np.diff(np.concatenate(indices).astype(np.int64))
    assert np.all(steps == 1), "a word lost or repeated"
    return expected_record


@pytest.mark.skipif(sys.platform == "win32", reason="the native build's host program")
def test_follows_a_run_that_another_process_logs_to_its_end(tmp_path: Path) -> None:
    host = _start_host(tmp_path, 400)  # 400 blocks of 1024 words at 200,000/s: about 2 s
    try:
        _wait_for(tmp_path / "run.bin.run.json", host)
        run = qvx.follow_run(tmp_path / "run.bin")
        assert run.process_id == host.pid and run.watched
        assert run.title.startswith("log_host")
        landed = []  # how many records had landed when each chunk came
        chunks_a = []
        for first, block in run.chunks("A", records=32, timeout=WAIT_SECONDS):
            assert block.shape[1] == 1024 and 1 <= block.shape[0] <= 32
            chunks_a.append((first, block))
            landed.append(first)
        assert host.wait(WAIT_SECONDS) == 0
    finally:
        host.kill()
    assert run.state == "ended" and run.end_reason == "close" and run.done
    assert _check_pattern(chunks_a, tag=1) == 400
    assert len(set(landed)) > 4, "the records came in many chunks, as they landed"
    # What was followed is what the finished run holds.
    finished = qvx.open_run(tmp_path / "run.bin").words("A")
    assert np.array_equal(np.concatenate([block for _, block in chunks_a]), np.asarray(finished))


@pytest.mark.skipif(sys.platform == "win32", reason="the native build's host program")
def test_a_killed_writer_ends_the_follow_as_interrupted(tmp_path: Path) -> None:
    host = _start_host(tmp_path, 0)  # until killed
    try:
        _wait_for(tmp_path / "run.bin", host)
        with qvx.follow_run(tmp_path / "run.bin.run.json") as run:
            chunks_b = []
            for first, block in run.chunks("B", records=1000, timeout=WAIT_SECONDS):
                chunks_b.append((first, block))
                if len(chunks_b) == 3:
                    host.kill()  # not reaped until the end: gone all the same
            assert run.state == "interrupted" and run.end_reason is None
            _check_pattern(chunks_b, tag=2)
    finally:
        host.kill()
        host.wait(WAIT_SECONDS)


def test_refuses_a_description_that_leads_out_of_its_folder(tmp_path: Path) -> None:
    description = {"format": "qvx-run/2", "two_boards": False, "block_words": [4],
                   "record_words": 4, "end_utc": None, "end_reason": None,
                   "files": [{"path": "../elsewhere.bin", "words": 0}]}
    path = tmp_path / "run.bin.run.json"
    path.write_text(json.dumps(description))
    with pytest.raises(qvx.RunPathError, match="outside its folder"):
        qvx.follow_run(path)
    assert qvx.follow_run(path, allow_outside_paths=True).state == "running"


def test_a_board_is_named_by_its_letter_or_its_number_1_or_2(logged) -> None:
    def followed(board):
        with qvx.follow_run(logged["pattern"]) as run:
            return np.concatenate([block for _, block in run.chunks(board, records=64,
                                                                    timeout=WAIT_SECONDS)])

    np.testing.assert_array_equal(followed(2), followed("B"))
    np.testing.assert_array_equal(followed(1), qvx.open_run(logged["pattern"]).words("A")[:])
    for refused in (0, 3, "C"):
        with pytest.raises(ValueError, match="board must be"):
            followed(refused)


def _pattern_records(first: int, count: int) -> np.ndarray:
    """Records of 8 + 4 words: board A's indices from 8 * record (tag 1), B's from 4 * record."""
    records = np.arange(first, first + count, dtype=np.uint32)[:, None]
    a = (1 << 28) | (records * 8 + np.arange(8, dtype=np.uint32))
    b = (2 << 28) | (records * 4 + np.arange(4, dtype=np.uint32))
    return np.hstack([a, b]).astype("<u4")


def test_whole_records_across_a_file_listed_later_and_a_cut_record(tmp_path: Path) -> None:
    description = {"format": "qvx-run/2", "two_boards": True, "block_words": None,
                   "record_words": None, "block_changes": [],
                   "record_boards": [{"input_threshold": 7}, {"input_threshold": 3}],
                   "end_utc": None, "end_reason": None,
                   "files": [{"path": "run.bin", "words": 0}]}
    path = tmp_path / "run.bin.run.json"

    def describe() -> None:  # replaced whole, as the library replaces it
        (tmp_path / "next.json").write_text(json.dumps(description))
        os.replace(tmp_path / "next.json", path)

    def append(name: str, words: np.ndarray) -> None:
        with open(tmp_path / name, "ab") as file:
            file.write(words.tobytes())

    describe()
    append("run.bin", np.empty(0, dtype="<u4"))
    run = qvx.follow_run(path)
    append("run.bin", _pattern_records(0, 2).ravel()[:20])  # a record and two thirds
    taken = run.poll()
    assert [(p.first_record, p.records) for p in taken] == [(0, 1)]
    assert "InputThreshold + 1 (8 + 4 words)" in run.notes[0]
    assert run.poll() == [], "the rest of a record is waited for"

    # The writer leaves the record cut and goes on in a file opened during the run.
    description["files"].append({"path": "run-2.bin", "words": 0})
    describe()
    append("run-2.bin", _pattern_records(2, 3).ravel())
    taken = run.poll()
    assert [(p.file, p.first_record, p.records, p.file_ended, p.partial_words)
            for p in taken] == [(0, 1, 0, True, 8), (1, 2, 3, False, 0)]
    assert np.array_equal(taken[1].board(1), _pattern_records(2, 3)[:, 8:])

    description["end_reason"], description["end_utc"] = "close", "2027-01-04T12:00:00.000Z"
    describe()
    assert [(p.file, p.file_ended) for p in run.poll()] == [(1, True)]
    assert run.state == "ended" and run.done and run.records_read == 5
