"""open_run on runs the library logged reads what qvx_logread reads: every word in its record,
board and offset (its CSV), and its HDF5 export's datasets, record numbers and times."""

from __future__ import annotations

import json
import os
import shutil
import warnings

import h5py
import numpy as np
import pytest

import qvx.run as qvx_run
from read_helpers import csv_rows, logread_csv, rows_of, run_tool

# name: block sizes of its stretches
CSV_CASES = {
    "pattern": [[1024, 1024]],
    "sine_one_board": [[700]],
    "ramp": [[256, 256]],
    "block_change": [[1024, 1024], [512, 512]],
    "killed": [[512, 512]],
    "interrupted": [[512, 512]],
    "version_1": [[1024, 1024]],
}


def open_quietly(path, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("error", qvx_run.RunWarning)  # these runs fit their descriptions
        return qvx_run.open_run(path, **options)


@pytest.mark.parametrize("name", sorted(CSV_CASES))
def test_every_word_as_logread_lists_it(name, logged, tools, tmp_path):
    sizes = CSV_CASES[name]
    run = open_quietly(logged[name])
    assert [s.block_words for s in run.stretches] == sizes
    assert run.records > 0
    listed = logread_csv(tools, logged[name], tmp_path)
    np.testing.assert_array_equal(csv_rows(run), listed)


def test_block_change_takes_effect_where_listed(logged):
    run = open_quietly(logged["block_change"])
    first, second = run.stretches
    assert (first.records, second.records) == (64, 120)
    assert second.record_numbers[0] == 64
    assert run.block_changes[1] == {"word_offset": 64 * 2048, "block_words": [512, 512]}
    # Each board's stream goes on across the change: the second stretch starts after the
    # first's words.
    assert second.sample_indices("B")[0] == 64 * 1024
    with pytest.raises(qvx_run.RunError, match="block size changes"):
        run.words("A")


def test_killed_run_is_split_by_the_thresholds(logged, tools):
    run = open_quietly(logged["killed"])
    assert run.interrupted and run.end_reason is None
    assert run.block_words is None  # the description never learnt the transfers' sizes
    assert run.notes and "InputThreshold + 1" in run.notes[0]
    assert run.records * 1024 * 4 == os.path.getsize(run.files[0].path)
    # The simulator's pattern: every word carries its board's tag and a running index.
    words_a = run.words("A")[:]
    assert np.all(words_a >> 28 == 1)
    np.testing.assert_array_equal(np.diff((words_a & 0x0FFFFFFF).reshape(-1).astype(np.int64)), 1)
    summary = run_tool(tools.logread, str(logged["killed"]), "--verify", "--records", "0")
    assert f"{run.records} records of 512 + 512 words" in summary


def test_killed_run_with_sizes_given(logged, tools, tmp_path):
    run = qvx_run.open_run(logged["killed"], words_a=256, words_b=768)
    assert run.stretches[0].block_words == [256, 768]
    listed = logread_csv(tools, logged["killed"], tmp_path, "--words-a", "256", "--words-b", "768")
    np.testing.assert_array_equal(csv_rows(run), listed)


# name: (block sizes of its stretches, records in each, the number of the cut record)
CUT_CASES = {
    "cut": ([[256, 256]], [199], 199),
    # The first file ends 100 words into its 64th record, so the change of block size, listed
    # at the first file's original end, takes effect one record (2048 words) into the second
    # file, which then holds 118 records of 1024 words.
    "cut_before_change": ([[1024, 1024], [512, 512]], [63 + 1, 118], 63),
}


@pytest.mark.parametrize("name", sorted(CUT_CASES))
def test_cut_file_leaves_its_last_record_out(name, logged, tools, tmp_path):
    with pytest.warns(qvx_run.RunWarning,
                      match="not a whole number of records: 100 words and 2 bytes"):
        run = qvx_run.open_run(logged[name])
    sizes, records, cut_record = CUT_CASES[name]
    assert [s.block_words for s in run.stretches] == sizes
    assert [s.records for s in run.stretches] == records
    listed = logread_csv(tools, logged[name], tmp_path, expect=1)
    in_whole_records = np.isin(listed[:, 0], run.stretches[0].record_numbers) | np.isin(
        listed[:, 0], run.stretches[-1].record_numbers)
    np.testing.assert_array_equal(csv_rows(run), listed[in_whole_records])
    # What is left out: the 100 words of board A that begin the record the file cut.
    np.testing.assert_array_equal(listed[~in_whole_records, :3],
                                  rows_of(np.zeros((1, 100)), np.array([cut_record]), 0)[:, :3])


@pytest.mark.parametrize("name", ["pattern", "sine_one_board", "cut"])
def test_datasets_as_logread_exports_them(name, logged, tools, tmp_path):
    out = tmp_path / f"{name}.h5"
    run_tool(tools.logread, str(logged[name]), "--hdf5", str(out), "--records", "0", "--raw",
             expect=1 if name == "cut" else 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qvx_run.RunWarning)
        run = qvx_run.open_run(logged[name])
    dataset = run.to_xarray(raw=True)
    with h5py.File(out) as h5:
        for board in ("A", "B") if run.two_boards else ("A",):
            exported = h5[f"board_{board}"]
            np.testing.assert_array_equal(run.words(board)[:], exported[:])
            np.testing.assert_array_equal(dataset[f"board_{board}"].values, exported[:])
            np.testing.assert_array_equal(dataset["record"].values, h5["record"][:])
            np.testing.assert_allclose(dataset[f"time_{board}"].values, h5[f"time_{board}"][:])
            for key in ("block_words", "model", "bus", "slot", "ssid", "input_threshold"):
                assert dataset[f"board_{board}"].attrs[key] == exported.attrs[key], key
        for key in ("format", "start_utc", "record_words", "interrupted", "ended_cleanly"):
            assert dataset.attrs[key] == h5.attrs[key], key
        assert dict(h5["properties"].attrs) == json.loads(dataset.attrs["properties"])


def test_version_1_description_reads_as_its_run(logged):
    older = qvx_run.open_run(logged["version_1"])
    newer = qvx_run.open_run(logged["sine_1"])
    assert older.format == "qvx-run/1"
    assert (older.sample_rate, older.data("B")) == (100000.0, "sine")
    assert older.record_boards[1]["input_threshold"] == 1023
    np.testing.assert_array_equal(older.words("B")[:], newer.words("B")[:])


def test_version_1_description_named_after_the_stem(logged, tmp_path):
    folder = tmp_path / "older"
    shutil.copytree(logged["version_1"].parent, folder)
    (folder / "acquire-1.bin.run.json").rename(folder / "acquire-1.run.json")
    run = qvx_run.open_run(folder / "acquire-1.bin")
    assert run.description_path == str(folder / "acquire-1.run.json")
    assert run.format == "qvx-run/1" and run.records == 64
