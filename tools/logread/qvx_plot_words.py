#!/usr/bin/env python3
# Draws what qvx_logread hands over: one panel per board, its words as a waveform, or (a long
# range) the band between the low and high word of each point, against the record or the time.
# Usage: qvx_plot_words.py DATA.json IMAGE FORMAT   (FORMAT: png or svg)
import json
import sys

try:
    import matplotlib

    matplotlib.use("Agg")  # no display: files only
    import matplotlib.pyplot as plt
except ImportError:
    sys.stderr.write("qvx_plot_words: matplotlib is not installed\n")
    sys.exit(3)


def main(argv):
    if len(argv) != 4 or argv[3] not in ("png", "svg"):
        sys.stderr.write("usage: qvx_plot_words.py DATA.json IMAGE png|svg\n")
        return 2
    with open(argv[1], encoding="utf-8") as data_file:
        data = json.load(data_file)
    boards = data["boards"]
    # Board B in a panel of its own below board A: its words never hide A's.
    figure, panels = plt.subplots(len(boards), 1, sharex=True, squeeze=False,
                                  figsize=(12, 3.5 + 3 * len(boards)), dpi=100)
    for board, axes, colour in zip(boards, panels[:, 0], ("tab:blue", "tab:orange")):
        x, low, high = board["x"], board["low"], board["high"]
        if board["kind"] == "waveform":
            axes.plot(x, low, color=colour, linewidth=0.9, label=board["label"])
        else:
            # Several words per point: the band between the lowest and the highest of them.
            axes.fill_between(x, low, high, step="post", color=colour, alpha=0.6,
                              linewidth=0.8, label=board["label"])
        axes.set_ylabel(board["y_label"])
        axes.ticklabel_format(axis="y", style="plain", useOffset=False)
        axes.grid(True, linewidth=0.4, alpha=0.5)
        axes.legend(loc="best")
    figure.suptitle(data["title"])
    panels[-1, 0].set_xlabel(data["x_label"])
    figure.tight_layout()
    figure.savefig(argv[2], format=argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
