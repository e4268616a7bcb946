# docs/python.md's acquisition runs as written, and the library is found as the page says.
from __future__ import annotations

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import qvx
from drive_support import BUILD_DIR, LIBRARY, REPOSITORY, assert_pattern

PAGE = REPOSITORY / "docs" / "python.md"


def code_block(heading: str) -> str:
    text = PAGE.read_text()
    section = text.split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert blocks, f"no python block under {heading!r}"
    return blocks[0]


def run_python(code: str, cwd, env: dict) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=120)


def package_env(**changes: str) -> dict:
    env = dict(os.environ, PYTHONPATH=str(REPOSITORY / "python"), **changes)
    return env


def test_the_logged_acquisition_runs_as_written(tmp_path):
    code = code_block("A logged acquisition")
    assert 15 <= len(code.strip().splitlines()) <= 30  # "about 20 lines"
    qvx.reset()  # the script's process is its own; nothing of this one may stand in its way
    done = run_python(code, tmp_path, package_env())
    assert done.returncode == 0, done.stderr
    log = tmp_path / "logs" / "python-demo-1.bin"
    blocks = np.fromfile(log, dtype=np.uint32).reshape(-1, 2, 4096)
    assert len(blocks) > 10
    assert_pattern(blocks, (1, 2))
    assert f"{len(blocks)} blocks" in done.stdout
    assert f"{blocks.size} words logged" in done.stdout
    assert (tmp_path / "logs" / "python-demo-1.bin.run.json").is_file()


def test_page_keeps_the_headings_of_the_reading_part():
    headings = re.findall(r"^## (.*)$", PAGE.read_text(), re.M)
    assert headings[:3] == ["Installation", "A logged acquisition", "The simulator"]
    assert "Reading a run" in headings and "Many runs with dask" in headings


@pytest.mark.skipif(BUILD_DIR != REPOSITORY / "build" / "native",
                    reason="the build under test is not the repository's default one")
def test_without_qvx_library_the_repositorys_build_is_found():
    env = package_env()
    env.pop("QVX_LIBRARY")
    done = run_python("import qvx; print(qvx.library().path)", REPOSITORY, env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(LIBRARY)


def test_a_missing_library_is_reported_with_where_it_looked(tmp_path):
    missing = tmp_path / "nowhere" / "libqvxtarnel.so"
    done = run_python("import qvx; qvx.find_boards()", tmp_path,
                      package_env(QVX_LIBRARY=str(missing)))
    assert done.returncode != 0
    assert "LibraryNotFound" in done.stderr and str(missing) in done.stderr


def test_a_64_bit_windows_python_is_refused_with_a_clear_message(monkeypatch):
    from qvx import _library

    monkeypatch.setattr(_library, "_WINDOWS", True)
    monkeypatch.setattr(_library.struct, "calcsize", lambda fmt: 8)
    with pytest.raises(qvx.LibraryNotFound, match="32-bit DLL: this is a 64-bit Python"):
        _library._refuse_64_bit_windows()
