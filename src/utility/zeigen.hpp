// Eigenvalues (and on request eigenvectors) of a general complex matrix,
// given as its real and imaginary parts: balancing, unitary reduction to
// upper Hessenberg form, and the shifted complex QR iteration, in the
// classic EISPACK formulation with hypotenuses through pythag.
//
// Matrices are real, column-major with leading dimension nm, order n <= nm.
// Nothing prints or stops; cg reports through ierr: 0 on success, 10*n for
// n > nm, or the index of the eigenvalue whose iteration did not converge
// within 30*n QR steps (the eigenvalues after it are valid).
#pragma once

#include <cstdint>

#include "base/array.hpp"

namespace tirk {

// Eigenvalues into (wr, wi); when matz != 0 also eigenvectors (one per
// column, not normalised) into (zr, zi).  ar and ai are overwritten.
void cg(int32_t nm, int32_t n, double* ar, double* ai, double* wr, double* wi, int32_t matz,
        double* zr, double* zi, int32_t& ierr);

// Balances the matrix by exchanges (isolating eigenvalues into rows and
// columns outside low..igh) and by power-of-16 scalings; scale records both.
void cbal(int32_t nm, int32_t n, double* ar, double* ai, int32_t& low, int32_t& igh,
          double* scale);

// Unitary (Householder) reduction of rows and columns low..igh to upper
// Hessenberg form; the reflectors are left in ortr, orti and below the
// subdiagonal.
void corth(int32_t nm, int32_t n, int32_t low, int32_t igh, double* ar, double* ai, double* ortr,
           double* orti);

// Eigenvalues of the Hessenberg matrix (hr, hi), which is destroyed.
void comqr(int32_t nm, int32_t n, int32_t low, int32_t igh, double* hr, double* hi, double* wr,
           double* wi, int32_t& ierr);

// Eigenvalues and eigenvectors of the matrix reduced by corth.
void comqr2(int32_t nm, int32_t n, int32_t low, int32_t igh, double* ortr, double* orti,
            double* hr, double* hi, double* wr, double* wi, double* zr, double* zi,
            int32_t& ierr);

// Undoes the balancing on the first m columns of (zr, zi).
void cbabk2(int32_t nm, int32_t n, int32_t low, int32_t igh, const double* scale, int32_t m,
            double* zr, double* zi);

// (cr, ci) := (ar + i ai)/(br + i bi), scaled against overflow.
void cdiv(double ar, double ai, double br, double bi, double& cr, double& ci);
// (yr, yi) := principal square root of xr + i xi.
void csroot(double xr, double xi, double& yr, double& yi);
// sqrt(a^2 + b^2) without overflow or destructive underflow.
double pythag(double a, double b);

// Eigenvalues of the complex n x n matrix a (leading dimension n) into w,
// through cg; the status of cg is not examined.
void eigenvalue_cg(int32_t n, const cplx* a, cplx* w);

}  // namespace tirk
