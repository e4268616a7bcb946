#!/usr/bin/env bash
# The live panel from outside, with curl: the page, each refusal (Host, Origin, token, path,
# method, size, malformed, the 17th client), the event stream, and Stop ending the run, after
# which the logs verify. Natively, or the Windows program under wine (curl from Linux).
# Usage: [QVX_PANEL_PAGE=page/panel.html] curl_checks.sh ACQUIRE LOGREAD WORK [EMULATOR]
# Every wait is bounded; the program is killed if it outlives the test.
set -uo pipefail
acquire=$1 logread=$2 work=$3 emulator=${4:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# shellcheck disable=SC2086  # the emulator is a command or nothing
$emulator "$acquire" --serve 0 --until-stopped --words 2048 --log-dir logs >run.txt 2>&1 &
pid=$!
streams=()
cleanup() {
  for stream in "${streams[@]}"; do kill "$stream" 2>/dev/null; done
  kill -KILL "$pid" 2>/dev/null
}
trap cleanup EXIT

port=
for _ in $(seq 600); do
  port=$(sed -n 's|^panel: http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' run.txt)
  [[ -n $port ]] && grep -q '^acquiring:' run.txt && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]] || ! grep -q '^acquiring:' run.txt; then
  cat run.txt
  echo "FAIL: the program did not serve and acquire within 60 s"
  exit 1
fi
base=http://127.0.0.1:$port
echo "serving at $base"

# code [curl options...]: the answer's HTTP status, 000 when none came.
code() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
expect() {  # expect WHAT WANTED GOT
  if [[ $3 == "$2" ]]; then pass "$1: $3"; else fail "$1: got $3, expected $2"; fi
}

# The page, with its token and its safety headers.
curl -s -D headers.txt --max-time 10 "$base/" -o page.html
token=$(sed -n 's|.*<meta name="qvx-stop-token" content="\([0-9a-f]\{32\}\)".*|\1|p' page.html)
[[ -n $token ]] && pass "the page carries a 32-digit token" || fail "no token in the page"
grep -q '__QVX_STOP_TOKEN__' page.html && fail "the placeholder is still in the page"
# The page served is the source file byte for byte, but for the token (QVX_PANEL_PAGE names it).
if [[ -n ${QVX_PANEL_PAGE:-} ]]; then
  sed "s/__QVX_STOP_TOKEN__/$token/" "$QVX_PANEL_PAGE" | cmp -s - page.html &&
    pass "the page is $QVX_PANEL_PAGE with the token" || fail "the page differs from $QVX_PANEL_PAGE"
fi
for header in 'Content-Type: text/html; charset=utf-8' 'Cache-Control: no-store' \
  "Content-Security-Policy: default-src 'none'" 'X-Content-Type-Options: nosniff' \
  'Referrer-Policy: no-referrer'; do
  grep -qi "^$header" headers.txt && pass "header $header" || fail "no header $header"
done

# Refusals. Each is followed by the check that the run goes on.
expect "a foreign Host" 421 "$(code -H 'Host: attacker.example' "$base/")"
expect "a foreign Host with this port" 421 "$(code -H "Host: attacker.example:$port" "$base/")"
expect "no Host" 400 "$(code -H 'Host:' "$base/")"
expect "a foreign Origin on the page" 403 "$(code -H 'Origin: http://attacker.example' "$base/")"
expect "a foreign Origin on the events" 403 \
  "$(code -H 'Origin: http://attacker.example' "$base/events")"
expect "a foreign Origin with the token" 403 \
  "$(code -X POST -H "X-QVX-Stop-Token: $token" -H 'Origin: http://attacker.example' "$base/stop")"
expect "an opaque Origin" 403 "$(code -H 'Origin: null' "$base/")"
expect "Stop without the token" 403 "$(code -X POST "$base/stop")"
expect "Stop with a wrong token" 403 \
  "$(code -X POST -H 'X-QVX-Stop-Token: 00000000000000000000000000000000' "$base/stop")"
expect "Stop with GET" 405 "$(code -H "X-QVX-Stop-Token: $token" "$base/stop")"
expect "PUT on the page" 405 "$(code -X PUT "$base/")"
expect "DELETE on the events" 405 "$(code -X DELETE "$base/events")"
expect "another path" 404 "$(code "$base/logs/acquire-1.bin")"
expect "a path out of the tree" 404 "$(code --path-as-is "$base/../../etc/passwd")"
expect "headers over 8 KB" 431 "$(code -H "X-Filler: $(head -c 9000 /dev/zero | tr '\0' a)" "$base/")"
expect "a body over 1 KB" 413 \
  "$(code -X POST -H "X-QVX-Stop-Token: $token" --data-binary "$(head -c 2000 /dev/zero | tr '\0' b)" "$base/stop")"
expect "Stop with a body" 400 \
  "$(code -X POST -H "X-QVX-Stop-Token: $token" --data-binary 'x' "$base/stop")"
malformed=$(timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; printf 'GARBAGE\r\n\r\n' >&3; head -c 12 <&3")
expect "a malformed request" "HTTP/1.1 400" "$malformed"

# Sixteen event streams fill the places; the 17th stream is turned away, the page still loads.
for i in $(seq 16); do
  curl -s -N --max-time 60 "$base/events?columns=64" -o "stream-$i.txt" &
  streams+=($!)
done
for _ in $(seq 100); do
  [[ $(grep -l '^event: ' stream-*.txt 2>/dev/null | wc -l) -ge 16 ]] && break
  sleep 0.1
done
expect "the 17th stream" 503 "$(code "$base/events")"
expect "the page beside 16 streams" 200 "$(code "$base/")"
for stream in "${streams[@]}"; do kill "$stream" 2>/dev/null; wait "$stream" 2>/dev/null; done
streams=()
kill -0 "$pid" 2>/dev/null && pass "the run goes on after the refusals" || fail "the run ended"

# The stream: run first, then status and blocks; the counters rise.
sleep 0.5  # the server sees the 16 closes on its next reads
curl -s -N --max-time 3 "$base/events?columns=100" -o events.txt
[[ $(grep -m1 '^event: ' events.txt) == "event: run" ]] && pass "run comes first" ||
  fail "the stream does not start with run"
for name in status block; do
  count=$(grep -c "^event: $name\$" events.txt)
  [[ $count -ge 5 ]] && pass "$count $name events in 3 s" || fail "only $count $name events in 3 s"
done
transfers=$(sed -n 's/^data: .*"transfers":\([0-9]*\).*/\1/p' events.txt)
first=$(head -1 <<<"$transfers") last=$(tail -1 <<<"$transfers")
[[ -n $first && $last -gt $first ]] && pass "transfers rise: $first to $last" ||
  fail "transfers do not rise: $first to $last"
columns=$(grep -m1 -A1 '^event: block$' events.txt | tail -1 | grep -o '"min":\[[0-9,]*\]' | head -1 |
  tr -cd ',' | wc -c)
expect "a block's columns" 100 "$((columns + 1))"

# Stop: the run ends as on Ctrl-C, an open page gets the end, and the logs verify.
curl -s -N --max-time 60 "$base/events" -o ending.txt &
streams+=($!)
sleep 0.5
expect "Stop with the token" 202 "$(code -X POST -H "X-QVX-Stop-Token: $token" "$base/stop")"
status=
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.1
done
expect "the program's exit status after Stop" 0 "${status:-still running after 60 s}"
grep -q '^stopping: Stop on the panel' run.txt && pass "it stopped on the panel's Stop" ||
  fail "no stop from the panel in the output"
grep -Eq '^  ended: +stopped by the panel.s Stop after [0-9]+\.[0-9] s, as asked' run.txt &&
  pass "the summary names the panel's Stop" || fail "the summary does not name the panel's Stop"
grep -q 'check: *passed' run.txt && pass "its own check passed" || fail "its own check did not pass"
for _ in $(seq 50); do grep -q '^event: end' ending.txt && break; sleep 0.1; done
grep -A1 '^event: end' ending.txt | grep -q '"exit_status":0' && pass "the page got the end" ||
  fail "no end event with exit status 0"
# shellcheck disable=SC2086
$emulator "$logread" logs/acquire-1.bin.run.json --verify >verify.txt 2>&1
expect "qvx_logread --verify" 0 "$?"

# On every address: the loopback names and the machine's own addresses, nothing foreign.
# shellcheck disable=SC2086
$emulator "$acquire" --serve 0.0.0.0:0 --until-stopped --log-files 0 >wide.txt 2>&1 &
wide=$!
wide_port=
for _ in $(seq 600); do
  wide_port=$(sed -n 's|^panel: http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' wide.txt)
  [[ -n $wide_port ]] && break
  kill -0 "$wide" 2>/dev/null || break
  sleep 0.1
done
if [[ -n $wide_port ]]; then
  wide_base=http://127.0.0.1:$wide_port
  grep -q '^panel: listening on 0.0.0.0, not a loopback address' wide.txt &&
    pass "0.0.0.0: the program says it is not loopback" || fail "0.0.0.0: no warning printed"
  expect "0.0.0.0: Host 127.0.0.1" 200 "$(code -H "Host: 127.0.0.1:$wide_port" "$wide_base/")"
  expect "0.0.0.0: Host localhost" 200 "$(code -H "Host: localhost:$wide_port" "$wide_base/")"
  own=$(hostname -I 2>/dev/null | awk '{print $1}')
  if [[ -n $own ]]; then
    expect "0.0.0.0: Host $own (this machine)" 200 "$(code -H "Host: $own:$wide_port" "$wide_base/")"
  fi
  expect "0.0.0.0: a foreign Host" 421 "$(code -H "Host: attacker.example:$wide_port" "$wide_base/")"
  expect "0.0.0.0: a foreign address" 421 "$(code -H "Host: 192.0.2.200:$wide_port" "$wide_base/")"
  wide_token=$(curl -s --max-time 10 "$wide_base/" |
    sed -n 's|.*<meta name="qvx-stop-token" content="\([0-9a-f]\{32\}\)".*|\1|p')
  code -X POST -H "X-QVX-Stop-Token: $wide_token" "$wide_base/stop" >/dev/null
else
  fail "0.0.0.0: the program did not serve"
fi
for _ in $(seq 300); do kill -0 "$wide" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$wide" 2>/dev/null

if [[ $failures != 0 ]]; then
  echo "--- the program's output"
  cat run.txt
fi
echo "curl checks: $failures failed"
exit $((failures != 0))
