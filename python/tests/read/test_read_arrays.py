"""A run's words through each view: memmaps and their indexing across files, dask over one run
and over three runs against numpy, xarray's dims and attributes."""

from __future__ import annotations

import json
import warnings

import dask
import numpy as np
import pytest

import qvx.run as qvx_run
from read_helpers import copied_run


def test_described_by_path_of_description_or_first_file(logged):
    description = logged["pattern"]
    by_file = qvx_run.open_run(str(description)[: -len(".run.json")])
    by_description = qvx_run.open_run(description)
    assert by_file.description_path == by_description.description_path
    assert by_description.properties["data_a"] == "pattern"
    assert by_description.status["transfers_completed"] == 160
    assert by_description.board_info("B")["number"] == 2
    assert (by_description.end_reason, by_description.ended_cleanly) == ("close", True)


def test_memmaps_are_the_board_columns_of_each_file(logged):
    run = qvx_run.open_run(logged["pattern"])
    words = run.words("B")
    (mapped,) = words.memmaps
    assert isinstance(mapped, np.memmap)
    raw = np.fromfile(run.files[0].path, dtype="<u4").reshape(-1, 2048)
    np.testing.assert_array_equal(mapped, raw[:, 1024:])


# Row selections of the first stretch of a run whose first file was cut: rows 0-62 lie in
# the first file, row 63 is the second file's first record.
ROW_SELECTIONS = [
    slice(None), slice(60, None), slice(None, None, 7), slice(-3, None), slice(5, 5),
    [62, 0, 63, 62], np.array([63, 1]), -1, 62, 63,
]


@pytest.mark.parametrize("rows", ROW_SELECTIONS, ids=repr)
def test_indexing_across_files_as_numpy(rows, logged):
    with pytest.warns(qvx_run.RunWarning):
        run = qvx_run.open_run(logged["cut_before_change"])
    words = run.stretches[0].words("A")
    assert words.shape == (64, 1024) and len(words.memmaps) == 2
    reference = np.concatenate([np.asarray(m) for m in words.memmaps])
    np.testing.assert_array_equal(words[rows], reference[rows])
    np.testing.assert_array_equal(words[rows, 3:9], reference[rows, 3:9])


# (run, board, records per chunk, reuse): small blocks read as whole records, large ones
# block by block, one board's end to end; chunks that span the two files of a cut run.
CHUNK_CASES = [
    ("ramp", "A", 33, False), ("ramp", "B", 200, True), ("large_blocks", "B", 5, False),
    ("large_blocks", "A", 1, True), ("sine_one_board", "A", 16, False),
    ("cut_before_change", "B", 10, False), ("cut_before_change", "A", 64, True),
]


@pytest.mark.parametrize("name, board, records, reuse", CHUNK_CASES)
def test_chunks_stream_the_board_in_order(name, board, records, reuse, logged):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qvx_run.RunWarning)
        run = qvx_run.open_run(logged[name])
    words = run.stretches[0].words(board)
    reference = np.concatenate([np.asarray(m) for m in words.memmaps])
    firsts, pieces = [], []
    for first, chunk in words.chunks(records=records, reuse=reuse):
        firsts.append(first)
        pieces.append(chunk.copy())
    assert firsts == list(range(0, len(words), records))
    np.testing.assert_array_equal(np.concatenate(pieces), reference)


def test_index_out_of_range(logged):
    words = qvx_run.open_run(logged["ramp"]).words("A")
    with pytest.raises(IndexError):
        words[200]
    with pytest.raises(ValueError):
        next(words.chunks(records=0))


@pytest.mark.parametrize("board", ["A", "B", None])
def test_dask_equals_numpy(board, logged):
    run = qvx_run.open_run(logged["pattern"])
    array = run.to_dask(board, records_per_chunk=7)
    assert array.numblocks[0] == -(-160 // 7)
    raw = np.fromfile(run.files[0].path, dtype="<u4").reshape(-1, 2048)
    expected = {"A": raw[:, :1024], "B": raw[:, 1024:], None: raw}[board]
    np.testing.assert_array_equal(array.compute(), expected)
    assert array[10:20, 5].sum().compute() == expected[10:20, 5].sum()


def test_dask_over_the_stretches_of_a_block_change(logged):
    run = qvx_run.open_run(logged["block_change"])
    for stretch in run.stretches:
        np.testing.assert_array_equal(stretch.to_dask("B").compute(), stretch.words("B")[:])
    with pytest.raises(qvx_run.RunError, match="take each of run.stretches"):
        run.to_dask("A")


def test_three_runs_equal_numpy(logged):
    paths = [logged[f"sine_{n}"] for n in (1, 2, 3)]
    runs = qvx_run.open_runs(paths, "B", records_per_chunk=10, raw=True)
    assert list(runs.data_vars) == ["board_B"]
    assert list(runs["run"].values) == [qvx_run.open_run(p).description_path for p in paths]
    stacked = runs["board_B"].data
    assert stacked.shape == (3, 64, 1024)
    expected = np.stack([np.asarray(qvx_run.open_run(p).words("B")) for p in paths])
    np.testing.assert_array_equal(stacked.compute(), expected)
    means, highest = dask.compute(stacked.mean(axis=(1, 2)), stacked.max())
    np.testing.assert_allclose(means, expected.mean(axis=(1, 2)))
    assert highest == expected.max()
    whole = qvx_run.open_runs(paths, None, raw=True)
    assert {name: whole[name].shape for name in whole.data_vars} == {
        "board_A": (3, 64, 1024), "board_B": (3, 64, 1024)}


def test_runs_of_unequal_shape(logged):
    equal = [logged["sine_1"], logged["sine_2"]]
    with pytest.raises(qvx_run.RunError, match="32 records, the first run has 64"):
        qvx_run.open_runs(equal + [logged["sine_short"]], "A")
    trimmed = qvx_run.open_runs(equal + [logged["sine_short"]], "A", trim=True, raw=True)
    assert trimmed["board_A"].shape == (3, 32, 1024)
    np.testing.assert_array_equal(trimmed["board_A"][0].values,
                                  qvx_run.open_run(equal[0]).words("A")[:32])
    with pytest.raises(qvx_run.RunError, match="blocks of \\[512, 512\\] words"):
        qvx_run.open_runs(equal + [logged["sine_512"]], "A", trim=True)
    with pytest.raises(qvx_run.RunError, match="block size changes"):
        qvx_run.open_runs([logged["block_change"]], "A")


def test_xarray_dims_coordinates_and_attributes(logged):
    run = qvx_run.open_run(logged["ramp"])
    dataset = run.to_xarray(records_per_chunk=50, raw=True)
    assert dict(dataset.dims) == {"record": 200, "word_A": 256, "word_B": 256}
    assert dataset["board_B"].dims == ("record", "word_B")
    assert dataset["board_B"].chunks == ((50,) * 4, (256,))
    np.testing.assert_array_equal(dataset["board_B"].values, run.words("B")[:])
    np.testing.assert_allclose(dataset["time_B"].values, np.arange(200) * 256 / 100000)
    assert dataset["time_A"].attrs["units"] == "s"
    assert json.loads(dataset.attrs["properties"])["data_b"] == "ramp"
    assert dataset.attrs["sample_rate"] == 100000.0
    assert json.loads(dataset.attrs["run_description"]) == run.description
    assert dataset["board_A"].attrs["data"] == "ramp"
    assert dataset["board_A"].attrs["model"] == run.board_info("A")["model"]
    selected = dataset["board_A"].sel(record=slice(10, 12)).mean().compute()
    assert float(selected) == pytest.approx(run.words("A")[10:13].mean())


def test_xarray_of_one_board(logged):
    dataset = qvx_run.open_run(logged["sine_one_board"]).to_xarray(raw=True)
    assert set(dataset.data_vars) == {"board_A"}
    assert dict(dataset.dims) == {"record": 90, "word_A": 700}


def emptied(content, folder):
    content["files"][0]["words"] = 0
    (folder / content["files"][0]["path"]).write_bytes(b"")


def test_empty_run_has_no_records(logged, tmp_path):
    description = copied_run(tmp_path / "empty", logged["pattern"], emptied)
    run = qvx_run.open_run(description)
    assert run.records == 0
    assert run.words("A").shape == (0, 1024)
    assert run.to_dask("B").shape == (0, 1024)
    assert dict(run.to_xarray().dims)["record"] == 0


def test_a_board_is_named_by_its_letter_or_its_number_1_or_2(logged):
    run = qvx_run.open_run(logged["pattern"])
    for same in [("A", "a", 1, np.int64(1)), ("B", "b", 2, np.uint8(2))]:
        first = np.asarray(run.words(same[0]))
        for key in same[1:]:
            np.testing.assert_array_equal(run.words(key), first, err_msg=repr(key))
        assert run.data(same[1]) == run.data(same[0])
    assert run.board_info(2)["number"] == 2
    assert run.to_dask(1).shape == run.words("A").shape
    # No 0-based index is guessed: 0 is no board, and neither is anything else.
    for refused in (0, 3, -1, True, 1.0, "C", "AB", "", None):
        with pytest.raises(ValueError, match="board must be"):
            run.words(refused)
    one = qvx_run.open_run(logged["sine_one_board"])
    with pytest.raises(ValueError, match="no board B"):
        one.words(2)
