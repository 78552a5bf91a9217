# Currents and occupations of a time evolution, from the files curr.data
# and popu.data of the run's folder.  The columns depend on the numbers of
# spins and leads (docs/OUTPUT.md); give them on the command line:
#
#   gnuplot -p -e "nspin=2; nalf=2" scripts/plot_timeseries.gp
#   gnuplot -e "nspin=1; nalf=2; out='td.png'" scripts/plot_timeseries.gp
#
# Top: the current into the impurity from each lead (pA with funits = 1).
# Bottom: the occupation of each spin and the total.  Rows of the RK4
# propagator and of the Chebyshev propagator with one spin or one lead.
if (!exists("nspin")) nspin = 2
if (!exists("nalf")) nalf = 2
if (exists("out")) set terminal pngcairo size 900,700; set output out
# curr.data: the time, the shifts, then the currents
first = 1 + (nspin == 2 && nalf >= 3 ? 2*nalf : nalf) + 1
set multiplot layout 2,1
set xlabel 't (ps)'
set ylabel 'current (pA)'
set key outside right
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
if (nspin == 1) {
  plot 'popu.data' u 1:(column(p)) w l t 'N'
} else {
  plot 'popu.data' u 1:(column(p)) w l t 'N up', '' u 1:(column(p+1)) w l t 'N down', \
       '' u 1:(column(p+2)) w l t 'N'
}
unset multiplot
