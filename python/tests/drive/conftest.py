# Fixtures of the driving tests: a fresh library and simulator for each test, and the check
# that the build under test is there.
from __future__ import annotations

from typing import Iterator

import pytest

from drive_support import LIBRARY, qvx


def pytest_configure(config: pytest.Config) -> None:
    if not LIBRARY.is_file():
        raise pytest.UsageError(f"{LIBRARY} is missing: build the preset first "
                                "(cmake --preset native && cmake --build --preset native)")


@pytest.fixture(autouse=True)
def fresh_rig() -> Iterator[None]:
    """The library as freshly loaded, the simulator's default rig, the boards discovered."""
    qvx.reset()
    qvx.sim.reset()
    assert len(qvx.find_boards()) == 2
    yield
    qvx.reset()
