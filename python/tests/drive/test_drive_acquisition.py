# Acquisitions on the simulated boards: the blocks, the log files, the run description, status.
from __future__ import annotations

import json
import time

import numpy as np
import pytest

import qvx
from drive_support import DEVICE_OF_BOARD, assert_pattern, prepare, read_log


def test_logged_two_board_acquisition_delivers_and_logs_the_pattern(tmp_path):
    log = tmp_path / "run-1.bin"
    with qvx.Board(1) as a, qvx.Board(2) as b:
        prepare(a)
        prepare(b)
        with qvx.Acquisition([a, b], words=2048, log_files=[log], depth=4,
                             properties={"title": "py", "data_a": "pattern"}) as acq:
            blocks = [block for block in acq.blocks(count=30)]
            during = acq.status()
        after = qvx.status()
        assert a.is_open and b.is_open  # the caller's boards stay open
    assert all(block.dtype == np.uint32 and block.shape == (2, 2048) for block in blocks)
    delivered = np.stack(blocks)
    assert_pattern(delivered, (1, 2))
    assert during["transfers_completed"] == 30
    assert during["words_delivered"] == 30 * 2 * 2048
    assert during["log_depth"] == 4 and during["writer_state"] == 1
    # After the close everything handed was written, and the buffers are freed.
    assert after["words_written"] == after["words_handed"] == 30 * 2 * 2048
    assert after["ring_buffers"] == 0
    np.testing.assert_array_equal(read_log(log, 2, 2048), delivered)
    description = json.loads((tmp_path / "run-1.bin.run.json").read_text())
    assert description["ended_cleanly"] and description["end_reason"] == "close"
    assert description["block_words"] == [2048, 2048]
    # The properties given, and what the run records of the simulated boards.
    assert description["properties"] == {"title": "py", "data_a": "pattern",
                                         "data_b": "pattern", "sample_rate": "100000"}
    assert description["log_depth"] == 4
    # A board's SSID reads the same in the discovery and in the run.
    assert [b["ssid"] for b in qvx.open_run(log).boards] == [b.ssid for b in qvx.find_boards()]
    # The counters' names are the library's own.
    assert list(description["status"]) == list(qvx.status_names())
    assert description["status"]["words_written"] == after["words_written"]


@pytest.mark.parametrize("boards", [(1,), (2,), (1, 2), (2, 1)])
def test_acquisition_of_board_numbers_opens_and_closes_them(tmp_path, boards):
    with qvx.Acquisition(list(boards), words=1024, log_files=[tmp_path / "r.bin"]) as acq:
        blocks = np.stack(list(acq.blocks(count=8)))
        for board in boards:
            assert qvx.sim.dma_channel_is_open(DEVICE_OF_BOARD[board], 0)
    assert blocks.shape == (8, len(boards), 1024)
    assert_pattern(blocks, boards)
    for board in boards:
        device = DEVICE_OF_BOARD[board]
        assert not qvx.sim.dma_channel_is_open(device, 0)
        assert qvx.sim.open_object_count(device) == 0
        assert qvx.sim.registration_count(device) == 0
        assert qvx.sim.bridge_enables(device) == 0


def test_unlogged_acquisition_writes_no_files(tmp_path):
    with qvx.Acquisition([1, 2], words=512) as acq:
        assert acq.description_path is None
        assert_pattern(np.stack(list(acq.blocks(count=10))), (1, 2))
        assert acq.status()["log_files_listed"] == 0
    assert list(tmp_path.iterdir()) == []


def test_kept_blocks_stay_valid_and_out_is_written_in_place():
    out = np.zeros((2, 256), dtype=np.uint32)
    with qvx.Acquisition([1, 2], words=256) as acq:
        kept = list(acq.blocks(count=12))
        copies = [(block is out, block.copy()) for block in acq.blocks(blocks=6, out=out)]
        after = list(acq.blocks(count=2))
        rows = [block[1] for block in acq.blocks(count=6)]  # a view keeps its block too
    assert len({block.ctypes.data for block in kept + after}) == 14
    assert all(same for same, _ in copies)
    np.testing.assert_array_equal(out, copies[-1][1])
    # Every block in order, whichever way it was delivered.
    assert_pattern(np.stack(kept + [copy for _, copy in copies] + after), (1, 2))
    assert_pattern(np.stack(rows)[:, None, :], (2,))


def test_blocks_end_at_count_or_seconds_and_only_inside_the_with():
    acquisition = qvx.Acquisition([1], words=1024)
    with pytest.raises(RuntimeError):
        next(acquisition.blocks(count=1))
    with acquisition as acq:
        assert sum(1 for _ in acq.blocks(count=0)) == 0
        assert sum(1 for _ in acq.blocks(count=3)) == 3
        start = time.monotonic()
        timed = sum(1 for _ in acq.blocks(seconds=0.2))
        # The last transfer may start just before the end: it takes at most one block's time.
        assert 0 < timed and time.monotonic() - start < 0.2 + 5.0
        assert acq.blocks_delivered == 3 + timed


def test_run_property_during_the_run_reaches_the_description(tmp_path):
    with qvx.Acquisition([1], words=1024, log_files=[tmp_path / "p.bin"],
                         properties={"operator": "Ada"}) as acq:
        next(acq.blocks(count=1))
        acq.set_property("note", "µ set while running")
        on = json.loads(acq.description_path.read_text())
        assert on["properties"] == {"data_a": "pattern", "sample_rate": "100000",
                                    "operator": "Ada", "note": "µ set while running"}
        assert on["end_reason"] is None
    assert json.loads(acq.description_path.read_text())["end_reason"] == "close"


def test_run_description_can_be_left_out_for_one_run(tmp_path):
    with qvx.Acquisition([1], words=1024, log_files=[tmp_path / "q.bin"], describe=False) as acq:
        assert_pattern(np.stack(list(acq.blocks(count=4))), (1,))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["q.bin"]
    # The next run is described again.
    with qvx.Acquisition([1], words=1024, log_files=[tmp_path / "r.bin"]) as acq:
        next(acq.blocks())
    assert (tmp_path / "r.bin.run.json").is_file()


def test_one_acquisition_object_runs_twice(tmp_path):
    acquisition = qvx.Acquisition([1, 2], words=512, log_files=[tmp_path / "t.bin"])
    for _ in range(2):
        with acquisition as acq:
            blocks = np.stack(list(acq.blocks(count=3)))
        assert_pattern(blocks, (1, 2))
        np.testing.assert_array_equal(read_log(tmp_path / "t.bin", 2, 512), blocks)


def test_acquisition_arguments_are_checked_before_any_call():
    for arguments, keywords in [(([],), {"words": 8}), (([1, 2, 1],), {"words": 8}),
                                (([1],), {"words": 0}), (([1],), {"words": 32769}),
                                (([1],), {"words": 8, "too_slow": "ignore"}),
                                (([1],), {"words": 8, "properties": {"title": "t"}})]:
        with pytest.raises(ValueError):
            qvx.Acquisition(*arguments, **keywords)
    with pytest.raises(ValueError):
        with qvx.Acquisition([1, 1], words=8):
            pass


# The simulator's sine, four channels, declared as the acquisition program declares it.
SINE_IN_VOLTS = qvx.ChannelLayout(4, ("ch0", "ch1", "ch2", "ch3"), 0xFFFF, 0, False, 20 / 65536,
                                  -10.0, "V", 0xFF0000, 16)


def test_declared_layout_is_read_back_in_units(tmp_path):
    qvx.sim.set_data_mode("sine")
    qvx.sim.set_sample_rate(200_000)
    with qvx.Board(2) as b:
        prepare(b)
        b.set_active_channels(2)
        with qvx.Acquisition([b], words=512, log_files=[tmp_path / "s.bin"],
                             layout=SINE_IN_VOLTS) as acq:
            delivered = np.stack([block[0] for block in acq.blocks(count=6)])
    run = qvx.open_run(acq.description_path)
    assert (run.data("A"), run.sample_rate, run.layout("A")) == ("sine", 200000.0, SINE_IN_VOLTS)
    volts = run.to_xarray()["board_A"]
    assert volts.dims == ("record", "sample", "channel") and volts.attrs["units"] == "V"
    expected = (delivered & 0xFFFF) * (20 / 65536) - 10.0
    np.testing.assert_array_equal(volts.values, expected.reshape(6, 128, 4))


@pytest.mark.parametrize("layout,problem", [
    ([SINE_IN_VOLTS], "layout: a ChannelLayout"),
    ("V", "layout: a ChannelLayout"),
    ([None, None, None], "layout: a ChannelLayout"),
    (qvx.ChannelLayout(channels=2), "layout: layout.A.channel_names: 1 names for 2 channels"),
    ([None, qvx.ChannelLayout(value_mask=0xF0F)], "layout: layout.B.value_mask: the mask"),
])
def test_layout_is_checked_before_the_run(layout, problem, tmp_path):
    with pytest.raises(ValueError, match=problem):
        qvx.Acquisition([1, 2], words=64, log_files=[tmp_path / "x.bin"], layout=layout)
