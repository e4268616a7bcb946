"""Finding and loading the library, its memory-manager stand-in and the board-access library.

The library resizes the error cluster's source text through LabVIEW's memory manager. Where
no LabVIEW runs, the stand-in the build ships beside the library (liblvrt.so / lvrt.dll) is
loaded and named to the library through SetLVRTModule, before any call can report; Python
makes the clusters' text handles with the same stand-in, so the library and Python share one
memory manager.
"""

from __future__ import annotations

import ctypes
import json
import os
import struct
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from . import _exports

__all__ = ["Library", "LibraryNotFound", "library", "library_names", "candidate_paths",
           "recorded_library_folder", "board_access_target"]

_WINDOWS = sys.platform == "win32"
_RECORD = "_built_library.json"  # written by an install (python/setup.py)


class LibraryNotFound(OSError):
    """The library could not be found or loaded; the message says where it looked."""


def library_names() -> tuple[str, str, str]:
    """File names on this platform: (library, memory-manager stand-in, board-access library)."""
    if _WINDOWS:
        return "QVX Tarnel.dll", "lvrt.dll", "ZRebApi.dll"
    return "libqvxtarnel.so", "liblvrt.so", "libZRebApi.so"


def _build_bin_dirs(root: Path) -> List[Path]:
    presets = ["win32"] if _WINDOWS else ["native"]
    return [root / "build" / preset / "bin" for preset in presets]


def _package_repository() -> Optional[Path]:
    """The repository this package lies in (python/qvx), when it lies in one."""
    package_repo = Path(__file__).resolve().parent.parent.parent
    return package_repo if (package_repo / "python" / "qvx").is_dir() else None


def _current_repository() -> Optional[Path]:
    """The repository the current folder is in, if any."""
    cwd = Path.cwd().resolve()
    return next((folder for folder in (cwd, *cwd.parents)
                 if (folder / "include" / "qvx_tarnel.h").is_file()), None)


def recorded_library_folder() -> Optional[Path]:
    """The build's bin folder an install recorded (python/setup.py), or None."""
    record = Path(__file__).resolve().parent / _RECORD
    try:
        folder = json.loads(record.read_text()).get("library_folder")
    except (OSError, ValueError, AttributeError):
        return None
    return Path(folder) if isinstance(folder, str) and folder else None


def candidate_paths() -> List[Path]:
    """Where the library is looked for, in order (QVX_LIBRARY alone when it is set): the build
    of the repository the package lies in, the build an install recorded, then the build of
    the repository the current folder is in."""
    override = os.environ.get("QVX_LIBRARY")
    if override:
        path = Path(override)
        return [path / library_names()[0]] if path.is_dir() else [path]
    folders: List[Path] = []
    package_repo, current_repo = _package_repository(), _current_repository()
    if package_repo is not None:
        folders += _build_bin_dirs(package_repo)
    recorded = recorded_library_folder()
    if recorded is not None:
        folders.append(recorded)
    if current_repo is not None and current_repo != package_repo:
        folders += _build_bin_dirs(current_repo)
    name = library_names()[0]
    return [folder / name for folder in folders]


@dataclass
class Library:
    """The loaded library with its exports bound, and the modules beside it."""

    path: Path
    qvx: ctypes.CDLL
    lvrt: Optional[ctypes.CDLL]  # None: no stand-in found, reports arrive without their text
    board_access_path: Path


_loaded: Optional[Library] = None


def _refuse_64_bit_windows() -> None:
    if _WINDOWS and struct.calcsize("P") == 8:
        raise LibraryNotFound(
            "QVX Tarnel.dll is a 32-bit DLL: this is a 64-bit Python, which cannot load it. "
            "Run the program with a 32-bit Python for Windows."
        )


def board_access_target(path: Path) -> Path:
    """The board-access library behind path: the module that a front module (the tracer)
    names through ZR_TraceTarget, else path itself. Loading path by the same path gives the
    module already loaded. Raises OSError when path cannot be loaded, or when the front module
    has no target loaded."""
    module = ctypes.CDLL(str(path))
    try:
        entry = module.ZR_TraceTarget
    except AttributeError:
        return path
    entry.restype = ctypes.c_char_p
    entry.argtypes = []
    target = entry()
    if not target:
        raise OSError(f"{path} is a front module with no library loaded behind it")
    return Path(target.decode("utf-8", "surrogateescape"))


_dll_directories: list = []  # kept: closing one takes its folder off the search again


def _load(path: Path) -> ctypes.CDLL:
    if _WINDOWS:
        # ZRebApi.dll and lvrt.dll lie beside the library.
        _dll_directories.append(os.add_dll_directory(str(path.parent)))
    return ctypes.CDLL(str(path))


def _load_stand_in(folder: Path) -> Optional[ctypes.CDLL]:
    stand_in = folder / library_names()[1]
    if not stand_in.is_file():
        return None
    module = _load(stand_in)
    _exports.bind_stand_in(module)
    return module


def _load_stand_in_by_name() -> Optional[ctypes.CDLL]:
    try:
        module = ctypes.CDLL(library_names()[1])
    except OSError:
        return None
    _exports.bind_stand_in(module)
    return module


def library() -> Library:
    """The library, loaded on first use; raises LibraryNotFound saying where it looked."""
    global _loaded
    if _loaded is not None:
        return _loaded
    _refuse_64_bit_windows()
    tried = candidate_paths()
    found = next((path.resolve() for path in tried if path.is_file()), None)
    qvx_module: Optional[ctypes.CDLL] = None
    if found is None and not os.environ.get("QVX_LIBRARY"):
        # Last, the system's search (LD_LIBRARY_PATH, PATH, the installed libraries).
        try:
            qvx_module = ctypes.CDLL(library_names()[0])
            found = Path(library_names()[0])
        except OSError:
            tried.append(Path(library_names()[0] + " on the system's library path"))
    if found is None:
        where = "\n  ".join(str(path) for path in tried)
        raise LibraryNotFound(
            f"{library_names()[0]} not found; looked at:\n  {where}\n"
            "Build it (cmake --preset native && cmake --build --preset native; an installed "
            "package: install it again after the build, which records where it is), or set "
            "QVX_LIBRARY to its path."
        )
    # The stand-in first, so that it is named before the library's first report. A library
    # found by the system's search has its stand-in looked up the same way.
    if found.is_absolute():
        stand_in = _load_stand_in(found.parent)
        board_access = found.parent / library_names()[2]
    else:
        stand_in = _load_stand_in_by_name()
        board_access = Path(library_names()[2])
    if qvx_module is None:
        try:
            qvx_module = _load(found)
        except OSError as error:
            raise LibraryNotFound(f"{found} could not be loaded: {error}") from error
    _exports.bind(qvx_module)
    if stand_in is not None:
        qvx_module.SetLVRTModule(ctypes.c_void_p(stand_in._handle))
    _loaded = Library(
        path=found,
        qvx=qvx_module,
        lvrt=stand_in,
        board_access_path=board_access,
    )
    return _loaded
