#!/usr/bin/env bash
# The Python package's tests (python/tests, pytest) against a build, then an install of the
# package with pip into a scratch folder and an import from there.
# Usage: scripts/test-python.sh [build dir] [pytest option...]   (default build dir: build/native)
# Uses Debian's /usr/bin/python3 (the python3 first on PATH may lack numpy and pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
build_dir=${1:-build/native}
[[ $# -gt 0 ]] && shift
build_dir=$(cd "$build_dir" && pwd)
library=$build_dir/bin/libqvxtarnel.so
[[ -f $library ]] || { echo "test-python: $library is missing: build it first" >&2; exit 1; }

echo "== python: pytest python/tests against $build_dir"
QVX_BUILD_DIR=$build_dir "$python" -m pytest -q -p no:cacheprovider python/tests "$@"

echo "== python: pip install --no-build-isolation, then the import from another folder"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; rm -rf python/build python/qvx.egg-info' EXIT
# --no-index --no-deps: nothing is fetched; numpy is Debian's. The install records the build
# under test, which the package then finds without QVX_LIBRARY.
QVX_BUILD_DIR=$build_dir "$python" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore \
  --no-build-isolation --no-index --no-deps --target "$scratch/site" ./python
(
  cd "$scratch"
  env -u QVX_LIBRARY PYTHONPATH=$scratch/site "$python" - "$scratch/site" "$library" <<'PY'
import sys
from pathlib import Path

import qvx

site = Path(sys.argv[1]).resolve()
assert Path(qvx.__file__).resolve().is_relative_to(site), qvx.__file__
assert qvx.library().path == Path(sys.argv[2]).resolve(), qvx.library().path
boards = qvx.find_boards()
assert len(boards) >= 1, boards
print(f"installed qvx {qvx.__version__} from {site}: {len(boards)} boards through "
      f"{qvx.library().path}")
PY
)
echo "== python: passed"
