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


def write_run(folder, block_words, file_records, sine=False, properties=None):
    """Writes the log files of a run and its description; returns the description's path and
    each board's records as they should read back. With properties, the description is a
    qvx-run/2 one as the library writes it, else a qvx-run/1 one of a simulated run."""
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
    if properties is not None:
        description.update({
            "format": "qvx-run/2", "writer": "QVX Tarnel.dll",
            "block_changes": [{"word_offset": 0, "block_words": block_words}],
            "record_boards": [{"number": 1 + b, "input_threshold": w - 1, "input_mode": None,
                               "channels": None} for b, w in enumerate(block_words)],
            "status": {"words_written": int(total * sum(block_words))},
            "end_reason": "close", "properties": properties})
        for key in ("input_threshold", "input_mode", "channels", "simulator"):
            del description[key]
    path = os.path.join(folder, "run.run.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(description, out)
    return path, boards


def check_hdf5(logread, folder):
    import h5py

    # Blocks of 4096 + 1000 words make batches of 51 records: 130 records in three files fill
    # two batches and part of a third, and the files end inside batches.
    cases = [([4096, 1000], [50, 60, 20], []), ([64], [7], ["--compress", "0"]),
             ([64, 32], [9], ["--compress", "9"])]
    for block_words, file_records, compress in cases:
        run_path, boards = write_run(folder, block_words, file_records)
        out_path = os.path.join(folder, "run.h5")
        run(logread, [run_path, "--hdf5", out_path, "--records", "0"] + compress)
        with h5py.File(out_path, "r") as h5:
            names = ["board_A", "board_B"][:len(block_words)]
            suffixes = ["A", "B"][:len(block_words)]
            expected_names = sorted(names + ["properties", "record"] +
                                    [f"{kind}_{s}" for s in suffixes for kind in ("time", "word")])
            if sorted(h5.keys()) != expected_names:
                fail(f"datasets {sorted(h5.keys())}, expected {expected_names}")
            for name, suffix, expected, words in zip(names, suffixes, boards, block_words):
                dataset = h5[name]
                if dataset.dtype != np.uint32 or dataset.chunks is None:
                    fail(f"{name}: type {dataset.dtype}, chunks {dataset.chunks}")
                # Deflate after shuffle by default; --compress 0 stores the words as they are.
                level = 4 if not compress else int(compress[1])
                if level == 0:
                    if dataset.compression is not None or dataset.shuffle:
                        fail(f"{name}: compressed although --compress 0")
                elif (dataset.compression != "gzip" or dataset.compression_opts != level or
                      not dataset.shuffle):
                    fail(f"{name}: compression {dataset.compression} "
                         f"{dataset.compression_opts}, shuffle {dataset.shuffle}")
                # Dimension scales, one per dimension: the rows' records, the columns' words;
                # the rows' times a coordinate over the records.
                rows, columns = dataset.dims[0], dataset.dims[1]
                if list(rows.keys()) != ["record"] or list(columns.keys()) != [f"word_{suffix}"]:
                    fail(f"{name}: scales {list(rows.keys())} and {list(columns.keys())}")
                if not np.array_equal(rows["record"][...], np.arange(expected.shape[0])):
                    fail(f"{name}: the record scale is not the records")
                time = h5[f"time_{suffix}"]
                if dataset.attrs["coordinates"] != f"time_{suffix}" or \
                        list(time.dims[0].keys()) != ["record"]:
                    fail(f"{name}: time_{suffix} is not a coordinate over the records")
                times = np.arange(expected.shape[0]) * words / 250000.0
                if not np.allclose(time[...], times, rtol=0, atol=1e-12):
                    fail(f"{name}: the times are not each record's first word's time")
                if not np.array_equal(columns[0][...], np.arange(words)):
                    fail(f"{name}: the word scale is not the offsets")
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
            if attrs["start_utc"] != "2026-12-24T05:00:00.123Z":
                fail("start time missing")
            # Booleans as h5py's own: numpy booleans, not integers.
            for key, value in (("ended_cleanly", True), ("two_boards", len(block_words) == 2),
                               ("interrupted", False)):
                if not isinstance(attrs[key], np.bool_) or attrs[key] != value:
                    fail(f"{key} is {attrs[key]!r} ({type(attrs[key]).__name__})")

    # A qvx-run/2 run: its properties as attributes, and the rate from its property.
    properties = {"operator": "Ada", "data_a": "pattern", "data_b": "sine",
                  "sample_rate": "1000", "title": "bench 3"}
    run_path, boards = write_run(folder, [16, 8], [4], properties=properties)
    out_path = os.path.join(folder, "v2.h5")
    run(logread, [run_path, "--hdf5", out_path])
    with h5py.File(out_path, "r") as h5:
        if dict(h5["properties"].attrs) != properties:
            fail(f"properties {dict(h5['properties'].attrs)}")
        if h5["board_B"].attrs["data"] != "sine" or h5.attrs["end_reason"] != "close":
            fail("the board's data or the end reason is missing")
        if not np.allclose(h5["time_B"][...], np.arange(4) * 8 / 1000.0):
            fail(f"time_B {h5['time_B'][...]}")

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
        # The record scale names the run's records: the cut one is missing.
        if list(h5["board_A"].dims[0][0][...]) != [0, 1, 2, 3, 5, 6, 7, 8, 9]:
            fail(f"record scale {h5['board_A'].dims[0][0][...]}")


BOARD_COLOURS = {"A": (31, 119, 180), "B": (255, 127, 14)}  # matplotlib's tab:blue, tab:orange


def decode_png(path):
    from PIL import Image

    with Image.open(path) as image:
        image.load()
        rgb = np.asarray(image.convert("RGB")).astype(int)
    if rgb.shape[0] < 400 or rgb.shape[1] < 600:
        fail(f"{path}: image of {rgb.shape[1]} x {rgb.shape[0]} pixels")
    return rgb


def nonbackground_pixels(rgb):
    ink = np.any(rgb < 200, axis=2).sum()
    # The boards' lines are coloured: channels far apart, unlike black text and grey grid.
    colour = ((rgb.max(axis=2) - rgb.min(axis=2)) > 80).sum()
    return ink, colour


def board_rows(rgb, board):
    """The image rows that hold the board's colour (its line, band and legend)."""
    colour = np.array(BOARD_COLOURS[board])
    banded = 0.6 * colour + 0.4 * 255  # the bands are drawn at alpha 0.6 over white
    near = ((np.abs(rgb - colour).sum(axis=2) < 60) |
            (np.abs(rgb - banded).sum(axis=2) < 40))
    return np.flatnonzero(near.sum(axis=1) > 0)


def svg_texts(path):
    """The texts matplotlib drew: it writes each one as a comment before its glyphs."""
    with open(path, encoding="utf-8") as svg:
        return svg.read()


def check_plot(logread, folder):
    sine = {"data_a": "sine", "data_b": "pattern"}
    cases = [([1024, 1024], [12], False, None, "0:4"),
             ([2048], [6], True, sine, "1:3"),
             ([1024, 256], [6], True, sine, "0:6"),
             ([4096, 512], [300], False, None, "0:300")]  # reduced to low/high pairs
    for block_words, file_records, sine_a, properties, records in cases:
        run_path, _ = write_run(folder, block_words, file_records, sine_a, properties)
        image = os.path.join(folder, "plot.png")
        if os.path.exists(image):
            os.remove(image)
        run(logread, [run_path, "--plot", image, "--plot-records", records, "--records", "0"])
        rgb = decode_png(image)
        ink, colour = nonbackground_pixels(rgb)
        if ink < 2000 or colour < 1000:
            fail(f"{records}: the plot looks blank ({ink} dark, {colour} coloured pixels)")
        # Board B in a panel of its own below board A's, never drawn over it.
        rows_a = board_rows(rgb, "A")
        if rows_a.size < 50:
            fail(f"{records}: board A is not drawn")
        if len(block_words) == 2:
            rows_b = board_rows(rgb, "B")
            if rows_b.size < 50:
                fail(f"{records}: board B is not drawn")
            if rows_a.max() >= rows_b.min():
                fail(f"{records}: board A (rows {rows_a.min()}-{rows_a.max()}) and board B "
                     f"(rows {rows_b.min()}-{rows_b.max()}) overlap")

    # The title and the axes, read from the SVG's texts: the run's title or start and boards;
    # time where the rate is known; every word as a line when the range is short, else bands.
    svg = os.path.join(folder, "plot.svg")
    svg_cases = [
        (None, "0:4", [1024, 1024], ["Run of 2026-12-24T05:00:00.123Z: board A = board 1 (QVX-A16), "
                                     "board B = board 2 (QVX-B32)", "record"], False),
        ({"title": "bench 3", "sample_rate": "1000", "data_a": "pattern"}, "0:4", [1024, 1024],
         ["bench 3, records 0 to 3", "time (s)"], False),
        ({"data_a": "pattern"}, "0:200", [1024, 1024], ["records 0 to 199"], True),
        # What is drawn follows the data: the pattern's index, the sine's level, else the word.
        ({"data_a": "pattern", "data_b": "sine"}, "0:2", [1024, 1024],
         ["sample index (bits 0-27)", "level (bits 0-15)"], False),
        ({"data_a": "recorded"}, "0:2", [1024], ["word value"], False),
    ]
    for properties, records, block_words, texts, banded in svg_cases:
        run_path, _ = write_run(folder, block_words, [200], properties=properties)
        run(logread, [run_path, "--plot", svg, "--plot-records", records, "--records", "0"])
        drawn = svg_texts(svg)
        for text in texts:
            if f"<!-- {text}" not in drawn and text not in drawn:
                fail(f"{records}: the SVG has no text \"{text}\"")
        filled = "fill: #1f77b4" in drawn
        if filled != banded:
            fail(f"{records}: board A drawn as {'bands' if filled else 'a line'}")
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
