#!/usr/bin/env python3
"""Spectral function from the time mode of group dos ("dos.data").

The time mode writes per row  t, Re R, Im R, Re R1, Im R1, Re T2, -Im T2
(with ljw_dos = T; without it only t, Re R1, Im R1), where for the orbital
and spin of the job
    R1(t) = <a^+(t) a(0)>,   T2(t) = <a(t) a^+(0)>,   R = R1 + conj(T2),
so R(t) = <{a^+(t), a(0)}> = conj(i G^r(t)) for t > 0.  The spectral function
and its occupied (A1) and empty (A2) parts are the one-sided transforms
    A(E) = 1/(pi hbar) Re int_0^inf dt exp(-i E t / hbar) R(t),
likewise A1 from R1 and A2 from conj(T2), with hbar = 0.658211928 meV ps
(E in meV, t in ps, A in 1/meV).  The integral of A over E is R(0) = 1, that
of A1 the occupation R1(0).  A run that stops before R(t) has decayed rings:
--eta adds a damping exp(-eta t / hbar), a Lorentzian broadening of
half-width eta (meV).

  python3 scripts/plot_dos_fourier.py [dos.data] [--emin -3 --emax 3 --n 301
                                       --eta 0] [--out dos_w.dat] [--plot]

Writes E, A, A1, A2 to the output file (E, A1 only without ljw_dos); with
--plot and matplotlib at hand it also draws them, into a PNG beside the
output file (dos_w.png) and, where there is a display, a window.  Plain
Python, no numpy.
"""
import argparse
import cmath
import math
import sys

HBAR = 0.658211928


def read_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            v = line.split()
            if v:
                rows.append([float(x.replace("D", "E")) for x in v])
    if len(rows) < 2:
        sys.exit(f"{path}: fewer than two rows")
    # The transform integrates from t = 0, where R(0) = 1 carries the sum
    # rule: a series that starts later (the rows of a continued run alone)
    # or whose times do not increase (two runs one after the other) would
    # give a spectral function of the wrong weight without a word.
    if abs(rows[0][0]) > 5e-7:
        sys.exit(f"{path}: the series starts at t = {rows[0][0]} ps, not at t = 0 "
                 "(the rows before it are missing); no transform is made")
    for k in range(1, len(rows)):
        if not rows[k][0] > rows[k - 1][0]:
            sys.exit(f"{path}: the time of row {k + 1} ({rows[k][0]} ps) does not follow that of the row "
                     f"before it ({rows[k - 1][0]} ps); no transform is made")
    return rows


def weights(ts):
    """Trapezoid weights of the time grid: half a step at either end."""
    n = len(ts)
    w = [0.0] * n
    for k in range(n - 1):
        h = 0.5 * (ts[k + 1] - ts[k])
        w[k] += h
        w[k + 1] += h
    return w


def transform(ts, ws, zs, e, eta):
    """1/(pi hbar) Re int_0^T dt exp(-(i E + eta) t / hbar) z(t)."""
    acc = 0.0
    for t, w, z in zip(ts, ws, zs):
        acc += (w * cmath.exp(complex(-eta, -e) * t / HBAR) * z).real
    return acc / (math.pi * HBAR)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("dos", nargs="?", default="dos.data")
    p.add_argument("--emin", type=float, default=-3.0)
    p.add_argument("--emax", type=float, default=3.0)
    p.add_argument("--n", type=int, default=301)
    p.add_argument("--eta", type=float, default=0.0)
    p.add_argument("--out", default="dos_w.dat")
    p.add_argument("--plot", action="store_true")
    a = p.parse_args()

    rows = read_rows(a.dos)
    ts = [r[0] for r in rows]
    if len(rows[0]) >= 7:
        series = [[complex(r[1], r[2]) for r in rows],   # R
                  [complex(r[3], r[4]) for r in rows],   # R1
                  [complex(r[5], r[6]) for r in rows]]   # conj(T2)
        names = ["A", "A1", "A2"]
    else:
        series = [[complex(r[1], r[2]) for r in rows]]
        names = ["A1"]
    es = [a.emin + (a.emax - a.emin) * k / max(a.n - 1, 1) for k in range(a.n)]
    ws = weights(ts)
    table = [[e] + [transform(ts, ws, z, e, a.eta) for z in series] for e in es]
    with open(a.out, "w") as f:
        f.write("# E (meV)  " + "  ".join(names) + "  (1/meV)\n")
        for r in table:
            f.write("  ".join(f"{x: .6e}" for x in r) + "\n")
    de = es[1] - es[0] if len(es) > 1 else 0.0
    print(f"{a.out}: {len(es)} energies; integral over the window: "
          + ", ".join(f"{n} {sum(r[i + 1] for r in table) * de:.4f}" for i, n in enumerate(names)))
    if a.plot:
        try:
            import matplotlib.pyplot as plt
        except ImportError:
            print(f"no matplotlib: plot with gnuplot, e.g.  gnuplot -e \"file='{a.out}'; out='dos_w.png'\" scripts/plot_spectral.gp")
            return
        for i, n in enumerate(names):
            plt.plot(es, [r[i + 1] for r in table], label=n)
        plt.xlabel("E (meV)")
        plt.ylabel("A (1/meV)")
        plt.legend()
        png = (a.out.rsplit(".", 1)[0] if "." in a.out else a.out) + ".png"
        plt.savefig(png)
        print(f"{png} written")
        plt.show()


if __name__ == "__main__":
    main()
