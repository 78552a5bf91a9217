# Spectral function from the frequency scan (examples/spectral_scan.sh writes
# "spectral.dat": E, A, A1, A2) or from the Fourier transform of the time
# mode (scripts/plot_dos_fourier.py writes "dos_w.dat" in the same columns).
#
#   gnuplot -p scripts/plot_spectral.gp
#   gnuplot -e "file='dos_w.dat'; out='a.png'" scripts/plot_spectral.gp
if (!exists("file")) file = 'spectral.dat'
if (exists("out")) set terminal pngcairo size 800,500; set output out
set xlabel 'E (meV)'
set ylabel 'A (1/meV)'
set key top left
plot file u 1:2 w lp pt 7 ps 0.5 t 'A', '' u 1:3 w l t 'A1 (occupied)', '' u 1:4 w l t 'A2 (empty)'
