#!/usr/bin/env python3
# The log reader's HDF5 export and plots, read back by independent readers: h5py for the
# datasets and attributes, PIL for the PNG, an XML parser for the SVG.
# Usage: logread_exports_test.py LOGREAD WORK_FOLDER hdf5|plot
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIPPED = 77  # a module the readers need is missing here

try:
    import numpy as np
except ImportError:
    print("skipped: numpy is not installed")
    sys.exit(SKIPPED)

TIME_LIMIT = 120  # seconds for one run of the tool


def fail(message):
    sys.stderr.write("FAILED: " + message + "\n")
    sys.exit(1)


def run(logread, args, expected_status=0):
    done = subprocess.run([logread] + args, capture_output=True, text=True, timeout=TIME_LIMIT)
    print("---", " ".join(args), "\n" + done.stdout + done.stderr)
    if done.returncode != expected_status:
        fail(f"exit status {done.returncode}, expected {expected_status}")
    return done.stdout + done.stderr


def pattern_records(tag, first_index, records, words):
    index = first_index + np.arange(records * words, dtype=np.uint32)
    return ((tag << 28) | (index & 0x0FFFFFFF)).astype("<u4").reshape(records, words)


def write_run(folder, block_words, file_records, sine=False):
    """Writes the log files of a run and its description; returns the description's path and
    each board's records as they should read back."""
    total = sum(file_records)
    boards = [pattern_records(1 + b, 1000 * (b + 1), total, w) for b, w in enumerate(block_words)]
    if sine:
        phase = np.arange(total * block_words[0]) * 2 * np.pi / 500
        boards[0] = (32768 + 30000 * np.sin(phase)).astype("<u4").reshape(total, block_words[0])
    files, start = [], 0
    for number, records in enumerate(file_records):
        name = f"run_{number:03}.bin"
        records_of_file = [board[start:start + records] for board in boards]
        np.concatenate(records_of_file, axis=1).tofile(os.path.join(folder, name))
        files.append({"path": name, "words": int(records * sum(block_words))})
        start += records
    two = len(block_words) == 2
    description = {
        "format": "qvx-run/1", "library_version": "1.1.0",
        "boards": [{"number": 1, "bus": 26, "slot": 15, "ssid": "0x3A11", "model": "QVX-A16"},
                   {"number": 2, "bus": 27, "slot": 3, "ssid": "0x3A12", "model": "QVX-B32"}],
        "board_a": 1, "board_b": 2 if two else 0, "two_boards": two,
        "block_words": block_words, "record_words": sum(block_words),
        "input_threshold": [w - 1 for w in block_words], "input_mode": 1,
        "channels": {"selection": 0, "value": 0}, "simulator": {"sample_rate": 250000},
        "start_utc": "2026-12-24T05:00:00.123Z", "end_utc": "2026-12-24T05:01:00.456Z",
        "files": files, "status": {"transfers_completed": total}, "ended_cleanly": True,
    }
    path = os.path.join(folder, "run.run.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(description, out)
    return path, boards


def check_hdf5(logread, folder):
    import h5py

    # Blocks of 4096 + 1000 words make batches of 51 records: 130 records in three files fill
    # two batches and part of a third, and the files end inside batches.
    cases = [([4096, 1000], [50, 60, 20]), ([64], [7])]
    for block_words, file_records in cases:
        run_path, boards = write_run(folder, block_words, file_records)
        out_path = os.path.join(folder, "run.h5")
        run(logread, [run_path, "--hdf5", out_path, "--records", "0"])
        with h5py.File(out_path, "r") as h5:
            names = ["board_A", "board_B"][:len(block_words)]
            if sorted(h5.keys()) != names:
                fail(f"datasets {sorted(h5.keys())}, expected {names}")
            for name, expected, words in zip(names, boards, block_words):
                dataset = h5[name]
                if dataset.dtype != np.uint32 or dataset.chunks is None:
                    fail(f"{name}: type {dataset.dtype}, chunks {dataset.chunks}")
                if dataset.shape != expected.shape:
                    fail(f"{name}: shape {dataset.shape}, expected {expected.shape}")
                differ = np.flatnonzero((dataset[...] != expected).ravel())
                if differ.size:
                    fail(f"{name}: {differ.size} words differ, first at {differ[0]}")
                if dataset.attrs["block_words"] != words:
                    fail(f"{name}: block_words {dataset.attrs['block_words']}")
            if h5["board_A"].attrs["model"] != "QVX-A16" or h5["board_A"].attrs["slot"] != 15:
                fail("board A's attributes are not discovery's")
            attrs = h5.attrs
            if json.loads(attrs["run_description"])["files"][0]["path"] != "run_000.bin":
                fail("the run description attribute is not the JSON text")
            if attrs["record_words"] != sum(block_words) or attrs["sample_rate"] != 250000:
                fail("the run's scalar attributes are wrong")
            if attrs["start_utc"] != "2026-12-24T05:00:00.123Z" or attrs["ended_cleanly"] != 1:
                fail("start time or clean end missing")

    # One log file with its sizes on the command line: the layout alone becomes attributes.
    run_path, boards = write_run(folder, [100, 30], [9])
    out_path = os.path.join(folder, "sizes.h5")
    run(logread, [os.path.join(folder, "run_000.bin"), "--words-a", "100", "--words-b", "30",
                  "--hdf5", out_path])
    with h5py.File(out_path, "r") as h5:
        if "run_description" in h5.attrs or h5.attrs["record_words"] != 130:
            fail("a log file read with explicit sizes has the wrong attributes")
        if not (np.array_equal(h5["board_A"][...], boards[0]) and
                np.array_equal(h5["board_B"][...], boards[1])):
            fail("a log file read with explicit sizes does not read back")

    # A file cut inside a record: the warning, a failing exit, and only whole records exported.
    run_path, boards = write_run(folder, [16, 8], [5, 5])
    with open(os.path.join(folder, "run_000.bin"), "r+b") as log:
        log.truncate(4 * (4 * 24 + 10))
    with open(run_path, encoding="utf-8") as description:
        text = json.load(description)
    text["files"][0]["words"] = 4 * 24 + 10
    with open(run_path, "w", encoding="utf-8") as description:
        json.dump(text, description)
    out = run(logread, [run_path, "--hdf5", os.path.join(folder, "cut.h5")], expected_status=1)
    if "10 words of incomplete records left out" not in out or "warning" not in out:
        fail("the cut record is not reported")
    with h5py.File(os.path.join(folder, "cut.h5"), "r") as h5:
        expected = np.concatenate([boards[0][:4], boards[0][5:]])
        if not np.array_equal(h5["board_A"][...], expected):
            fail("the records around the cut file do not read back")


def nonbackground_pixels(path):
    from PIL import Image

    with Image.open(path) as image:
        image.load()
        rgb = np.asarray(image.convert("RGB")).astype(int)
    if rgb.shape[0] < 400 or rgb.shape[1] < 600:
        fail(f"{path}: image of {rgb.shape[1]} x {rgb.shape[0]} pixels")
    ink = np.any(rgb < 200, axis=2).sum()
    # The boards' lines are coloured: channels far apart, unlike black text and grey grid.
    colour = ((rgb.max(axis=2) - rgb.min(axis=2)) > 80).sum()
    return ink, colour


def check_plot(logread, folder):
    cases = [([1024, 1024], [12], False, "0:4", "sample index"),
             ([2048], [6], True, "1:3", "word value"),
             ([4096, 512], [300], False, "0:300", "sample index")]  # reduced to low/high pairs
    for block_words, file_records, sine, records, axis in cases:
        run_path, _ = write_run(folder, block_words, file_records, sine)
        image = os.path.join(folder, "plot.png")
        if os.path.exists(image):
            os.remove(image)
        run(logread, [run_path, "--plot", image, "--plot-records", records, "--records", "0"])
        ink, colour = nonbackground_pixels(image)
        if ink < 2000 or colour < 1000:
            fail(f"{records}: the plot looks blank ({ink} dark, {colour} coloured pixels)")
    svg = os.path.join(folder, "plot.svg")
    run(logread, [run_path, "--plot", svg])
    root = ElementTree.parse(svg).getroot()
    if not root.tag.endswith("svg") or len(root.findall(".//{http://www.w3.org/2000/svg}path")) < 10:
        fail("the SVG holds no drawing")
    # Records outside the run, and a file type it cannot draw, fail without an image.
    for args, status in ([["--plot", os.path.join(folder, "none.png"), "--plot-records", "999:2"], 1],
                         [["--plot", os.path.join(folder, "plot.gif")], 2],
                         [["--plot", os.path.join(folder, "x.png"), "--plot-records", "3"], 2]):
        run(logread, [run_path] + args, expected_status=status)
    if os.path.exists(os.path.join(folder, "none.png")):
        fail("an image was drawn for records the run does not hold")


def main():
    logread, folder, what = sys.argv[1:4]
    for module in {"hdf5": ["h5py"], "plot": ["PIL", "matplotlib"]}[what]:
        try:
            __import__(module)
        except ImportError:
            print(f"skipped: {module} is not installed")
            sys.exit(SKIPPED)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    {"hdf5": check_hdf5, "plot": check_plot}[what](logread, folder)
    print("passed")


if __name__ == "__main__":
    main()
