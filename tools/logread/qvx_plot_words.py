#!/usr/bin/env python3
# Draws what qvx_logread hands over: one panel per board, in it one trace per channel where the
# run declares a layout (else the board's words), each a waveform or (a long range) the band
# between the low and high value of each point, against the record or the time.
# Usage: qvx_plot_words.py DATA.json IMAGE FORMAT   (FORMAT: png or svg)
import json
import sys

try:
    import matplotlib

    matplotlib.use("Agg")  # no display: files only
    matplotlib.rcParams["svg.fonttype"] = "none"  # an SVG's texts stay text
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
        traces = board["traces"]
        # One trace: the board's colour; a trace per channel: a colour each, named.
        colours = [colour] if len(traces) == 1 else [f"C{i % 10}" for i in range(len(traces))]
        for trace, trace_colour in zip(traces, colours):
            x, low, high = trace["x"], trace["low"], trace["high"]
            if board["kind"] == "waveform":
                axes.plot(x, low, color=trace_colour, linewidth=0.9, label=trace["name"])
            else:
                # Several words per point: the band between the lowest and the highest.
                axes.fill_between(x, low, high, step="post", color=trace_colour,
                                  alpha=0.6 if len(traces) == 1 else 0.35, linewidth=0.8,
                                  label=trace["name"])
        if len(traces) > 1 or traces[0]["name"] != board["label"]:
            axes.set_title(board["label"], fontsize="medium")  # the legend names the channels
        axes.set_ylabel(board["y_label"])
        axes.ticklabel_format(axis="y", style="plain", useOffset=False)
        axes.grid(True, linewidth=0.4, alpha=0.5)
        axes.legend(loc="upper right", ncol=min(len(traces), 8))
    figure.suptitle(data["title"])
    panels[-1, 0].set_xlabel(data["x_label"])
    figure.tight_layout()
    figure.savefig(argv[2], format=argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
