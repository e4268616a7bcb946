"""What open_run refuses, and where it only warns: missing files, descriptions that cannot
split the records, and paths that lead out of the description's folder (as qvx_logread)."""

from __future__ import annotations

import json
import os
import re
import shutil
import threading
import warnings

import numpy as np
import pytest

import qvx.run as qvx_run
from read_helpers import run_tool


@pytest.fixture
def run_copy(logged, tmp_path):
    """A copy of the two-board pattern run: (its folder, its description's path, content)."""
    folder = tmp_path / "run"
    shutil.copytree(logged["pattern"].parent, folder)
    description = folder / logged["pattern"].name
    return folder, description, json.loads(description.read_text())


def rewrite(description, content):
    description.write_text(json.dumps(content))


def with_change(key, value):
    def change(content):
        content[key] = value
    return change


def with_block_changes(*entries):
    return with_change("block_changes", [{"word_offset": o, "block_words": b} for o, b in entries])


# name: (how the description is changed, what the error says)
BAD_DESCRIPTIONS = {
    "format": (with_change("format", "qvx-run/9"), 'format is "qvx-run/9"'),
    "block of 0 words": (with_change("block_words", [0, 1024]), "not 1 to 32768 words"),
    "block too long": (with_change("block_words", [32769, 1024]), "not 1 to 32768 words"),
    "three blocks": (with_change("block_words", [1, 2, 3]), "one or two block sizes"),
    "one block, two boards": (with_change("block_words", [1024]), "two_boards does not match"),
    "record_words": (with_change("record_words", 2047), "record_words is not the sum"),
    "two_boards missing": (lambda c: c.pop("two_boards"), "missing or of the wrong type"),
    "files not a list": (with_change("files", {"path": "acquire-1.bin"}), "files must be a list"),
    "file without path": (with_change("files", [{"path": None, "words": 0}]),
                          "needs a path and a word count"),
    "negative words": (with_change("files", [{"path": "acquire-1.bin", "words": -1}]),
                       "needs a path and a word count"),
    "changes start later": (with_block_changes((2048, [1024, 1024])),
                            "must begin at word_offset 0"),
    "change off a record": (with_block_changes((0, [1024, 1024]), (3000, [512, 512])),
                            "not on a record boundary"),
    "change to one board": (with_block_changes((0, [1024, 1024]), (4096, [512])),
                            "between one and two boards"),
    "change goes back": (with_block_changes((0, [1024, 1024]), (4096, [512, 512]),
                                            (4096, [256, 256])), "not on a record boundary"),
    "null sizes, words listed": (with_change("block_words", None), "block_words is null"),
}


@pytest.mark.parametrize("name", sorted(BAD_DESCRIPTIONS))
def test_bad_description_is_refused(name, run_copy, tools):
    _, description, content = run_copy
    change, message = BAD_DESCRIPTIONS[name]
    change(content)
    rewrite(description, content)
    with pytest.raises(qvx_run.RunError, match=message):
        qvx_run.open_run(description)
    run_tool(tools.logread, str(description), "--records", "0", expect=1)


NO_DESCRIPTIONS = [b"{", b"[1, 2]", b'"qvx-run/2"', b"", b'{"format": "\xb5"}']


@pytest.mark.parametrize("text", NO_DESCRIPTIONS)
def test_text_that_is_no_description(text, run_copy):
    _, description, _ = run_copy
    description.write_bytes(text)
    with pytest.raises(qvx_run.RunError, match="not valid JSON|not a JSON object|not UTF-8"):
        qvx_run.open_run(description)


def test_missing_files(run_copy, tmp_path):
    folder, description, _ = run_copy
    with pytest.raises(FileNotFoundError):
        qvx_run.open_run(tmp_path / "nowhere.bin.run.json")
    with pytest.raises(FileNotFoundError):
        qvx_run.open_run(tmp_path / "nowhere.bin")
    (folder / "acquire-1.bin").unlink()
    with pytest.raises(FileNotFoundError, match="acquire-1.bin is missing"):
        qvx_run.open_run(description)


def test_sizes_given_for_a_run_that_has_them(run_copy):
    _, description, _ = run_copy
    with pytest.raises(qvx_run.RunError, match="drop words_a"):
        qvx_run.open_run(description, words_a=512, words_b=512)


def test_unsized_run_without_thresholds(run_copy):
    _, description, content = run_copy
    content.update(block_words=None, record_words=None, block_changes=[], record_boards=[],
                   end_reason=None, end_utc=None)
    content["files"][0]["words"] = 0
    rewrite(description, content)
    with pytest.raises(qvx_run.RunError, match="give words_a"):
        qvx_run.open_run(description)
    assert qvx_run.open_run(description, words_a=1024, words_b=1024).records == 160


def test_file_longer_than_described_warns(run_copy, tools):
    _, description, content = run_copy
    content["files"][0]["words"] -= 2048
    rewrite(description, content)
    with pytest.warns(qvx_run.RunWarning,
                      match="holds 327680 words, the run description says 325632"):
        run = qvx_run.open_run(description)
    assert run.records == 160 and run.problems
    run_tool(tools.logread, str(description), "--records", "0", expect=1)


def outside_absolute(folder, elsewhere):
    return str(elsewhere / "acquire-1.bin")


def outside_dotdot(folder, elsewhere):
    return os.path.join("..", elsewhere.name, "acquire-1.bin")


def outside_link(folder, elsewhere):
    os.symlink(elsewhere / "acquire-1.bin", folder / "link.bin")
    return "link.bin"


@pytest.mark.parametrize("path_to", [outside_absolute, outside_dotdot, outside_link])
def test_path_outside_the_folder_is_refused(path_to, run_copy, tools):
    folder, description, content = run_copy
    elsewhere = folder.parent / "elsewhere"
    elsewhere.mkdir()
    (folder / "acquire-1.bin").rename(elsewhere / "acquire-1.bin")
    content["files"][0]["path"] = path_to(folder, elsewhere)
    rewrite(description, content)
    with pytest.raises(qvx_run.RunPathError, match="outside its folder"):
        qvx_run.open_run(description)
    output = run_tool(tools.logread, str(description), "--records", "0", expect=1)
    assert "outside its folder" in output
    allowed = qvx_run.open_run(description, allow_outside_paths=True)
    assert allowed.records == 160


# name: the path the description gives for the file in its folder
PATHS_INSIDE = {
    "absolute inside": lambda folder: str(folder / "acquire-1.bin"),
    "through dot": lambda folder: "./sub/../acquire-1.bin",
    "Windows drive": lambda folder: "Z:\\runs\\acquire-1.bin",
    "Windows share": lambda folder: "\\\\server\\share\\acquire-1.bin",
}


@pytest.mark.parametrize("name", sorted(PATHS_INSIDE))
def test_paths_inside_the_folder(name, run_copy, tools):
    folder, description, content = run_copy
    (folder / "sub").mkdir()
    content["files"][0]["path"] = PATHS_INSIDE[name](folder)
    rewrite(description, content)
    with warnings.catch_warnings():
        warnings.simplefilter("error", qvx_run.RunWarning)
        run = qvx_run.open_run(description)
    assert os.path.realpath(run.files[0].path) == str((folder / "acquire-1.bin").resolve())
    run_tool(tools.logread, str(description), "--records", "0")


def test_windows_relative_path_takes_backslashes_as_separators(run_copy):
    folder, description, content = run_copy
    (folder / "sub").mkdir()
    (folder / "acquire-1.bin").rename(folder / "sub" / "acquire-1.bin")
    content["files"][0]["path"] = "sub\\acquire-1.bin"
    rewrite(description, content)
    run = qvx_run.open_run(description)
    assert np.asarray(run.words("A")).shape == (160, 1024)


def _fifo(path):
    if not hasattr(os, "mkfifo"):
        pytest.skip("no FIFOs here")
    os.mkfifo(path)


def hostile_text(text):
    def make(folder, description, content):
        description.write_bytes(text(json.dumps(content, indent=1)).encode("utf-8", "surrogatepass"))
    return make


def hostile_change(change):
    def make(folder, description, content):
        change(content)
        rewrite(description, content)
    return make


def description_special(make_file):
    def make(folder, description, content):
        description.unlink()
        make_file(description)
    return make


def log_special(make_file):
    def make(folder, description, content):
        (folder / "acquire-1.bin").unlink()
        make_file(folder / "acquire-1.bin")
    return make


def too_long(description):
    description.write_bytes(b"{}")
    os.truncate(description, (16 << 20) + 1)


def deep(text):
    return text[:-1] + ', "deep": ' + "[" * 100000 + "]" * 100000 + "}"


def with_value(key, value):
    return hostile_change(with_change(key, value))


# name: (how the run is made hostile, what both readers say). Both refuse it; neither blocks
# or reads without end.
HOSTILE_RUNS = {
    "byte order mark": (hostile_text(lambda t: "\ufeff" + t), "byte order mark"),
    "100,000 levels": (hostile_text(deep), "nesting deeper than 128 levels"),
    "129 levels": (hostile_text(lambda t: t[:-1] + ', "deep": ' + "[" * 128 + "]" * 128 + "}"),
                   "nesting deeper than 128 levels"),
    "lone surrogate": (hostile_text(lambda t: t.replace('"pattern"', '"\\ud800"', 1)),
                       "lone surrogate"),
    "low surrogate first": (hostile_text(lambda t: t.replace('"pattern"', '"\\udc00\\ud800"', 1)),
                            "lone surrogate"),
    "words of 2^64": (hostile_change(lambda c: c["files"][0].update(words=1 << 64)),
                      "an integer outside -2\\^63 .. 2\\^64-1"),
    "board of 2^32 + 1": (with_value("board_a", (1 << 32) + 1),
                          "board_a is 4294967297, outside 0 .. 2147483647"),
    "negative counter": (hostile_change(lambda c: c["status"].update(words_not_written=-1)),
                         "status.words_not_written is -1, outside"),
    "a path of 4096 bytes": (hostile_change(lambda c: c["files"][0].update(path="x" * 4096)),
                             "a path in files of 4096 bytes, more than 4095"),
    "NaN": (hostile_text(lambda t: t.replace('"log_depth": 2', '"log_depth": NaN', 1)),
            "not valid JSON"),
    "16 MiB and a byte": (description_special(too_long), "16777217 bytes, more than the 16 MiB"),
    "description a FIFO": (description_special(_fifo), "a FIFO, not a regular file"),
    "description /dev/zero": (description_special(lambda p: os.symlink("/dev/zero", p)),
                              "a character device, not a regular file"),
    "log file a FIFO": (log_special(_fifo), "acquire-1.bin: a FIFO, not a regular file"),
    "log file /dev/zero": (log_special(lambda p: os.symlink("/dev/zero", p)),
                           "acquire-1.bin: a character device, not a regular file"),
}


def _open_within(seconds, description):
    """open_run on a thread of its own: a hang fails the test instead of stopping it."""
    outcome = {}

    def opening():
        try:
            outcome["run"] = qvx_run.open_run(description, allow_outside_paths=True)
        except BaseException as problem:  # noqa: BLE001 (handed to the test)
            outcome["error"] = problem

    thread = threading.Thread(target=opening, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), f"open_run of {description} still runs after {seconds} s"
    return outcome


@pytest.mark.parametrize("name", sorted(HOSTILE_RUNS))
def test_hostile_run_is_refused_by_both_readers(name, run_copy, tools):
    folder, description, content = run_copy
    make, message = HOSTILE_RUNS[name]
    make(folder, description, content)
    outcome = _open_within(30, description)
    assert isinstance(outcome.get("error"), qvx_run.RunError), outcome
    assert re.search(message, str(outcome["error"])), outcome["error"]
    output = run_tool(tools.logread, str(description), "--records", "0", "--allow-outside-paths",
                      expect=1)
    assert re.search(message, output), output


def test_both_readers_take_the_deepest_nesting_allowed(run_copy, tools):
    _, description, content = run_copy
    text = json.dumps(content)
    description.write_text(text[:-1] + ', "deep": ' + "[" * 127 + "]" * 127 + "}")
    assert qvx_run.open_run(description).records == 160
    run_tool(tools.logread, str(description), "--records", "0")


def test_stretch_close_drops_its_maps(run_copy):
    _, description, _ = run_copy
    run = qvx_run.open_run(description)
    stretch = run.stretches[0]
    assert stretch.words("A").memmaps and stretch.words("B").memmaps
    stretch.close()
    assert stretch.words("A")._memmaps is None and stretch.words("B")._memmaps is None
    assert np.array_equal(stretch.words("A")[0:2], run.words("A")[0:2])  # mapped again
    run.close()
    assert stretch.words("A")._memmaps is None
