#!/usr/bin/env bash
# qvx_logread --follow --verify on runs that a host program logs through the product library
# meanwhile: one followed to its end, with its progress rising; one whose host is killed with
# SIGKILL, which the follow must call interrupted; and a run of qvx_acquire, followed from
# before it began. Natively, or all programs under wine.
# Usage: follow_checks.sh LOG_HOST LOGREAD ACQUIRE WORK [EMULATOR]. Every wait is bounded.
set -uo pipefail
host=$1 logread=$2 acquire=$3 work=$4 emulator=${5:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done' EXIT

# wait_for FILE SECONDS: true once FILE exists and is not empty.
wait_for() {
  for _ in $(seq $(($2 * 10))); do
    [[ -s $1 ]] && return 0
    sleep 0.1
  done
  return 1
}

# follow NAME: follows NAME.bin.run.json in the background, output in NAME.txt.
follow() {
  # shellcheck disable=SC2086  # the emulator is a command or nothing
  $emulator "$logread" "$1.bin.run.json" --follow --verify >"$1.txt" 2>&1 &
  follower=$!
  pids+=("$follower")
}

# finish PID SECONDS: the process's exit status once it ended, 124 when it did not in time.
finish() {
  for _ in $(seq $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      return
    fi
    sleep 0.1
  done
  return 124
}

# 1. To its end: 500 blocks of 2 x 2048 words at 300,000 words/s, about 3.4 s.
# shellcheck disable=SC2086
$emulator "$host" ended.bin 500 2048 300000 >ended-host.txt 2>&1 &
writer=$!
pids+=("$writer")
if wait_for ended.bin.run.json 60; then
  follow ended
  finish "$writer" 120
  status=$?
  cat ended-host.txt
  # A follower that kept the description from being replaced would show here, as a report.
  [[ $status == 0 ]] && pass "the host logged undisturbed" || fail "the host: exit $status"
  finish "$follower" 30
  status=$?
  cat ended.txt
  [[ $status == 0 ]] && pass "the follow of a run to its end exits 0" || fail "exit $status"
  grep -q '^Following ended.bin.run.json (qvx-run/2), written by process [0-9]* on .*: "log_host' ended.txt &&
    pass "it names the writer and the title" || fail "no writer named"
  counts=$(sed -n 's/^following: \([0-9]*\) records.*/\1/p' ended.txt)
  if [[ $(echo "$counts" | wc -w) -ge 2 ]] && [[ $(echo "$counts" | sort -n | tail -1) -gt $(echo "$counts" | head -1) ]] &&
    [[ $(echo "$counts" | head -1) -gt 0 ]]; then
    pass "the progress rises: $(echo $counts)"
  else
    fail "the progress did not rise: $(echo $counts)"
  fi
  grep -q '^run ended: close at ' ended.txt && pass "the end is seen" || fail "no end"
  grep -q '^Run total: 500 whole records' ended.txt && pass "every record" || fail "not 500 records"
  grep -q '^Verify: passed' ended.txt && grep -q 'the counters balance' ended.txt &&
    pass "verified, counters balanced" || fail "not verified"
else
  cat ended-host.txt
  fail "the host wrote no description within 60 s"
fi

# 2. The host killed: it logs until then; what was read is whole, so the follow exits 0.
# shellcheck disable=SC2086
$emulator "$host" killed.bin 0 2048 300000 >killed-host.txt 2>&1 &
writer=$!
pids+=("$writer")
if wait_for killed.bin 60; then
  stopped=
  if [[ -z $emulator ]]; then  # SIGINT reaches a native program only
    # Copies of the description beside it: the same run, followed by more followers; one as
    # if its writer's process ids were another system's (a Windows program under wine), which
    # is told gone by its log file, held open no more.
    cp killed.bin.run.json stopped.bin.run.json
    follow stopped
    stopped=$follower
    sed 's/"process_system": *"posix"/"process_system":"windows"/' killed.bin.run.json >other.bin.run.json
    follow other
    other=$follower
  fi
  follow killed
  sleep 1.5
  if [[ -n $stopped ]]; then
    kill -INT "$stopped"
    finish "$stopped" 30
    status=$?
    cat stopped.txt
    [[ $status == 0 ]] && grep -q '^follow stopped by Ctrl-C; the run goes on' stopped.txt &&
      grep -q '^Verify: passed' stopped.txt && pass "Ctrl-C ends the follow with its summary" ||
      fail "Ctrl-C: exit $status"
  fi
  kill -KILL "$writer"
  finish "$follower" 30
  status=$?
  cat killed.txt
  [[ $status == 0 ]] && pass "the follow of a killed run exits 0" || fail "exit $status"
  if [[ -n $stopped ]]; then
    finish "$other" 30
    status=$?
    cat other.txt
    [[ $status == 0 ]] && grep -q '^interrupted run: no process on this host holds its log files open' other.txt &&
      pass "a writer of another system is told gone by its files" || fail "other system: exit $status"
  fi
  grep -q '^interrupted run: the writer (process [0-9]* on .*) no longer runs' killed.txt &&
    pass "it says interrupted" || fail "not called interrupted"
  grep -q '^Verify: passed' killed.txt && pass "what was read verifies" || fail "not verified"
else
  cat killed-host.txt
  fail "the host logged nothing within 60 s"
fi

# 3. A run of the acquisition program, followed from before it began: the follow waits for
# the description.
mkdir -p acquired
follow acquired/acquire-1
sleep 0.5
# shellcheck disable=SC2086
$emulator "$acquire" --blocks 400 --words 2048 --sim-rate 300000 --sim-fifo-words 2097152 \
  --log-dir acquired >acquire.txt 2>&1 &
writer=$!
pids+=("$writer")
finish "$writer" 120
finish "$follower" 30
status=$?
cat acquired/acquire-1.txt
grep -q '^waiting for acquired/acquire-1.bin.run.json to be written' acquired/acquire-1.txt &&
  pass "the follow waits for a run not yet begun" || fail "no wait for the description"
[[ $status == 0 ]] && grep -q '^Run total: 400 whole records' acquired/acquire-1.txt &&
  grep -q '^Verify: passed' acquired/acquire-1.txt && pass "qvx_acquire's run followed whole" ||
  { cat acquire.txt; fail "qvx_acquire's run: exit $status"; }

[[ $failures == 0 ]] && echo "all follow checks passed" || echo "$failures follow checks failed"
exit $((failures != 0))
