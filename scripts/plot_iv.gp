# Stationary current against bias from the IVOUTPUT lines of a sweep
# (scripts/plot_iv.sh writes "iv.dat", one IVOUTPUT line per bias, for a
# deck with two spins and two leads: iterations, mu_L, mu_R, n_up, n_down,
# J_L, J_R).
#
#   gnuplot -p scripts/plot_iv.gp
#   gnuplot -e "out='iv.png'" scripts/plot_iv.gp
if (!exists("file")) file = 'iv.dat'
if (exists("out")) set terminal pngcairo size 900,400; set output out
set multiplot layout 1,2
set xlabel 'V = mu_L - mu_R (mV)'
set ylabel 'J_L (pA)'
plot file u ($2-$3):6 w lp pt 7 notitle
set ylabel 'occupation'
plot file u ($2-$3):4 w lp t 'up', '' u ($2-$3):5 w lp t 'down'
unset multiplot
