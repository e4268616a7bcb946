# Sourced by the scripts: QVX_JOBS caps their parallel jobs (builds, tests, seeds side by side,
# fuzz workers); by default the number of CPUs. Exported, so cmake --build and ctest run by a
# script (or by a script it runs) keep to it too.
# QVX_JOBS_SET tells whether the caller set the cap (a shared machine) or the script took
# the whole machine.
if [[ -n ${QVX_JOBS:-} ]]; then QVX_JOBS_SET=${QVX_JOBS_SET:-1}; else QVX_JOBS_SET=${QVX_JOBS_SET:-0}; fi
QVX_JOBS=${QVX_JOBS:-$(nproc)}
if ! [[ $QVX_JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "QVX_JOBS must be a number of jobs of 1 or more, not '$QVX_JOBS'" >&2
  exit 2
fi
export QVX_JOBS QVX_JOBS_SET CMAKE_BUILD_PARALLEL_LEVEL=$QVX_JOBS CTEST_PARALLEL_LEVEL=$QVX_JOBS
