"""The package's build step: besides the sources it records where the built library lies, so
that an installed package finds it from any folder (qvx/_built_library.json; docs/python.md).

The build recorded is QVX_BUILD_DIR when set (relative to the repository's root), else the
repository's build/native (build/win32 under Windows). Without a built library there, nothing
is recorded and the installed package looks for the library at run time only.
"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path
from typing import List, Optional

from setuptools import setup
from setuptools.command.build_py import build_py

RECORD = "_built_library.json"  # read by qvx/_library.py
REPOSITORY = Path(__file__).resolve().parent.parent


def built_library_folder() -> Optional[Path]:
    windows = sys.platform == "win32"
    library = "QVX Tarnel.dll" if windows else "libqvxtarnel.so"
    chosen = os.environ.get("QVX_BUILD_DIR")
    build = Path(chosen) if chosen else REPOSITORY / "build" / ("win32" if windows else "native")
    if not build.is_absolute():
        build = REPOSITORY / build
    folder = (build / "bin").resolve()
    return folder if (folder / library).is_file() else None


class BuildRecordingTheLibrary(build_py):
    def run(self) -> None:
        super().run()
        record = Path(self.build_lib) / "qvx" / RECORD
        folder = built_library_folder()
        if folder is None:
            record.unlink(missing_ok=True)
            self.announce("qvx: no built library found to record; the installed package will "
                          "look for it at run time only", level=3)
            return
        record.write_text(json.dumps({"library_folder": str(folder)}) + "\n")

    def get_outputs(self, include_bytecode: bool = True) -> List[str]:
        outputs = super().get_outputs(include_bytecode)
        record = Path(self.build_lib) / "qvx" / RECORD
        return outputs + [str(record)] if record.is_file() else outputs


setup(cmdclass={"build_py": BuildRecordingTheLibrary})
