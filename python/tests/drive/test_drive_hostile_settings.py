# Settings files that would hurt the host Python runs in: nesting deep enough to spend the
# parser's stack, and paths that are no regular file (a FIFO would hold the open, /dev/zero
# would be read forever). Each is refused with the simulator's message; the rig stays. And a
# replay whose trace cannot be read, which must fail rather than pass on the simulated boards.
from __future__ import annotations

import os

import pytest

import qvx

sim = qvx.sim


def _dotted_key(parts: int) -> str:
    return "a" + ".a" * (parts - 1)


@pytest.mark.parametrize("name, text, said", [
    ("dotted key", _dotted_key(200_000) + " = 1\n", "line 1: nested deeper than 128 levels"),
    ("table header", "\n[" + ".".join(["t"] * 20_000) + "]\n",
     "line 2: nested deeper than 128 levels"),
])
def test_deep_nesting_is_refused_naming_the_line(tmp_path, name, text, said):
    settings = tmp_path / "deep.toml"
    settings.write_text(text)
    with pytest.raises(ValueError, match=said):
        sim.load_settings(settings)
    assert sim.device_count() == 3 and sim.board_settings(0).sample_rate == 100_000


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs and /dev/zero are POSIX")
@pytest.mark.parametrize("kind, said", [
    ("fifo", "a FIFO, not a regular file"),
    ("zeros", "a character device, not a regular file"),
])
def test_a_special_file_is_refused_without_waiting(tmp_path, kind, said):
    path = tmp_path / "rig.toml"
    if kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink("/dev/zero", path)
    with pytest.raises(ValueError, match=said):
        sim.load_settings(path)
    assert sim.device_count() == 3


def test_a_replay_whose_trace_cannot_be_read_fails_every_call_until_reset(tmp_path):
    broken = tmp_path / "broken.qvxtrace"
    broken.write_bytes(b"QVXTRACE, and nothing a trace holds")
    with pytest.raises(ValueError, match="shorter than a trace header"):
        sim.start_replay(broken)
    sim.clear_call_log()
    assert qvx.find_boards() == []  # never the simulated boards in its place
    assert sim.call_log()[0].status == sim.Status.REPLAY_UNREADABLE == 613
    sim.reset()
    assert len(qvx.find_boards()) == 2
