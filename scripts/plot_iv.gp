# Stationary current against bias from the IVOUTPUT lines of a sweep
# (scripts/plot_iv.sh writes "iv.dat", one IVOUTPUT line per bias, for a
# deck with two spins and two leads: iterations, mu_L, mu_R, n_up, n_down,
# J_L, J_R).
#
#   gnuplot -e "out='iv.png'" scripts/plot_iv.gp      # to a PNG file
#   gnuplot -p scripts/plot_iv.gp                     # to a window
# Without a display (gnuplot's terminal "unknown") the plot goes to iv.png.
if (!exists("file")) file = 'iv.dat'
if (!exists("out") && GPVAL_TERM eq "unknown") out = 'iv.png'
if (exists("out")) set terminal pngcairo size 900,400; set output out; print "plot_iv.gp: writing ".out
# y margins: values on a tic (an occupation of 0.5 or 1) stay off the frame,
# and a flat curve gets a band of its own instead of an empty range.
set offsets graph 0.02, graph 0.02, graph 0.05, graph 0.05
yband = 'if (ymax - ymin > 1e-9 * (abs(ymin) + abs(ymax))) { set autoscale y } else { dy = (ymax == 0 ? 1.0 : 0.05 * abs(ymax)); set yrange [ymin - dy : ymax + dy] }'
set multiplot layout 1,2
set xlabel 'V = mu_L - mu_R (mV)'
set ylabel 'J_L (pA)'
stats file u 6 nooutput name 'J'
ymin = J_min; ymax = J_max; eval yband
plot file u ($2-$3):6 w lp pt 7 notitle
set ylabel 'occupation'
stats file u 4 nooutput name 'U'
stats file u 5 nooutput name 'D'
ymin = (U_min < D_min ? U_min : D_min); ymax = (U_max > D_max ? U_max : D_max); eval yband
plot file u ($2-$3):4 w lp t 'up', '' u ($2-$3):5 w lp t 'down'
unset multiplot
