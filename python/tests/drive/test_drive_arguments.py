# Arguments the library cannot take as given are refused in Python, naming the argument,
# before any call into the library; numbers and bools as run properties are written as text.
from __future__ import annotations

import json
import math

import numpy as np
import pytest

import qvx
from drive_support import DEVICE_OF_BOARD

NAN = math.nan


class Recorder:
    """The library's exports, noting each one called."""

    def __init__(self, module):
        self._module = module
        self.called = []

    def __getattr__(self, name):
        self.called.append(name)
        return getattr(self._module, name)


@pytest.fixture
def recorded(monkeypatch):
    recorder = Recorder(qvx.library().qvx)
    monkeypatch.setattr(qvx.library(), "qvx", recorder)
    return recorder


def acquisition(**keywords):
    arguments = {"boards": [1], "words": 64, **keywords}
    return lambda tmp: qvx.Acquisition(**arguments)


def logged(**keywords):
    return lambda tmp: qvx.Acquisition([1], words=64, log_files=[tmp / "p.bin"], **keywords)


def blocks(**keywords):
    # Checked when blocks() is called, before the acquisition's state is looked at.
    return lambda tmp: qvx.Acquisition([1, 2], words=64).blocks(**keywords)


BAD = [
    # name, action, exception, text the message holds
    ("board past 32 bits", lambda tmp: qvx.Board(2**32 + 1), ValueError, "board number"),
    ("board past int32", lambda tmp: qvx.Board(2**31), ValueError, "board number"),
    ("board as a float", lambda tmp: qvx.Board(1.0), TypeError, "board number"),
    ("board as a bool", lambda tmp: qvx.Board(True), TypeError, "board number"),
    ("board as text", lambda tmp: qvx.Board("1"), TypeError, "board number"),
    ("acquired board past 32 bits", acquisition(boards=[1, 2**32 + 2]), ValueError,
     "boards[1]"),
    ("words as a float", acquisition(words=1024.0), TypeError, "words"),
    ("depth as a float", acquisition(depth=2.5), TypeError, "depth"),
    ("dma channel past 32 bits", acquisition(dma_channel=2**32), ValueError, "dma_channel"),
    ("NUL in a log file", lambda tmp: qvx.Acquisition([1], words=64,
                                                      log_files=["logs/a\0b.bin"]),
     ValueError, "log_files[0]"),
    ("a lone surrogate in a log file", lambda tmp: qvx.Acquisition(
        [1], words=64, log_files=[tmp / "a\ud800.bin"]), ValueError, "log_files[0]"),
    ("NUL in a property name", logged(properties={"ti\0tle": "x"}), ValueError, "name"),
    ("NUL in a property value", logged(properties={"title": "a\0b"}), ValueError, "title"),
    ("a lone surrogate in a value", logged(properties={"title": "a\ud800"}), ValueError,
     "title"),
    ("property of a list", logged(properties={"title": [1]}), TypeError, "title"),
    ("property of None", logged(properties={"title": None}), TypeError, "title"),
    ("property of bytes", logged(properties={"title": b"t"}), TypeError, "title"),
    ("property NaN", logged(properties={"gain": NAN}), ValueError, "gain"),
    ("property name not text", logged(properties={7: "x"}), TypeError, "name"),
    ("count as a float", blocks(count=1.5), TypeError, "count"),
    ("count below 0", blocks(count=-1), ValueError, "count"),
    ("blocks below 0", blocks(blocks=-1), ValueError, "blocks"),
    ("count and blocks", blocks(count=1, blocks=1), TypeError, "not both"),
    ("seconds NaN", blocks(seconds=NAN), ValueError, "seconds"),
    ("seconds infinite", blocks(seconds=math.inf), ValueError, "seconds"),
    ("seconds 0", blocks(seconds=0), ValueError, "seconds"),
    ("seconds as text", blocks(seconds="1"), TypeError, "seconds"),
    ("out of another shape", blocks(out=np.zeros((1, 64), np.uint32)), ValueError, "out"),
    ("out of another type", blocks(out=np.zeros((2, 64), np.int64)), ValueError, "out"),
    ("out not contiguous", blocks(out=np.zeros((2, 128), np.uint32)[:, ::2]), ValueError,
     "out"),
    ("log depth past 32 bits", lambda tmp: qvx.set_log_depth(2**32 + 2), ValueError,
     "buffers"),
]


@pytest.mark.parametrize("name, action, exception, text", BAD, ids=[case[0] for case in BAD])
def test_bad_arguments_are_refused_before_any_call(tmp_path, recorded, name, action, exception,
                                                   text):
    with pytest.raises(exception) as raised:
        action(tmp_path)
    assert text in str(raised.value)
    assert recorded.called == [], f"the library was called: {recorded.called}"
    assert qvx.sim.open_object_count(DEVICE_OF_BOARD[1]) == 0


def test_a_read_only_out_is_refused(recorded):
    out = np.zeros((2, 64), np.uint32)
    out.setflags(write=False)
    with pytest.raises(ValueError, match="writable"):
        qvx.Acquisition([1, 2], words=64).blocks(out=out)
    assert recorded.called == []


def test_register_offsets_and_modes_are_refused_before_the_call(recorded):
    with qvx.Board(1) as board:
        recorded.called.clear()
        for action, exception in [(lambda: board.read_register(2**32), ValueError),
                                  (lambda: board.write_register(-4, 0), ValueError),
                                  (lambda: board.set_input_mode(1.0), TypeError),
                                  (lambda: board.set_active_channels(4, 2**40), ValueError)]:
            with pytest.raises(exception):
                action()
        assert recorded.called == []


def test_numbers_and_bools_are_written_as_text(tmp_path):
    properties = {"sample_rate": 100000, "gain": 2.5, "tiny": 1e-7, "signed": True,
                  "checked": np.False_, "count": np.int64(7), "scale": np.float32(0.5),
                  "title": "text as it is"}
    with qvx.Acquisition([1], words=64, log_files=[tmp_path / "n.bin"],
                         properties=properties) as acq:
        next(acq.blocks(blocks=1))
        acq.set_property("later", 3)
    written = json.loads(acq.description_path.read_text())["properties"]
    # data_a is what the run records of its simulated board; the rest as given.
    assert written == {"data_a": "pattern", "sample_rate": "100000", "gain": "2.5",
                       "tiny": "1e-07",
                       "signed": "true", "checked": "false", "count": "7", "scale": "0.5",
                       "title": "text as it is", "later": "3"}
    assert qvx.open_run(acq.description_path).sample_rate == 100000


def test_the_names_of_version_1_2_still_serve():
    # Scripts written for 1.2 passed ring= and read STATUS_NAMES; both keep working.
    assert qvx.STATUS_NAMES == qvx.status_names()
    assert qvx.acquisition.STATUS_NAMES[0] == "transfers_completed"
    with pytest.warns(DeprecationWarning, match="ring"):
        acq = qvx.Acquisition([1], words=64, ring=4)
    assert acq.words == 64
    with pytest.raises(AttributeError):
        qvx.NO_SUCH_NAME
