# Spectral function from the frequency scan (examples/spectral_scan.sh writes
# "spectral.dat": E, A, A1, A2) or from the Fourier transform of the time
# mode (scripts/plot_dos_fourier.py writes "dos_w.dat" in the same columns).
#
#   gnuplot -e "out='spectral.png'" scripts/plot_spectral.gp             # to a PNG file
#   gnuplot -e "file='dos_w.dat'; out='a.png'" scripts/plot_spectral.gp
#   gnuplot -p scripts/plot_spectral.gp                                  # to a window
# Without a display (gnuplot's terminal "unknown") the plot goes to
# spectral.png.
if (!exists("file")) file = 'spectral.dat'
if (!exists("out") && GPVAL_TERM eq "unknown") out = 'spectral.png'
if (exists("out")) set terminal pngcairo size 800,500; set output out; print "plot_spectral.gp: writing ".out
# y margins: the peaks stay off the frame, and a flat curve gets a band of
# its own instead of an empty range.
set offsets 0, 0, graph 0.05, graph 0.05
ymin = 1e300; ymax = -1e300
do for [c = 2:4] {
  stats file u c nooutput name 'C'
  ymin = (C_min < ymin ? C_min : ymin); ymax = (C_max > ymax ? C_max : ymax)
}
if (ymax - ymin <= 1e-9 * (abs(ymin) + abs(ymax))) { dy = (ymax == 0 ? 1.0 : 0.05 * abs(ymax)); set yrange [ymin - dy : ymax + dy] }
set xlabel 'E (meV)'
set ylabel 'A (1/meV)'
set key top left
plot file u 1:2 w lp pt 7 ps 0.5 t 'A', '' u 1:3 w l t 'A1 (occupied)', '' u 1:4 w l t 'A2 (empty)'
