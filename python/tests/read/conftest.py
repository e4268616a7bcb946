"""Fixtures of the reading tests: qvx importable from the repository, the native build's
qvx_acquire and qvx_logread, and runs logged by the library through qvx_acquire."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[3]
PYTHON_FOLDER = REPOSITORY / "python"
if str(PYTHON_FOLDER) not in sys.path:
    sys.path.insert(0, str(PYTHON_FOLDER))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import read_helpers  # noqa: E402  (needs the path above)


def _build_folder() -> Path:
    folder = Path(os.environ.get("QVX_BUILD_DIR", REPOSITORY / "build" / "native"))
    return folder if folder.is_absolute() else REPOSITORY / folder


@pytest.fixture(scope="session")
def tools() -> read_helpers.Tools:
    """The native build's programs; the tests need them built (cmake --preset native)."""
    folder = _build_folder()
    found = read_helpers.Tools(folder / "bin" / "qvx_acquire", folder / "bin" / "qvx_logread")
    for program in (found.acquire, found.logread):
        if not program.is_file():
            pytest.fail(f"{program} is missing: build the native preset first "
                        "(cmake --preset native && cmake --build --preset native), "
                        "or set QVX_BUILD_DIR")
    return found


@pytest.fixture(scope="session")
def logged(tools: read_helpers.Tools, tmp_path_factory: pytest.TempPathFactory):
    """Runs logged once per session by the library, by name (see read_helpers.LOGGED_RUNS)."""
    return read_helpers.LoggedRuns(tools, tmp_path_factory.mktemp("logged"))
