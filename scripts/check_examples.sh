#!/usr/bin/env bash
# Runs every deck of examples/ in a temporary folder of its own, one thread,
# and fails when a run exits with a non-zero status or its report holds a
# NaN, an Infinity or a warning line.  Not part of CI (the whole set takes
# about 5 to 10 s on a machine with 2 free cores); run it after a change that
# may move the examples:
#
#   bash scripts/check_examples.sh            # tirk from build/tirk
#   TIRK=/path/to/tirk bash scripts/check_examples.sh
#
# The spectral deck runs at one frequency (@FREQ@ = -1), and the scan
# script once on three frequencies (it must leave only "spectral.dat").
# Prints one line per example: status, wall seconds, PASS or FAIL and why.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tirk="${TIRK:-$here/build/tirk}"
[ -x "$tirk" ] || { echo "check_examples.sh: no tirk binary at $tirk (set TIRK)" >&2; exit 1; }
tirk="$(cd "$(dirname "$tirk")" && pwd)/$(basename "$tirk")"
work="$(mktemp -d "${TMPDIR:-/tmp}/check_examples.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export OMP_NUM_THREADS=1

failed=0
# The report's faults: NaN or Infinity in any spelling, or a warning line
# (but the informational one of a deck without spin operators).
informational='lspin3d=F used, spin-operators are absent'
faults() {
  grep -n -i -E '(^|[^a-z])(nan|inf|infinity)([^a-z]|$)|warning' "$1" | grep -v -F "$informational" | head -3
}

check_run() {  # name, folder, status, seconds
  local name="$1" dir="$2" rc="$3" secs="$4" why=""
  [ "$rc" -eq 0 ] || why="status $rc"
  local bad
  bad="$(faults "$dir/output.log")"
  [ -z "$bad" ] || why="${why:+$why; }$(echo "$bad" | head -1 | cut -c1-100)"
  if [ -z "$why" ]; then
    printf '%-32s status %d  %6.1f s  PASS\n' "$name" "$rc" "$secs"
  else
    printf '%-32s status %d  %6.1f s  FAIL: %s\n' "$name" "$rc" "$secs" "$why"
    failed=1
  fi
}

for deck in "$here"/examples/*.in; do
  name="$(basename "$deck")"
  dir="$work/${name%.in}"
  mkdir "$dir"
  sed 's/@FREQ@/-1.0/' "$deck" > "$dir/input.in"
  t0=$(date +%s.%N)
  (cd "$dir" && "$tirk" < input.in > output.log 2>&1)
  rc=$?
  t1=$(date +%s.%N)
  check_run "$name" "$dir" "$rc" "$(echo "$t1 - $t0" | bc)"
done

# The scan script: three frequencies, a clean folder afterwards.
dir="$work/scan"
mkdir "$dir"
t0=$(date +%s.%N)
(cd "$dir" && TIRK="$tirk" bash "$here/examples/spectral_scan.sh" -2 2 3 > output.log 2>&1)
rc=$?
t1=$(date +%s.%N)
left="$(cd "$dir" && ls | grep -v -x -e output.log -e spectral.dat)"
rows="$(wc -l < "$dir/spectral.dat" 2>/dev/null || echo 0)"
if [ -n "$left" ] || [ "$rows" -ne 3 ]; then
  echo "output.log: left behind: ${left:-nothing}; rows of spectral.dat: $rows" >> "$dir/output.log"
  [ "$rc" -ne 0 ] || rc=9
fi
check_run "spectral_scan.sh (3 points)" "$dir" "$rc" "$(echo "$t1 - $t0" | bc)"

[ "$failed" -eq 0 ] && echo "all examples clean" || echo "some examples FAILED"
exit "$failed"
