# The simulator's controls through qvx.sim: settings files, rates, data, faults, the call log.
from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import qvx
from drive_support import BUILD_DIR, DEVICE_OF_BOARD, REPOSITORY, assert_pattern, prepare

sim = qvx.sim


def test_the_simulator_is_the_board_access_library_the_library_loaded():
    assert sim.available()
    assert sim.device_count() == 3
    # Opening a board through the library shows in the simulator these calls reach.
    with qvx.Board(2):
        assert sim.open_object_count(DEVICE_OF_BOARD[2]) == 1
    assert sim.open_object_count(DEVICE_OF_BOARD[2]) == 0


def test_settings_file_sets_every_board_and_one_device(tmp_path):
    settings = tmp_path / "rig.toml"
    settings.write_text(
        "[board]\nsample_rate = 250_000\nautocal_ms = 5\nfifo_words = 0x10000\n"
        "[[device]]\nvendor = 0x10B5\nbus = 1\nslot = 2\nsubsystem_id = 0x3A11\n"
        "[[device]]\nvendor = 0x10B5\nbus = 1\nslot = 3\ndata = \"ramp\"\ntag = 9\n")
    sim.load_settings(settings)
    assert sim.last_settings_message() == ""
    assert sim.board_settings(0) == sim.BoardSettings(250_000, sim.DataMode.PATTERN, 5, True,
                                                      65536)
    assert sim.board_settings(1).data_mode == sim.DataMode.RAMP
    boards = qvx.find_boards()
    assert [(b.number, b.bus, b.slot, b.ssid) for b in boards] == [(1, 1, 2, "0x3A11"),
                                                                   (2, 1, 3, "0x0000")]
    assert boards[1].model == "Unknown"


@pytest.mark.parametrize("text, key", [
    ("[board]\nsample_rate = 250000000\n", "board.sample_rate"),
    ("[board]\ncolour = 1\n", "colour"),
    ("[[fault]]\nfunction = \"NO_SUCH\"\nstatus = 606\n", "function"),
])
def test_a_bad_settings_file_is_refused_with_the_simulators_message(tmp_path, capfd, text,
                                                                     key):
    settings = tmp_path / "bad.toml"
    settings.write_text(text)
    with pytest.raises(ValueError) as raised:
        sim.load_settings(settings)
    message = str(raised.value)
    assert str(settings) in message and key in message and "line" in message
    assert sim.last_settings_message() == message
    # The exception is the report: nothing printed beside it.
    assert capfd.readouterr() == ("", "")
    # The default rig stays.
    assert sim.device_count() == 3 and sim.board_settings(0).sample_rate == 100_000


@pytest.mark.parametrize("name, exception", [("missing.toml", FileNotFoundError),
                                             (".", IsADirectoryError)])
def test_a_settings_file_that_is_not_there_raises_naming_it_and_prints_nothing(
        tmp_path, capfd, name, exception):
    sim.set_sample_rate(300_000)
    path = tmp_path / name
    with pytest.raises(exception) as raised:
        sim.load_settings(path)
    assert str(path) in str(raised.value)
    assert capfd.readouterr() == ("", "")
    # The simulator was not asked: the rig stays as it was set.
    assert sim.board_settings(0).sample_rate == 300_000


def test_data_mode_and_rate_reach_the_blocks():
    sim.set_data_mode("sine", device=DEVICE_OF_BOARD[2])
    sim.set_sample_rate(400_000)
    assert sim.board_settings(DEVICE_OF_BOARD[1]).sample_rate == 400_000
    with qvx.Acquisition([1, 2], words=4096) as acq:
        blocks = np.stack(list(acq.blocks(count=6)))
    assert_pattern(blocks[:, :1], (1,))
    # Sine words are no pattern: they carry no board tag 2 and no running index.
    with pytest.raises(AssertionError):
        assert_pattern(blocks[:, 1:], (2,))


def test_calibration_outcome_follows_the_setting():
    sim.set_autocal(duration_ms=1, passes=False)
    with qvx.Board(1) as board:
        assert board.autocalibrate() is False
    sim.set_autocal(duration_ms=1, passes=True)
    with qvx.Board(1) as board:
        assert board.autocalibrate() is True


def test_call_log_and_counts_record_the_librarys_calls():
    with qvx.Board(1) as board:
        sim.clear_call_log()
        board.write_register(qvx.Register.ACTIVE_CHANNEL_CONTROL, 0x12345001)
        assert board.read_register(qvx.Register.ACTIVE_CHANNEL_CONTROL) == 0x12345001
        log = sim.call_log()
    assert [call.function for call in log] == [sim.Function.BAR_WRITE, sim.Function.BAR_READ]
    assert all(call.device == DEVICE_OF_BOARD[1] and call.status == 512 for call in log)
    # args: space, offset, byte count, access code, final flag, value.
    assert log[0].args[1] == 32 and log[0].args[5] == 0x12345001
    assert sim.call_count(sim.Function.BAR_READ) == 1
    assert sim.peek_register(DEVICE_OF_BOARD[1], 32) == 0x12345001


def test_faults_strike_the_counted_call_and_clear():
    sim.inject_fault_any_call(sim.Status.INVALID_ARGUMENT, countdown=2)
    with qvx.Board(1) as board:  # the open is the first call, the read the second
        with pytest.raises(qvx.QvxError) as raised:
            board.read_register(0)
        assert raised.value.code == sim.Status.INVALID_ARGUMENT
        board.read_register(0)
        sim.inject_fault(sim.Function.BAR_READ, sim.Status.TIMEOUT, persistent=True)
        for _ in range(3):
            with pytest.raises(qvx.QvxError):
                board.read_register(0)
        sim.clear_faults()
        board.read_register(0)


def test_pattern_helpers_match_the_words_delivered():
    with qvx.Board(1) as board:
        prepare(board)
        with qvx.Acquisition([board], words=128) as acq:
            block = next(acq.blocks())
    first = int(block[0, 0])
    assert sim.pattern_tag(first) == 1
    assert sim.pattern_word(1, sim.pattern_index(first) + 5) == int(block[0, 5])


RECORDED_TRACE = REPOSITORY / "tests" / "trace_replay" / "recorded" / "faults_wine32.qvxtrace"


def test_a_replay_answers_from_the_trace_and_a_departed_call_fails_with_612():
    sim.start_replay(RECORDED_TRACE)
    assert sim.replay_departures() == 0
    left = sim.replay_calls_left()
    qvx.find_boards()  # the recording's own first calls: three boards found, then none
    assert sim.replay_calls_left() == left - 4
    sim.clear_call_log()
    qvx.find_boards()  # the trace goes on with an open, not a find
    assert sim.replay_departures() > 0
    assert sim.call_log()[0].status == sim.Status.REPLAY_DEPARTED == 612
    assert "departs at trace call #4" in sim.last_replay_message()
    sim.reset()
    assert sim.replay_calls_left() == 0 and sim.replay_departures() == 0


def test_a_trace_that_cannot_be_read_is_refused_with_its_reason(tmp_path):
    with pytest.raises(FileNotFoundError, match="none.qvxtrace"):
        sim.start_replay(tmp_path / "none.qvxtrace")
    damaged = tmp_path / "damaged.qvxtrace"
    damaged.write_bytes(b"not a trace at all")
    with pytest.raises(ValueError, match="damaged.qvxtrace"):
        sim.start_replay(damaged)
    assert sim.replay_calls_left() == 0


def test_the_function_numbers_are_the_call_tables():
    table = (REPOSITORY / "board_access" / "board_access_calls.h").read_text()
    rows = re.findall(r"^\s*X\((\d+), \w+, \w+, (\w+),", table, re.MULTILINE)
    assert len(rows) == 12
    assert {name: int(number) for number, name in rows} == {f.name: f.value for f in sim.Function}


def test_behind_the_tracer_qvx_sim_follows_zr_trace_target(tmp_path):
    # In a process of its own: the tracer bears the simulator's file name.
    name = "ZRebApi.dll" if sys.platform == "win32" else "libZRebApi.so"
    tracer = BUILD_DIR / "tracer" / name
    simulator = BUILD_DIR / "bin" / name
    if not tracer.is_file():
        pytest.skip("no tracer in this build")
    program = (
        "import sys\n"
        f"sys.path.insert(0, {str(REPOSITORY / 'python')!r})\n"
        "from pathlib import Path\n"
        "from qvx._library import board_access_target\n"
        f"print(board_access_target(Path({str(tracer)!r})))\n"
        f"print(board_access_target(Path({str(simulator)!r})))\n")
    environment = dict(os.environ, QVX_TRACE_TARGET=str(simulator),
                       QVX_TRACE_FILE=str(tmp_path / "run.qvxtrace"))
    shown = subprocess.run([sys.executable, "-c", program], env=environment, capture_output=True,
                           text=True, timeout=60, check=True).stdout.splitlines()
    assert [Path(line).resolve() for line in shown] == [simulator.resolve()] * 2
    assert (tmp_path / "run.qvxtrace").is_file()
