"""The data layout a run declares for a record board (run properties layout.X.*), read by the
same rules as qvx_logread's: every key known, every value checked, every problem named. A
declaration that is malformed or that the blocks contradict is reported and not applied; the
readers then give the board's words as words."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from typing import Mapping, Optional, Sequence

import numpy as np

__all__ = ["ChannelLayout", "LayoutDeclaration", "parse_layout", "layout_properties",
           "block_contradiction"]

MAX_CHANNELS = 1024
MAX_NAME_BYTES = 64
MAX_UNIT_BYTES = 64
KEYS = ("channels", "channel_names", "value_mask", "value_shift", "signed", "scale", "offset",
        "unit", "tag_mask", "tag_shift")
_WHOLE = re.compile(r"(0[xX][0-9a-fA-F]+|[0-9]+)\Z")
# Decimal floating-point text as C++'s from_chars reads it: no sign but '-', no blanks, no
# hexadecimal, "inf" and "nan" refused by the finiteness check.
_NUMBER = re.compile(r"-?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?\Z")


@dataclass(frozen=True)
class ChannelLayout:
    """channels interleaved one word each per frame; a sample is (word & value_mask) >>
    value_shift, sign-extended when signed; physical = sample x scale + offset, in unit. A
    tag_mask carries each word's channel number, which a reader checks."""

    channels: int = 1
    names: tuple[str, ...] = ("ch0",)
    value_mask: int = 0xFFFFFFFF
    value_shift: int = 0
    signed: bool = False
    scale: float = 1.0
    offset: float = 0.0
    unit: str = ""
    tag_mask: int = 0
    tag_shift: int = 0

    @property
    def value_bits(self) -> int:
        return (self.value_mask >> self.value_shift).bit_length()

    @property
    def has_tag(self) -> bool:
        return self.tag_mask != 0

    def raw(self, words: np.ndarray) -> np.ndarray:
        """The samples of uint32 words: uint32 or int32 (as wide as the words)."""
        field_ = words & np.uint32(self.value_mask)
        if self.value_shift:
            field_ = field_ >> np.uint32(self.value_shift)
        if not self.signed:
            return field_
        bits = self.value_bits
        if bits == 32:
            return field_.view(np.int32)
        top = np.int32(1 << (bits - 1))
        return (field_.astype(np.int32) ^ top) - top

    def physical(self, words: np.ndarray, dtype: "np.typing.DTypeLike" = np.float64) -> np.ndarray:
        """raw x scale + offset in dtype: the product made in dtype straight from the samples."""
        dtype = np.dtype(dtype)
        values = np.multiply(self.raw(words), np.asarray(self.scale, dtype), dtype=dtype,
                             casting="unsafe")
        values += np.asarray(self.offset, dtype)
        return values

    def tags(self, words: np.ndarray) -> np.ndarray:
        return (words & np.uint32(self.tag_mask)) >> np.uint32(self.tag_shift)


@dataclass
class LayoutDeclaration:
    declared: bool = False
    layout: Optional[ChannelLayout] = None  # set when declared and sound
    problems: list[str] = field(default_factory=list)


def prefix(board: int) -> str:
    return "layout.B." if board else "layout.A."


def _whole(text: str) -> Optional[int]:
    if not _WHOLE.match(text):
        return None
    return int(text, 16) if text[:2] in ("0x", "0X") else int(text)


def _finite(text: str) -> Optional[float]:
    if not _NUMBER.match(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def _printable(text: str) -> bool:
    return all(ord(c) >= 0x20 and ord(c) != 0x7F and c != '"' for c in text)


def _sound_field(mask: int, shift: int) -> bool:
    if mask == 0 or shift > 31:
        return False
    lowest = (mask & -mask).bit_length() - 1
    run = mask >> lowest
    return shift <= lowest and run & (run + 1) == 0


def parse_layout(properties: Mapping[str, str], board: int) -> LayoutDeclaration:
    """Board's declaration (0 = A, 1 = B) from a run's properties."""
    start = prefix(board)
    given = {name[len(start):]: value for name, value in properties.items()
             if name.startswith(start)}
    declaration = LayoutDeclaration(declared=bool(given))
    if not given:
        return declaration
    problems = declaration.problems
    for key in given:
        if key not in KEYS:
            problems.append(f"{start}{key}: not a layout key")

    def problem(key: str, what: str) -> None:
        problems.append(f"{start}{key}: {what}")

    def read(key: str, parse, expected: str, otherwise):
        if key not in given:
            return otherwise
        value = parse(given[key])
        if value is None:
            problem(key, f'"{given[key]}" is not {expected}')
            return otherwise
        return value

    channels = read("channels", lambda t: v if (v := _whole(t)) is not None and
                    1 <= v <= MAX_CHANNELS else None, "a channel count from 1 to 1024", 1)
    names = tuple(f"ch{c}" for c in range(channels))
    if "channel_names" in given:
        listed = [name.strip(" ") for name in given["channel_names"].split(",")]
        if len(listed) != channels:
            problem("channel_names", f"{len(listed)} names for {channels} channels")
        elif any(not n or len(n.encode()) > MAX_NAME_BYTES or not _printable(n) for n in listed):
            problem("channel_names", "a name must be 1 to 64 bytes without quotes or control "
                    "characters")
        elif len(set(listed)) != len(listed):
            twice = next(n for i, n in enumerate(listed) if n in listed[:i])
            problem("channel_names", f'"{twice}" is named twice')
        else:
            names = tuple(listed)

    def mask_and_shift(mask_key: str, shift_key: str, mask: int) -> tuple[int, int]:
        mask = read(mask_key, lambda t: v if (v := _whole(t)) is not None and v <= 0xFFFFFFFF
                    else None, "a 32-bit mask (decimal or 0x hexadecimal)", mask)
        shift = (mask & -mask).bit_length() - 1 if mask else 0
        shift = read(shift_key, lambda t: v if (v := _whole(t)) is not None and v <= 31
                     else None, "a shift of 0 to 31 bits", shift)
        if (mask_key in given or mask != 0) and not _sound_field(mask, shift):
            problem(mask_key if mask_key in given else shift_key,
                    "the mask must be one run of bits at or above the shift")
        return mask, shift

    value_mask, value_shift = mask_and_shift("value_mask", "value_shift", 0xFFFFFFFF)
    signed = read("signed", {"true": True, "1": True, "false": False, "0": False}.get,
                  "true or false", False)
    scale = read("scale", lambda t: v if (v := _finite(t)) is not None and v != 0 else None,
                 "a finite number other than 0", 1.0)
    offset = read("offset", _finite, "a finite number", 0.0)
    unit = given.get("unit", "")
    if len(unit.encode()) > MAX_UNIT_BYTES or not _printable(unit):
        problem("unit", "must be at most 64 bytes without quotes or control characters")
        unit = ""
    tag_mask, tag_shift = mask_and_shift("tag_mask", "tag_shift", 0)
    if "tag_shift" in given and "tag_mask" not in given:
        problem("tag_shift", "given without a tag_mask")
    if tag_mask and tag_mask & value_mask:
        problem("tag_mask", "overlaps the value_mask")
    if tag_mask and _sound_field(tag_mask, tag_shift) and tag_mask >> tag_shift < channels - 1:
        problem("tag_mask", f"cannot carry channel {channels - 1}")
    if not problems:
        declaration.layout = ChannelLayout(channels, names, value_mask, value_shift, signed,
                                           scale, offset, unit, tag_mask, tag_shift)
    return declaration


def layout_properties(layout: ChannelLayout, board: int) -> dict[str, str]:
    """The properties that declare layout for board: what a program sets to declare it."""
    start = prefix(board)
    properties = {
        f"{start}channels": str(layout.channels),
        f"{start}channel_names": ",".join(layout.names),
        f"{start}value_mask": f"0x{layout.value_mask:X}",
        f"{start}value_shift": str(layout.value_shift),
        f"{start}signed": "true" if layout.signed else "false",
        f"{start}scale": repr(float(layout.scale)),
        f"{start}offset": repr(float(layout.offset)),
    }
    if layout.unit:
        properties[f"{start}unit"] = layout.unit
    if layout.has_tag:
        properties[f"{start}tag_mask"] = f"0x{layout.tag_mask:X}"
        properties[f"{start}tag_shift"] = str(layout.tag_shift)
    return properties


def block_contradiction(layout: ChannelLayout, board: int, block_words: Sequence[int]) -> str:
    """What in a sound layout does not fit the board's block sizes, or ""."""
    for words in block_words:
        if words % layout.channels:
            return (f"{prefix(board)}channels: {layout.channels} channels do not divide board "
                    f"{'AB'[board]}'s blocks of {words} words")
    return ""
