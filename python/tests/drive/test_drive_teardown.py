# An exception inside an acquisition resets the library; the next acquisition in the same
# process then runs as the first did.
from __future__ import annotations

import json

import numpy as np
import pytest

import qvx
from drive_support import DEVICE_OF_BOARD, assert_pattern, prepare, read_log


class Stop(Exception):
    pass


def assert_nothing_left() -> None:
    """Every channel, registration, interrupt and handle undone; no buffers, no writer."""
    for device in DEVICE_OF_BOARD.values():
        assert qvx.sim.open_object_count(device) == 0
        assert not qvx.sim.dma_channel_is_open(device, 0)
        assert qvx.sim.registration_count(device) == 0
        assert qvx.sim.bridge_enables(device) == 0
    status = qvx.status()
    assert status["ring_buffers"] == 0 and status["writer_state"] == 0
    assert status["log_files_listed"] == 0


def logged_run(folder, name: str, count: int) -> np.ndarray:
    with qvx.Board(1) as a, qvx.Board(2) as b:
        prepare(a)
        prepare(b)
        with qvx.Acquisition([a, b], words=1024, log_files=[folder / name]) as acq:
            blocks = np.stack(list(acq.blocks(count=count)))
    assert_pattern(blocks, (1, 2))
    np.testing.assert_array_equal(read_log(folder / name, 2, 1024), blocks)
    return blocks


def test_exception_mid_run_resets_then_a_new_acquisition_runs(tmp_path):
    seen = []
    with pytest.raises(Stop):
        with qvx.Board(1) as a, qvx.Board(2) as b:
            prepare(a)
            prepare(b)
            with qvx.Acquisition([a, b], words=1024, log_files=[tmp_path / "broken.bin"],
                                 properties={"title": "broken"}) as acq:
                for block in acq.blocks():
                    seen.append(block)
                    if len(seen) == 7:
                        raise Stop()
    # The reset closed the boards too: their own exit had nothing left to close.
    assert not a.is_open and not b.is_open
    assert_nothing_left()
    # Every block delivered before the exception was logged, and the run says what ended it.
    np.testing.assert_array_equal(read_log(tmp_path / "broken.bin", 2, 1024), np.stack(seen))
    description = json.loads((tmp_path / "broken.bin.run.json").read_text())
    assert description["end_reason"] == "close"
    recorded = {"data_a": "pattern", "data_b": "pattern", "sample_rate": "100000"}
    assert description["properties"] == {**recorded, "title": "broken", "exception": "Stop: "}

    again = logged_run(tmp_path, "again.bin", 12)
    assert again.shape == (12, 2, 1024)
    description = json.loads((tmp_path / "again.bin.run.json").read_text())
    assert description["end_reason"] == "close" and description["properties"] == recorded


OUT_OF_RESOURCES = qvx.sim.Status.OUT_OF_RESOURCES


@pytest.mark.parametrize("function, countdown, export, code, source", [
    # Board 2's channel fails to open after board 1's opened.
    (qvx.sim.Function.DMA_CHANNEL_OPEN, 2, "QVX_Open_DMA_Channel", OUT_OF_RESOURCES, "Open DMA "),
    # The set-up's second registration fails; its undo then cancels that one too, and the
    # cancellation's report is the last (docs/errors.md, "Cancel Notify ").
    (qvx.sim.Function.REGISTER_NOTIFICATION, 2, "QVX_Setup_Interrupts",
     qvx.sim.Status.NOT_REGISTERED, "Cancel Notify "),
    (qvx.sim.Function.INTERRUPT_ENABLE, 1, "QVX_Setup_Interrupts", OUT_OF_RESOURCES,
     "Enable Interrupt "),
])
def test_failure_in_the_set_up_resets_then_a_new_acquisition_runs(tmp_path, function, countdown,
                                                                   export, code, source):
    qvx.sim.inject_fault(function, OUT_OF_RESOURCES, countdown=countdown)
    with pytest.raises(qvx.QvxError) as raised:
        with qvx.Acquisition([1, 2], words=1024, log_files=[tmp_path / "never.bin"]):
            pytest.fail("the set-up succeeded")
    assert (raised.value.code, raised.value.source, raised.value.export) == (code, source, export)
    assert_nothing_left()
    assert not (tmp_path / "never.bin").exists()
    logged_run(tmp_path, "after.bin", 6)


def test_keyboard_interrupt_between_blocks_resets_too(tmp_path):
    with pytest.raises(KeyboardInterrupt):
        with qvx.Acquisition([1], words=1024, log_files=[tmp_path / "k.bin"]) as acq:
            for _ in acq.blocks(count=3):
                pass
            raise KeyboardInterrupt
    assert_nothing_left()
    logged_run(tmp_path, "after.bin", 4)
