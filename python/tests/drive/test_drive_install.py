# The package installed with pip finds the build it was installed from, run from a folder
# outside any repository and without QVX_LIBRARY.
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from drive_support import BUILD_DIR, LIBRARY, REPOSITORY

INSTALL_SECONDS = 240
RUN_SECONDS = 60

CHECK = """
import json, sys
from pathlib import Path
import qvx
boards = qvx.find_boards()
print(json.dumps({"package": qvx.__file__, "library": str(qvx.library().path),
                  "boards": [b.number for b in boards], "ssid": boards[0].ssid}))
"""


def without_library_settings() -> dict:
    return {k: v for k, v in os.environ.items()
            if k not in ("QVX_LIBRARY", "QVX_BUILD_DIR", "PYTHONPATH", "LD_LIBRARY_PATH")}


def copy_of_the_package(folder: Path) -> Path:
    """The package's sources as pip sees them in python/, without an earlier build's files."""
    source = folder / "source"
    shutil.copytree(REPOSITORY / "python" / "qvx", source / "qvx",
                    ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("pyproject.toml", "setup.py", "README.md"):
        shutil.copy2(REPOSITORY / "python" / name, source / name)
    return source


@pytest.mark.skipif(sys.platform == "win32", reason="installs the native build")
def test_an_installed_package_finds_its_build_from_any_folder(tmp_path):
    site, scratch = tmp_path / "site", tmp_path / "scratch"
    scratch.mkdir()
    environment = without_library_settings()
    # The build under test is the one recorded, as a pip install from the repository does.
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
         "--no-build-isolation", "--no-index", "--no-deps", "--target", str(site),
         str(copy_of_the_package(tmp_path))],
        env={**environment, "QVX_BUILD_DIR": str(BUILD_DIR), "PIP_ROOT_USER_ACTION": "ignore"},
        capture_output=True, text=True, timeout=INSTALL_SECONDS)
    assert install.returncode == 0, install.stdout + install.stderr
    record = json.loads((site / "qvx" / "_built_library.json").read_text())
    assert Path(record["library_folder"]) == LIBRARY.parent.resolve()

    done = subprocess.run([sys.executable, "-c", CHECK], cwd=scratch,
                          env={**environment, "PYTHONPATH": str(site)},
                          capture_output=True, text=True, timeout=RUN_SECONDS)
    assert done.returncode == 0, done.stdout + done.stderr
    found = json.loads(done.stdout)
    assert Path(found["package"]).resolve().is_relative_to(site.resolve())
    assert Path(found["library"]) == LIBRARY.resolve()
    assert found["boards"] == [1, 2] and found["ssid"] == "0x3A11"
    assert done.stderr == ""
