"""What an acquisition records about its run beside the caller's own properties: the sample
rate and the data of simulated boards, as qvx_acquire records them, and the declared channel
layouts (layout.X.*)."""

from __future__ import annotations

from typing import Optional, Sequence, Union

from ._layout import ChannelLayout, layout_properties, parse_layout

LayoutArgument = Union[None, ChannelLayout, Sequence[Optional[ChannelLayout]]]


def simulator_properties(board_numbers: Sequence[int]) -> dict[str, str]:
    """data_a (data_b) and sample_rate of the boards when they are simulated: the simulator's
    devices the library holds open are the boards, in discovery order. Empty on real boards,
    or where the devices cannot be told; no sample_rate when the boards' rates differ."""
    from . import sim

    if not sim.available():
        return {}
    opened = [d for d in range(sim.device_count()) if sim.open_object_count(d) > 0]
    if len(opened) != len(board_numbers):
        return {}
    ranked = sorted(board_numbers)
    settings = [sim.board_settings(opened[ranked.index(n)]) for n in board_numbers]
    properties = {}
    for name, board in zip(("data_a", "data_b"), settings):
        mode = board.data_mode
        properties[name] = mode.name.lower() if isinstance(mode, sim.DataMode) else f"mode {mode}"
    rates = {board.sample_rate for board in settings}
    if len(rates) == 1 and 0 not in rates:
        properties["sample_rate"] = str(rates.pop())
    return properties


def layout_arguments(layout: LayoutArgument, boards: int) -> dict[str, str]:
    """The properties that declare layout: one ChannelLayout for every board, or one per board
    (None for a board without)."""
    if layout is None:
        return {}
    layouts = [layout] * boards if isinstance(layout, ChannelLayout) else list(layout)
    if len(layouts) != boards or not all(each is None or isinstance(each, ChannelLayout)
                                         for each in layouts):
        raise ValueError(f"layout: a ChannelLayout, or one (or None) per board for {boards} "
                         "boards")
    properties: dict[str, str] = {}
    for board, each in enumerate(layouts):
        if each is not None:
            declared = layout_properties(each, board)
            # What the readers would refuse is refused here, before the run.
            problems = parse_layout(declared, board).problems
            if problems:
                raise ValueError("layout: " + "; ".join(problems))
            properties.update(declared)
    return properties
