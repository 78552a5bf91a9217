// The fixed exponential fits of the lead correlation function (Prony
// tables).  Table K serves one ratio rpsf = W/kT of band width to
// temperature (band centred at zero); tpsf = 5/rpsf is the table's
// temperature in units of W/5, and the exponents are in units of W/5.
//
// Row 1 of every table is the band's own term; rows 2..n carry purely
// imaginary amplitudes (coefr = 0) and real exponents (gamai = 0).
#pragma once

#include <cstdint>

namespace tirk {

inline constexpr int32_t npsf_tables = 43;

struct PsfTable {
  int32_t n;     // number of rows (becomes nmats)
  double rpsf;   // W/kT, the factor applied to kT to get the band width
  double tpsf;   // kT in units of W/5
  const double* coefr;  // n values each
  const double* coefi;
  const double* gamar;
  const double* gamai;
};

// Table K = 1..npsf_tables; any other K stops the run.
const PsfTable& psf_table(int32_t k);

}  // namespace tirk
