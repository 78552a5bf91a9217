#!/usr/bin/env bash
# Stationary I-V curve: runs a deck with two spins and two leads (default
# examples/single_level_bias.in) once per bias V, the leads shifted to
# +V/2 and -V/2, and collects the IVOUTPUT line of each run into "iv.dat"
# in the current folder (the word IVOUTPUT dropped: iterations, mu_L, mu_R,
# n_up, n_down, J_L, J_R).  The runs work in a temporary folder that is
# removed when the script ends.  A point whose solve ended above crit
# (status 2) is left out with a line saying so: its IVOUTPUT line holds the
# currents of an unconverged iterate, or zero when no iterate beat the start.
#
#   bash scripts/plot_iv.sh [vmin vmax npoints [deck]]     (default 0 4 9)
#   gnuplot -e "out='iv.png'" scripts/plot_iv.gp
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tirk="${TIRK:-$here/build/tirk}"
vmin="${1:-0}"
vmax="${2:-4}"
np="${3:-9}"
deck="${4:-$here/examples/single_level_bias.in}"
[ -x "$tirk" ] || { echo "plot_iv.sh: no tirk binary at $tirk (set TIRK)" >&2; exit 1; }
[ "$np" -ge 2 ] || { echo "plot_iv.sh: need at least 2 points" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/iv.XXXXXX")"
trap 'rm -rf "$work"' EXIT
: > "$work/iv.dat"
skipped=0
for ((k = 0; k < np; k++)); do
  v="$(awk -v a="$vmin" -v b="$vmax" -v n="$np" -v k="$k" 'BEGIN { printf "%.6f", a + (b - a) * k / (n - 1) }')"
  h="$(awk -v v="$v" 'BEGIN { printf "%.6f", v / 2 }')"
  rm -rf "$work/run" && mkdir "$work/run"
  # line 10 of the head: the shifts of lead 1 up/down and lead 2 up/down
  awk -v h="$h" 'NR == 10 { print h, h, -h, -h, "! energy shifts (meV)"; next } { print }' "$deck" > "$work/run/input.in"
  rc=0
  (cd "$work/run" && "$tirk" < input.in > output.log 2>&1) || rc=$?
  if [ "$rc" -eq 2 ]; then
    echo "plot_iv.sh: the solve at V = $v ended above crit (status 2): left out of iv.dat" >&2
    skipped=$((skipped + 1))
    continue
  fi
  if [ "$rc" -ne 0 ]; then
    echo "plot_iv.sh: the run at V = $v failed (status $rc); its report ends:" >&2
    tail -5 "$work/run/output.log" >&2
    exit 1
  fi
  awk '/ IVOUTPUT / { $1 = ""; print }' "$work/run/output.log" >> "$work/iv.dat"
done
mv "$work/iv.dat" iv.dat
echo "iv.dat written ($((np - skipped)) of $np biases)"
