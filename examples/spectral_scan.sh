#!/usr/bin/env bash
# Spectral function of an Anderson impurity over a frequency grid: one run
# of tirk per frequency (the frequency mode solves at one frequency), each
# in its own folder, from the deck examples/anderson_spectral.in with its
# @FREQ@ replaced by the frequency (meV).
#
#   bash examples/spectral_scan.sh [emin emax npoints]     (default -4 4 81)
#
# Writes spectral.dat: E, A = A1 + A2, A1 (occupied part), A2 (empty part),
# one line per frequency, from the "CORRFUNC_ AW" lines of the runs.
# Plot, for instance with gnuplot:
#   plot 'spectral.dat' u 1:2 w l t 'A', '' u 1:3 w l t 'A1', '' u 1:4 w l t 'A2'
# The integral of A over E is 1, that of A1 the occupation of the spin.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tirk="${TIRK:-$here/../build/tirk}"
emin="${1:--4}"
emax="${2:-4}"
np="${3:-81}"
[ -x "$tirk" ] || { echo "spectral_scan.sh: no tirk binary at $tirk (set TIRK)" >&2; exit 1; }
[ "$np" -ge 2 ] || { echo "spectral_scan.sh: need at least 2 points" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/spectral.XXXXXX")"
: > spectral.dat
for ((k = 0; k < np; k++)); do
  e="$(awk -v a="$emin" -v b="$emax" -v n="$np" -v k="$k" 'BEGIN { printf "%.6f", a + (b - a) * k / (n - 1) }')"
  dir="$work/p$k"
  mkdir "$dir"
  sed "s/@FREQ@/$e/" "$here/anderson_spectral.in" > "$dir/input.in"
  (cd "$dir" && "$tirk" < input.in > output.log)
  awk '/CORRFUNC_ AW/ { print $3, $4, $5, $6 }' "$dir/output.log" >> spectral.dat
done
echo "spectral.dat written ($np frequencies); runs kept in $work"
