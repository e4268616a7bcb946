#!/usr/bin/env python3
# Draws what qvx_logread hands over: per board, low/high pairs of its words against the record.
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
    figure, axes = plt.subplots(figsize=(12, 6.5), dpi=100)
    for board, colour in zip(data["boards"], ("tab:blue", "tab:orange")):
        x, low, high = board["x"], board["low"], board["high"]
        if low == high:
            axes.plot(x, low, color=colour, linewidth=1.0, label=board["label"])
        else:
            # Several words per point: the band between the lowest and the highest of them.
            axes.fill_between(x, low, high, step="post", color=colour, alpha=0.6,
                              linewidth=0.8, label=board["label"])
    axes.set_title(data["title"])
    axes.set_xlabel(data["x_label"])
    axes.set_ylabel(data["y_label"])
    axes.ticklabel_format(axis="y", style="plain", useOffset=False)
    axes.grid(True, linewidth=0.4, alpha=0.5)
    axes.legend(loc="best")
    figure.tight_layout()
    figure.savefig(argv[2], format=argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
