# Discovery records and the Board's operations, seen in the simulated board's registers.
from __future__ import annotations

import pytest

import qvx
from drive_support import DEVICE_OF_BOARD

R = qvx.Register


def test_find_boards_gives_the_rigs_boards_in_order():
    boards = qvx.find_boards()
    assert [(b.number, b.bus, b.slot, b.ssid) for b in boards] == [
        (1, 0x1A, 0x0F, "0x3A11"), (2, 0x1B, 0x04, "0x51E1")]
    assert all(b.model and b.model != "Unknown" for b in boards)
    qvx.sim.clear_devices()
    assert qvx.find_boards() == []


def test_report_lines_are_parsed_and_others_skipped():
    report = ("Board # - 1 : Bus - 1A : Slot - F : SSID - 3A11 : Type - AXR16-PCI\n"
              "something else\n"
              "Board # - 10 : Bus - 0 : Slot - 1F : SSID - FFFF : Type - Unknown\n")
    assert qvx.boards.parse_report(report) == [
        qvx.BoardInfo(1, 0x1A, 0x0F, "0x3A11", "AXR16-PCI"),
        qvx.BoardInfo(10, 0, 0x1F, "0xFFFF", "Unknown")]
    assert qvx.boards.parse_report("No Devices Available") == []


# method, arguments, register, bits looked at, value expected there
CONTROL_CASES = [
    ("set_input_mode", (5,), R.BOARD_CONTROL, 0x7, 5),
    ("set_input_mode", (0xF,), R.BOARD_CONTROL, 0x7, 7),  # mode AND 7
    ("set_output_mode", (1,), R.BOARD_CONTROL, 0x100, 0x100),
    ("set_output_mode", (2,), R.BOARD_CONTROL, 0x100, 0),  # mode AND 1
    ("set_active_channels", (2,), R.ACTIVE_CHANNEL_CONTROL, 0x3, 2),
    ("set_active_channels", (4, 0x12345), R.ACTIVE_CHANNEL_CONTROL, 0xFFFFF800,
     0x800 | (0x12345 << 12)),
]


@pytest.mark.parametrize("method, arguments, register, mask, expected", CONTROL_CASES)
def test_control_operations_set_their_register_fields(method, arguments, register, mask,
                                                      expected):
    with qvx.Board(2) as board:
        board.initialize()
        getattr(board, method)(*arguments)
        value = qvx.sim.peek_register(DEVICE_OF_BOARD[2], register)
        assert value & mask == expected, (
            f"{method}{arguments}: register {register} reads 0x{value:08X}, "
            f"expected 0x{expected:08X} under mask 0x{mask:08X}")
        assert board.read_register(register) == value


def test_threshold_is_set_in_words_and_keeps_the_other_bits():
    device = DEVICE_OF_BOARD[1]
    with qvx.Board(1) as board:
        board.write_register(R.INPUT_BUFFER_CONTROL, 0x00050000)
        for words in (1, 1024, 32768):
            board.threshold = words
            assert board.threshold == words
            value = qvx.sim.peek_register(device, R.INPUT_BUFFER_CONTROL)
            assert value & R.INPUT_THRESHOLD_MASK == words - 1
            assert value & 0xFFFF0000 == 0x00050000, f"0x{value:08X}"
        for words in (0, 32769):
            with pytest.raises(ValueError):
                board.threshold = words


def test_boards_close_once_and_a_reset_closes_them_all():
    board = qvx.Board(1)
    other = qvx.Board(2)
    assert board.is_open and qvx.sim.open_object_count(DEVICE_OF_BOARD[1]) == 1
    board.close()
    board.close()  # a second close calls nothing
    assert not board.is_open and qvx.sim.open_object_count(DEVICE_OF_BOARD[1]) == 0
    with board:  # a closed board opens again when entered
        assert board.is_open
    qvx.reset()
    assert not other.is_open and qvx.sim.open_object_count(DEVICE_OF_BOARD[2]) == 0
    other.close()  # nothing left to close: no report


def test_calibration_start_and_wait():
    qvx.sim.set_autocal(duration_ms=1, passes=True)
    with qvx.Board(1) as board:
        board.start_autocalibration()
        assert board.autocalibrate() is True
