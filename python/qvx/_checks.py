"""Checks of the caller's arguments, made before any call into the library.

ctypes cuts a Python int to 32 bits without a word and a C string ends at its first NUL, so
an argument the library cannot take as it was given is refused here, naming the argument:
TypeError for the wrong kind of value, ValueError for a value out of range.
"""

from __future__ import annotations

import math
import numbers
import operator
import os
import sys
from typing import Any, Union

import numpy as np

__all__ = [
    "integer",
    "int32",
    "uint32",
    "count",
    "seconds",
    "c_text",
    "path_bytes",
    "property_text",
]

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
UINT32_MAX = 2**32 - 1


def integer(value: Any, name: str) -> int:
    """An int (or numpy integer) as an int; bool, float and others are refused."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer, not {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {value!r}") from None


def _within(value: Any, name: str, low: int, high: int, what: str) -> int:
    number = integer(value, name)
    if not low <= number <= high:
        raise ValueError(f"{name} {number}: {what} {low} to {high}")
    return number


def int32(value: Any, name: str, low: int = INT32_MIN, high: int = INT32_MAX) -> int:
    """An integer that a signed 32-bit argument carries (or the narrower range given)."""
    return _within(value, name, low, high, "an integer from")


def uint32(value: Any, name: str) -> int:
    """An integer that an unsigned 32-bit argument carries."""
    return _within(value, name, 0, UINT32_MAX, "an integer from")


def count(value: Any, name: str) -> int:
    """A number of things: an integer >= 0."""
    number = integer(value, name)
    if number < 0:
        raise ValueError(f"{name} {number}: a count is 0 or more")
    return number


def seconds(value: Any, name: str) -> float:
    """A duration: a finite real number > 0."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number of seconds, not {value!r}")
    duration = float(value)
    if not math.isfinite(duration) or duration <= 0:
        raise ValueError(f"{name} {value!r}: a finite number of seconds above 0")
    return duration


def c_text(value: Any, name: str) -> bytes:
    """A str as the library's C string takes it (UTF-8), refused when it holds a NUL."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__} {value!r}")
    if "\0" in value:
        raise ValueError(f"{name} {value!r} holds a NUL character, where the library's "
                         "text would end")
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(f"{name} {value!r} is no valid text: {error.reason}") from None


def path_bytes(path: Union[str, "os.PathLike[str]"], name: str) -> bytes:
    """A file name as the library's C string takes it (the ANSI code page on Windows),
    refused when it holds a NUL."""
    text = os.fspath(path)
    if isinstance(text, bytes):
        raise TypeError(f"{name} must be a str or a path, not bytes {text!r}")
    if "\0" in text:
        raise ValueError(f"{name} {text!r} holds a NUL character, where the library's "
                         "file name would end")
    try:
        return text.encode("mbcs", "strict") if sys.platform == "win32" else os.fsencode(text)
    except UnicodeEncodeError as error:
        raise ValueError(f"{name} {text!r} has characters the system's file names cannot "
                         f"carry here: {error.reason}") from None


def property_text(value: Any, name: str) -> str:
    """A run property's value as the text the description records: a str as it is, a bool
    as "true" or "false", an integer in decimal, a finite real number as Python writes it
    (shortest round trip). Anything else is refused."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        number = float(value)
        if not math.isfinite(number):
            raise ValueError(f"{name} {value!r}: a number of a run property must be finite")
        return repr(number)
    raise TypeError(f"{name}: a run property's value is a str, a number or a bool, not "
                    f"{type(value).__name__} {value!r}")
