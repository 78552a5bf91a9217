# Currents and occupations of a time evolution, from the files curr.data
# and popu.data of the run's folder.  The columns depend on the numbers of
# spins and leads (docs/OUTPUT.md); give them on the command line:
#
#   gnuplot -e "nspin=2; nalf=2; out='td.png'" scripts/plot_timeseries.gp   # to a PNG file
#   gnuplot -p -e "nspin=2; nalf=2" scripts/plot_timeseries.gp              # to a window
# Without a display (gnuplot's terminal "unknown") the plot goes to td.png.
#
# Top: the current into the impurity from each lead (pA with funits = 1).
# Bottom: the occupation of each spin and the total.  Rows of the RK4
# propagator and of the Chebyshev propagator with one spin or one lead.
if (!exists("nspin")) nspin = 2
if (!exists("nalf")) nalf = 2
if (!exists("out") && GPVAL_TERM eq "unknown") out = 'td.png'
if (exists("out")) set terminal pngcairo size 900,700; set output out; print "plot_timeseries.gp: writing ".out
# y margins: values on a tic (an occupation of 0.5 or 1) stay off the frame,
# and flat curves get a band of their own instead of an empty range.
set offsets 0, 0, graph 0.05, graph 0.05
yband = 'if (ymax - ymin > 1e-9 * (abs(ymin) + abs(ymax))) { set autoscale y } else { dy = (ymax == 0 ? 1.0 : 0.05 * abs(ymax)); set yrange [ymin - dy : ymax + dy] }'
# ymin, ymax over the columns c1..c2 of yfile (with pairs = 1: over the
# sums of the column pairs c, c + 1 for c = c1, c1 + 2, ..., c2 - 1)
pairs = 0
yspan = 'ymin = 1e300; ymax = -1e300; do for [c = c1:c2:(pairs ? 2 : 1)] { stats yfile u (pairs ? column(c) + column(c+1) : column(c)) nooutput name "C"; ymin = (C_min < ymin ? C_min : ymin); ymax = (C_max > ymax ? C_max : ymax) }'
# Both panels on one time axis: the same x range (the times of curr.data,
# which popu.data shares) and the same margins, so that a time on the
# lower panel sits under the same time on the upper one whatever the widths
# of their tic labels and keys.
stats 'curr.data' u 1 nooutput name "T"
if (T_max > T_min) { set xrange [T_min : T_max] } else { set xrange [T_min - 0.5 : T_min + 0.5] }
set lmargin 13
set rmargin 22
# curr.data: the time, the shifts, then the currents
first = 1 + (nspin == 2 && nalf >= 3 ? 2*nalf : nalf) + 1
set multiplot layout 2,1
set xlabel 't (ps)'
set ylabel 'current (pA)'
set key outside right
# the y span of the curves drawn below
yfile = 'curr.data'
if (nspin == 2 && nalf == 1) { c1 = first + 2; c2 = c1 } else {
  if (nspin == 2 && nalf >= 3) { c1 = first; c2 = first + 2*nalf - 1; pairs = 1 } else {
    c1 = first; c2 = first + (nalf == 2 ? 2 : nalf - 1) } }
eval yspan; eval yband
pairs = 0
if (nspin == 2 && nalf == 1) {
  plot 'curr.data' u 1:(column(first+2)) w l t 'lead 1'
} else {
  if (nspin == 2 && nalf >= 3) {
    plot for [l=1:nalf] 'curr.data' u 1:(column(first+2*l-2)+column(first+2*l-1)) w l t sprintf('lead %d', l)
  } else {
    if (nalf == 2) {
      plot for [l=1:2] 'curr.data' u 1:(column(first+l-1)) w l t sprintf('lead %d', l), \
           '' u 1:(column(first+2)) w l dt 2 t 'sum = dN/dt'
    } else {
      plot for [l=1:nalf] 'curr.data' u 1:(column(first+l-1)) w l t sprintf('lead %d', l)
    }
  }
}
# popu.data: the time, the shifts, then the occupations
p = 1 + (nspin == 2 && nalf >= 3 ? 2*nalf : nalf) + 1
set ylabel 'occupation'
yfile = 'popu.data'; c1 = p; c2 = (nspin == 1 ? p : p + 2)
eval yspan; eval yband
if (nspin == 1) {
  plot 'popu.data' u 1:(column(p)) w l t 'N'
} else {
  plot 'popu.data' u 1:(column(p)) w l t 'N up', '' u 1:(column(p+1)) w l t 'N down', \
       '' u 1:(column(p+2)) w l t 'N'
}
unset multiplot
