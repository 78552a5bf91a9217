#!/usr/bin/env bash
# Spectral function of an Anderson impurity over a frequency grid: one run
# of tirk per frequency (the frequency mode solves at one frequency), each
# in its own folder, from a deck of the frequency mode (default
# examples/anderson_spectral.in) with its @FREQ@ replaced by the frequency
# (meV).
#
#   bash examples/spectral_scan.sh [emin emax npoints [deck]]     (default -3 3 41)
#
# Writes spectral.dat in the current folder: E, A = A1 + A2, A1 (occupied
# part), A2 (empty part), one line per frequency, from the "CORRFUNC_ AW"
# lines of the runs (E in meV, A in 1/meV).  The runs work in a temporary
# folder that is removed when the script ends, however it ends; a run that
# fails stops the scan and its report is shown.
# Plot: gnuplot -e "out='spectral.png'" scripts/plot_spectral.gp, or by hand
#   plot 'spectral.dat' u 1:2 w l t 'A', '' u 1:3 w l t 'A1', '' u 1:4 w l t 'A2'
# The integral of A over E is 1, that of A1 the occupation of the spin.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tirk="${TIRK:-$here/../build/tirk}"
emin="${1:--3}"
emax="${2:-3}"
np="${3:-41}"
deck="${4:-$here/anderson_spectral.in}"
[ -x "$tirk" ] || { echo "spectral_scan.sh: no tirk binary at $tirk (set TIRK)" >&2; exit 1; }
[ "$np" -ge 2 ] || { echo "spectral_scan.sh: need at least 2 points" >&2; exit 1; }
[ -f "$deck" ] || { echo "spectral_scan.sh: no deck $deck" >&2; exit 1; }
grep -q '@FREQ@' "$deck" || { echo "spectral_scan.sh: the deck $deck has no @FREQ@ (freq_dos = @FREQ@ in group dos)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/spectral.XXXXXX")"
trap 'rm -rf "$work"' EXIT
out="$work/spectral.dat"
: > "$out"
for ((k = 0; k < np; k++)); do
  e="$(awk -v a="$emin" -v b="$emax" -v n="$np" -v k="$k" 'BEGIN { printf "%.6f", a + (b - a) * k / (n - 1) }')"
  dir="$work/run"
  rm -rf "$dir"
  mkdir "$dir"
  sed "s/@FREQ@/$e/" "$deck" > "$dir/input.in"
  if ! (cd "$dir" && "$tirk" < input.in > output.log 2>&1) ||
     ! grep -q 'CORRFUNC_ AW' "$dir/output.log"; then
    echo "spectral_scan.sh: the run at E = $e failed; its report ends:" >&2
    tail -5 "$dir/output.log" >&2
    exit 1
  fi
  awk '/CORRFUNC_ AW/ { print $3, $4, $5, $6 }' "$dir/output.log" >> "$out"
done
mv "$out" spectral.dat
echo "spectral.dat written ($np frequencies)"
