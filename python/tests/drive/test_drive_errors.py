# Reports of the library raised as QvxError with its code, its source text and the export;
# every text is one docs/errors.md lists.
from __future__ import annotations

import os
import re
import threading
import warnings

import numpy as np
import pytest

import qvx
from drive_support import REPOSITORY, read_log

ERRORS_DOC = (REPOSITORY / "docs" / "errors.md").read_text()
Function = qvx.sim.Function
Status = qvx.sim.Status


def documented(source: str) -> bool:
    """The text stands in the error table as it is, trailing blank included."""
    if f'"{source}"' in ERRORS_DOC:
        return True
    # The receive-transfer text, documented with its placeholders.
    return re.fullmatch(r"chan\d+, words\d+ RX DMA xfer", source) is not None and \
        '"chan%d, words%d RX DMA xfer"' in ERRORS_DOC


def get_handle(number):
    return lambda tmp: qvx.Board(number)


def with_board(action):
    def run(tmp):
        with qvx.Board(1) as board:
            action(board)
    return run


def set_property(name, value):
    def run(tmp):
        with qvx.Acquisition([1], words=64, log_files=[tmp / "p.bin"],
                             properties={name: value}):
            pass
    return run


def first_transfer(tmp):
    with qvx.Acquisition([1, 2], words=256) as acq:
        next(acq.blocks())


def open_log_in_missing_folder(tmp):
    with qvx.Acquisition([1], words=64, log_files=[tmp / "missing" / "run.bin"]):
        pass


CASES = [
    # name, fault to arm (function, status, countdown), action, export, code, source
    ("board 11", None, get_handle(11), "QVX_Get_Handle", 518, "Invalid Board Number "),
    ("board 0", None, get_handle(0), "QVX_Get_Handle", 518, "Invalid Board Number "),
    ("board -1", None, get_handle(-1), "QVX_Get_Handle", 518, "Invalid Board Number "),
    ("open refused", (Function.DEVICE_OPEN, Status.NO_DEVICE, 1), get_handle(1),
     "QVX_Get_Handle", Status.NO_DEVICE, "Get Handle "),
    ("offset past the registers", None, with_board(lambda b: b.read_register(256)),
     "QVX_Read_Local32", Status.INVALID_ADDRESS, "Read Local "),
    ("offset not aligned", None, with_board(lambda b: b.write_register(2, 0)),
     "QVX_Write_Local32", Status.INVALID_ADDRESS, "Write Local "),
    ("initialise's write", (Function.BAR_WRITE, Status.TIMEOUT, 1),
     with_board(lambda b: b.initialize()), "QVX_Initialize", Status.TIMEOUT, "Write Local "),
    # A failed read is still followed by the write, which succeeds: the report alone tells.
    ("calibration start's read", (Function.BAR_READ, Status.INVALID_OBJECT, 1),
     with_board(lambda b: b.start_autocalibration()), "QVX_Initiate_Autocal",
     Status.INVALID_OBJECT, "Read Local "),
    ("depth 1", None, lambda tmp: qvx.set_log_depth(1), "QVX_Set_Log_Depth", 513,
     "Set Log Depth "),
    ("depth 65", None, lambda tmp: qvx.set_log_depth(65), "QVX_Set_Log_Depth", 513,
     "Set Log Depth "),
    ("property name with a blank", None, set_property("bad name", "x"),
     "QVX_Set_Run_Property", 513, "Set Run Property - Invalid Name "),
    ("property value too long", None, set_property("long", "v" * 4097),
     "QVX_Set_Run_Property", 513, "Set Run Property - Invalid Value "),
    ("log file in a missing folder", None, open_log_in_missing_folder, "QVX_Open_Log_File",
     513, "Open Log File - File Open "),
    ("transfer's DMA", (Function.DMA_TRANSFER, Status.TIMEOUT, 1), first_transfer,
     "QVX_Wait_And_Transfer", Status.TIMEOUT, "chan0, words256 RX DMA xfer"),
]


@pytest.mark.parametrize("name, fault, action, export, code, source", CASES,
                         ids=[case[0] for case in CASES])
def test_reports_raise_with_the_librarys_code_text_and_export(tmp_path, name, fault, action,
                                                              export, code, source):
    if fault is not None:
        function, status, countdown = fault
        qvx.sim.inject_fault(function, status, countdown=countdown)
    with pytest.raises(qvx.QvxError) as raised:
        action(tmp_path)
    error = raised.value
    assert (error.export, error.code, error.source) == (export, code, source)
    assert documented(error.source), f'"{error.source}" is not in docs/errors.md'
    assert f'"{source}"' in str(error) and export in str(error)


def test_a_board_the_discovery_did_not_find_is_refused_without_a_report(monkeypatch):
    with pytest.raises(qvx.BoardNotFound) as raised:
        qvx.Board(3)
    assert raised.value.code == 0 and raised.value.source == ""
    # The discovery ran (the fixture's): no advice to run it.
    assert str(raised.value).endswith("board 3 not found: the last discovery found 2 boards")
    monkeypatch.setattr(qvx.boards, "_discovered", False)
    with pytest.raises(qvx.BoardNotFound, match=r"\(run find_boards\(\) first\)"):
        qvx.Board(3)


@pytest.mark.parametrize("make, reason", [
    (lambda tmp: tmp / "missing" / "run.bin", "No such file or directory"),
    (lambda tmp: tmp, "Is a directory"),
])
def test_a_log_file_that_cannot_be_opened_names_its_path_and_the_systems_reason(tmp_path, make,
                                                                                  reason):
    path = make(tmp_path)
    with pytest.raises(qvx.QvxError) as raised:
        with qvx.Acquisition([1], words=64, log_files=[path]):
            pass
    error = raised.value
    # The library's report as it is, and beside it the path and why.
    assert (error.export, error.code, error.source) == (
        "QVX_Open_Log_File", 513, "Open Log File - File Open ")
    assert f"cannot open {path}: {reason}" in str(error)
    assert list(tmp_path.iterdir()) == []  # finding the reason created nothing


def test_errors_keep_their_fields_when_pickled():
    import pickle

    error = qvx.QvxError(518, "Invalid Board Number ", "QVX_Get_Handle")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.code, copy.source, copy.export, str(copy)) == (
        518, "Invalid Board Number ", "QVX_Get_Handle", str(error))


@pytest.fixture
def stalled_log(tmp_path):
    """A log file that takes a few buffers, then blocks the writer: a pipe nobody reads."""
    path = tmp_path / "stalled.bin"
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    yield path
    # Reading unblocks a writer still in its write.
    drain = threading.Thread(target=lambda: _drain(reader), daemon=True)
    drain.start()
    qvx.reset()
    os.close(reader)


def _drain(reader: int) -> None:
    try:
        while os.read(reader, 1 << 20):
            pass
    except OSError:
        pass


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs a named pipe")
@pytest.mark.parametrize("mode", ["raise", "warn"])
def test_too_slow_writer_raises_or_warns_and_the_block_is_delivered(stalled_log, mode):
    blocks = 0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            with qvx.Acquisition([1, 2], words=1024, log_files=[stalled_log], depth=2,
                                 too_slow=mode) as acq:
                for block in acq.blocks(count=200):
                    assert block.shape == (2, 1024)
                    blocks += 1
        except qvx.QvxError as error:
            assert mode == "raise"
            assert (error.code, error.source) == (513, qvx.errors.TOO_SLOW_TEXT)
            assert documented(error.source)
        else:
            assert mode == "warn" and blocks == 200
    slow = [w.message for w in caught if isinstance(w.message, qvx.TooSlowWarning)]
    if mode == "warn":
        assert len(slow) == 1 and slow[0].source == qvx.errors.TOO_SLOW_TEXT
    else:
        assert slow == [] and 0 < blocks < 200



def test_a_run_description_that_cannot_be_written_only_warns_and_the_run_is_logged(tmp_path):
    log = tmp_path / "r.bin"
    (tmp_path / "r.bin.run.json").mkdir()  # in the way of the description's rename
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with qvx.Acquisition([1, 2], words=256, log_files=[log]) as acq:
            blocks = np.stack(list(acq.blocks(count=6)))
    reports = [w.message for w in caught if isinstance(w.message, qvx.RunDescriptionWarning)]
    assert reports and all((r.code, r.source) == (513, qvx.errors.DESCRIPTION_FAILED_TEXT)
                           for r in reports)
    assert reports[0].export == "QVX_Open_Log_File"
    assert documented(reports[0].source)
    np.testing.assert_array_equal(read_log(log, 2, 256), blocks)

def test_cluster_without_a_report_raises_nothing_and_keeps_its_text_handle():
    cluster = qvx.errors.Cluster()
    cluster.check("QVX_Reset")
    assert not cluster.failed and cluster.text == ""
    qvx.library().qvx.QVX_Get_Handle(cluster.pointer, 12)
    assert (cluster.failed, cluster.code, cluster.text) == (True, 518, "Invalid Board Number ")
    cluster.clear()
    assert (cluster.failed, cluster.code, cluster.text) == (False, 0, "")
    np.testing.assert_equal(qvx.library().lvrt is not None, True)
