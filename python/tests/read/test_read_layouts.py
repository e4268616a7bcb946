"""Declared channel layouts through every reader (qvx_logread's CSV and HDF5, to_xarray, the
netCDF and Zarr files written from it), each against numpy's own arithmetic on the raw words;
and declarations that the words or the blocks contradict, reported and never applied."""

from __future__ import annotations

import json
import shutil
import subprocess
import warnings
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Any

import h5py
import numpy as np
import pytest

import qvx.run as qvx_run
from qvx._layout import ChannelLayout, layout_properties
from read_helpers import run_tool

xr = pytest.importorskip("xarray")
RATE = 1000.0
RECORDS = 6


def made_words(layout: ChannelLayout, records: int, block: int, seed: int) -> np.ndarray:
    """Random samples in the layout's field, each word tagged with its channel (if tagged),
    with random bits outside both fields that the decoding must drop."""
    generator = np.random.default_rng(seed)
    words = generator.integers(0, 2**32, size=(records, block), dtype=np.uint64)
    words &= ~np.uint64(layout.value_mask | layout.tag_mask)
    samples = generator.integers(0, 2**32, size=(records, block), dtype=np.uint64)
    words |= (samples << np.uint64(layout.value_shift)) & np.uint64(layout.value_mask)
    if layout.has_tag:
        channels = np.arange(block, dtype=np.uint64) % np.uint64(layout.channels)
        words |= (channels << np.uint64(layout.tag_shift)) & np.uint64(layout.tag_mask)
    return words.astype("<u4")


def expected_values(layout: ChannelLayout, words: np.ndarray) -> np.ndarray:
    """(records, frames, channels) of physical values, by plain numpy arithmetic."""
    raw = ((words & np.uint32(layout.value_mask)) >> np.uint32(layout.value_shift)).astype(
        np.int64)
    if layout.signed:
        bits = layout.value_bits
        raw = np.where(raw >= 2 ** (bits - 1), raw - 2**bits, raw)
    values = raw * layout.scale + layout.offset
    return values.reshape(words.shape[0], -1, layout.channels)


def write_run(folder: Path, blocks: list[np.ndarray], properties: dict[str, str]) -> Path:
    """A qvx-run/2 run of one file holding the boards' blocks, record by record."""
    folder.mkdir(parents=True, exist_ok=True)
    records = np.concatenate(blocks, axis=1)
    records.astype("<u4").tofile(folder / "run-1.bin")
    block_words = [b.shape[1] for b in blocks]
    description = {
        "format": "qvx-run/2", "writer": "QVX Tarnel.dll", "library_version": "1.2.0",
        "boards": [{"number": 1, "bus": 26, "slot": 15, "ssid": "0x3A11", "model": "QVX-A16"},
                   {"number": 2, "bus": 27, "slot": 3, "ssid": "0x3A11", "model": "QVX-A16"}],
        "board_a": 1, "board_b": 2 if len(blocks) == 2 else 0, "two_boards": len(blocks) == 2,
        "block_words": block_words, "record_words": int(records.shape[1]),
        "block_changes": [{"word_offset": 0, "block_words": block_words}],
        "record_boards": [{"number": n + 1, "input_threshold": w - 1, "input_mode": 1,
                           "channels": None} for n, w in enumerate(block_words)],
        "log_depth": 2, "start_utc": "2026-12-24T05:00:00.123Z",
        "end_utc": "2026-12-24T05:00:01.000Z",
        "files": [{"path": "run-1.bin", "words": int(records.size)}],
        "status": {}, "ended_cleanly": True, "end_reason": "close",
        "properties": {"sample_rate": str(RATE), **properties}}
    path = folder / "run-1.bin.run.json"
    path.write_text(json.dumps(description))
    return path


LAYOUTS = {
    "one channel, unsigned, whole words": ChannelLayout(names=("level",), unit="counts"),
    "two channels, signed 16 bits": ChannelLayout(2, ("x", "y"), 0xFFFF, 0, True, 1 / 3276.8,
                                                  0.0, "V"),
    "four channels, tagged, offset": ChannelLayout(4, ("ch0", "ch1", "ch2", "ch3"), 0xFFFF, 0,
                                                   False, 20 / 65536, -10.0, "V", 0xFF0000, 16),
    "eight channels, signed field high, tagged low": ChannelLayout(
        8, tuple(f"s{c}" for c in range(8)), 0xFFF00000, 20, True, 0.5, 1.0, "mA", 0x7, 0),
}


@pytest.fixture(scope="module", params=list(LAYOUTS))
def declared(request, tmp_path_factory) -> dict[str, Any]:
    """A two-board run: board A in the layout, board B in a layout of its own (one channel of
    signed bytes), or its words without one."""
    layout = LAYOUTS[request.param]
    folder = tmp_path_factory.mktemp("layout")
    block = 8 * layout.channels * 4
    words_a = made_words(layout, RECORDS, block, seed=len(request.param))
    words_b = made_words(ChannelLayout(), RECORDS, 48, seed=7)
    properties = layout_properties(layout, 0)
    path = write_run(folder, [words_a, words_b], properties)
    return {"layout": layout, "path": path, "words": [words_a, words_b]}


def test_csv_in_units(declared, tools, tmp_path):
    layout = declared["layout"]
    out = tmp_path / "units.csv"
    run_tool(tools.logread, str(declared["path"]), "--csv", str(out), "--records", "0")
    with open(out) as file:
        header = file.readline().strip().split(",")
        lines = [line.rstrip("\n").split(",") for line in file]
    assert header == ["record", "board", "sample", "time_s", *layout.names, "word"]
    a = [line for line in lines if line[1] == "A"]
    frames = declared["words"][0].shape[1] // layout.channels
    values = np.array([[float(v) for v in line[4:4 + layout.channels]] for line in a])
    np.testing.assert_array_equal(values, expected_values(layout, declared["words"][0])
                                  .reshape(-1, layout.channels))
    assert all(line[4 + layout.channels] == "" for line in a), "board A fills B's column"
    np.testing.assert_allclose([float(line[3]) for line in a[:frames + 1]],
                               np.arange(frames + 1) * layout.channels / RATE, atol=1e-9)
    # Board B has no layout: its words, in the word column.
    b = [line for line in lines if line[1] == "B"]
    assert [int(line[-1]) for line in b] == declared["words"][1].reshape(-1).tolist()
    assert all(cell == "" for line in b for cell in line[4:-1])


def test_xarray_netcdf_and_zarr(declared, tmp_path):
    for module in ("h5netcdf", "netCDF4", "zarr"):
        pytest.importorskip(module)
    layout = declared["layout"]
    run = qvx_run.open_run(declared["path"])
    assert run.layout("A") == layout and run.layout("B") is None
    dataset = run.to_xarray(records_per_chunk=4)
    board = dataset["board_A"]
    assert board.dims == ("record", "sample", "channel")
    assert list(dataset["channel"].values) == list(layout.names)
    assert board.attrs["units"] == layout.unit
    np.testing.assert_allclose(board.values, expected_values(layout, declared["words"][0]),
                               rtol=1e-15)
    np.testing.assert_array_equal(dataset["board_B"].values, declared["words"][1])
    np.testing.assert_array_equal(run.to_xarray(raw=True)["board_A"].values,
                                  declared["words"][0])
    # Time: each frame's first word's, by record and by frame in it; or from start_utc.
    times = (dataset["time_A"] + dataset["sample_time"]).values
    np.testing.assert_allclose(times.ravel(), np.arange(times.size) * layout.channels / RATE)
    utc = run.to_xarray(time_origin="utc")
    assert utc["time_A"].values[1] == np.datetime64("2026-12-24T05:00:00.123") + \
        np.timedelta64(int(1e9 * board.shape[1] * layout.channels / RATE), "ns")
    computed = dataset.compute()
    for engine in ("h5netcdf", "netcdf4"):
        path = tmp_path / f"run.{engine}.nc"
        dataset.to_netcdf(path, engine=engine)
        with xr.open_dataset(path, engine=engine) as reopened:
            xr.testing.assert_identical(reopened.load(), computed)
    dataset.to_zarr(tmp_path / "run.zarr")
    xr.testing.assert_identical(xr.open_zarr(tmp_path / "run.zarr").compute(), computed)


def test_many_runs_along_a_run_dimension(declared, tmp_path):
    copies = []
    for name in ("one", "two"):
        copies.append(tmp_path / name)
        shutil.copytree(declared["path"].parent, copies[-1])
    paths = [c / declared["path"].name for c in copies]
    runs = qvx_run.open_runs(paths, "A", time_origin="utc")
    layout = declared["layout"]
    assert runs["board_A"].dims == ("run", "record", "sample", "channel")
    assert list(runs["run"].values) == [str(p) for p in paths]
    assert list(runs["channel"].values) == list(layout.names)
    expected = expected_values(layout, declared["words"][0])
    np.testing.assert_allclose(runs["board_A"].values, np.stack([expected, expected]),
                               rtol=1e-15)
    assert runs["time_A"].dtype == np.dtype("datetime64[ns]")


def test_hdf5_export_opens_as_to_xarray(declared, tools, tmp_path):
    out = tmp_path / "run.h5"
    run_tool(tools.logread, str(declared["path"]), "--hdf5", str(out), "--records", "0")
    mine = qvx_run.open_run(declared["path"]).to_xarray()
    with xr.open_dataset(out) as exported:
        assert dict(exported.dims) == dict(mine.dims)
        assert set(exported.coords) == set(mine.coords)
        for name in mine.coords:
            assert exported[name].dims == mine[name].dims, name
            np.testing.assert_array_equal(exported[name].values, mine[name].values)
        for name in mine.data_vars:
            assert exported[name].dims == mine[name].dims
            np.testing.assert_allclose(exported[name].values, mine[name].values, rtol=1e-15)
        assert exported["board_A"].attrs["units"] == declared["layout"].unit


def test_plot_draws_a_trace_per_channel(declared, tools, tmp_path):
    out = tmp_path / "run.svg"
    run_tool(tools.logread, str(declared["path"]), "--plot", str(out), "--records", "0")
    texts = [t.text for t in ElementTree.parse(out).iter("{http://www.w3.org/2000/svg}text")]
    layout = declared["layout"]
    # The legend names every channel of board A; its axis is labelled with the unit.
    assert set(layout.names) <= set(texts)
    assert layout.unit in texts


CONTRADICTIONS = [
    # (what, declaration, the reader's complaint)
    ("a channel tag that is not its channel's",
     {"layout.A.channels": "4", "layout.A.value_mask": "0xFFFF", "layout.A.tag_mask": "0xFF0000"},
     "layout.A.tag_mask: 1 of 128 words carry another channel's tag; the first at record 2, "
     "offset 5"),
    ("channels that do not divide the block",
     {"layout.A.channels": "3"},
     "layout.A.channels: 3 channels do not divide board A's blocks of 32 words"),
    ("a key that is not a layout key",
     {"layout.A.channel": "4"}, "layout.A.channel: not a layout key"),
]


@pytest.mark.parametrize("what,properties,complaint", CONTRADICTIONS,
                         ids=[c[0] for c in CONTRADICTIONS])
def test_contradiction_is_reported(what, properties, complaint, tools, tmp_path):
    layout = ChannelLayout(4, ("a", "b", "c", "d"), 0xFFFF, 0, False, 1.0, 0.0, "", 0xFF0000,
                           16)
    words = made_words(layout, 4, 32, seed=3)
    words[2, 5] ^= np.uint32(0x00030000)  # channel 1's word tagged 2
    path = write_run(tmp_path / "run", [words], properties)
    out = tmp_path / "run.csv"
    said = run_tool(tools.logread, str(path), "--csv", str(out), "--hdf5",
                    str(tmp_path / "run.h5"), "--records", "0", expect=1)
    assert complaint in said
    with h5py.File(tmp_path / "run.h5") as h5:
        # The file says so too, where the words were stored by the layout nonetheless.
        assert (complaint in h5["board_A"].attrs.get("layout_problem", "")) == ("tag" in what)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qvx_run.RunWarning)
        run = qvx_run.open_run(path)
    if "tag" in what:
        # Applied lazily: computing the values says so.
        with pytest.raises(qvx_run.RunError, match="contradict layout.A.tag_mask.*row 2, "
                                                   "offset 5: channel 1 expected, tag 2"):
            run.to_xarray()["board_A"].compute()
    else:
        # Not applied at all: the words stay words, and the problem is said.
        assert run.layout("A") is None
        assert any(complaint in problem for problem in run.problems)
        assert run.to_xarray()["board_A"].dims == ("record", "word_A")
        assert out.read_text().startswith("record,board,offset,time_s,word\n")


# Declarations both readers must judge alike: qvx_logread's C++ and the package's Python.
DECLARATIONS = [
    {"layout.A.channels": "2", "layout.A.channel_names": " a , b "},
    {"layout.A.value_mask": "0xFFF00000", "layout.A.signed": "1", "layout.A.scale": "-2.5e-3"},
    {"layout.A.channels": "0"},
    {"layout.A.channels": "2", "layout.A.channel_names": "a,a"},
    {"layout.A.channels": "2", "layout.A.channel_names": "a,"},
    {"layout.A.value_mask": "0xF0F", "layout.A.offset": "1,5"},
    {"layout.A.value_mask": "0xFF00", "layout.A.value_shift": "9"},
    {"layout.A.value_shift": "4", "layout.A.signed": "yes"},
    {"layout.A.scale": "0", "layout.A.unit": "a\"b"},
    {"layout.A.scale": "inf", "layout.A.offset": "+1"},
    {"layout.A.value_mask": "0xFFFF", "layout.A.tag_mask": "0x1FFFF"},
    {"layout.A.channels": "8", "layout.A.value_mask": "0xFFFF", "layout.A.tag_mask": "0x30000"},
    {"layout.A.tag_shift": "16", "layout.A.chanels": "4"},
    {"layout.A.channels": "3"},
    {"layout.B.channels": "2"},
]


@pytest.mark.parametrize("properties", DECLARATIONS, ids=[str(i) for i in
                                                         range(len(DECLARATIONS))])
def test_both_readers_judge_a_declaration_alike(properties, tools, tmp_path):
    path = write_run(tmp_path / "run", [np.zeros((2, 32), "<u4")], properties)
    done = subprocess.run([str(tools.logread), str(path), "--records", "0"],
                          capture_output=True, text=True, timeout=120)
    prefix = "qvx_logread: warning: layout not applied: "
    said = sorted(line[len(prefix):] for line in done.stderr.splitlines()
                  if line.startswith(prefix))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qvx_run.RunWarning)
        run = qvx_run.open_run(path)
    found = sorted(p[len("layout not applied: "):] for p in run.problems)
    assert said == found
    assert done.returncode == (1 if found else 0)
    declared_a = any(name.startswith("layout.A.") for name in properties)
    refused_a = any(p.startswith("layout.A.") for p in found)
    assert (run.layout("A") is not None) == (declared_a and not refused_a)


@pytest.mark.parametrize("b_names", [("ch0", "ch1", "ch2", "ch3"), ("p", "q")],
                         ids=["shared", "own"])
def test_two_layouts_name_their_dimensions_alike_in_both_readers(b_names, tools, tmp_path):
    a = LAYOUTS["four channels, tagged, offset"]
    b = ChannelLayout(len(b_names), b_names, 0xFFFF, 0, True, 0.001, 0.0, "mV")
    words = [made_words(a, RECORDS, 64, seed=1), made_words(b, RECORDS, 64, seed=2)]
    path = write_run(tmp_path / "run", words, {**layout_properties(a, 0),
                                               **layout_properties(b, 1)})
    out = tmp_path / "run.h5"
    run_tool(tools.logread, str(path), "--hdf5", str(out), "--records", "0")
    mine = qvx_run.open_run(path).to_xarray()
    suffix = "" if len(b_names) == 4 else "_B"
    assert mine["board_B"].dims == ("record", f"sample{suffix}", f"channel{suffix}")
    with xr.open_dataset(out) as exported:
        assert dict(exported.dims) == dict(mine.dims)
        assert set(exported.coords) == set(mine.coords)
        for name in ("board_A", "board_B"):
            assert exported[name].dims == mine[name].dims
            np.testing.assert_allclose(exported[name].values, mine[name].values, rtol=1e-15)
    np.testing.assert_allclose(mine["board_B"].values, expected_values(b, words[1]))
