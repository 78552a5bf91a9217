#include "heat_bath/store.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/records.hpp"
#include "io/report.hpp"

namespace tirk {

namespace {

constexpr const char* kFile = "rho_hb.data";
constexpr int64_t kHeaderBytes = 5 * 4 + 3 * 4 + 8;

int64_t nrho2(const State& s) { return static_cast<int64_t>(s.info1.nrho) * s.info1.nrho; }

[[noreturn]] void refuse_tiers(int32_t tsaved, int32_t ntier, int64_t S, int64_t other) {
  auto& rep = report();
  rep.blank();
  rep.w("initialize2: error! incompatible <rho_hb.data> ");
  rep.w(tsaved, ntier, S, other);
  stop_run();
}

// Bytes of "rho_hb.data" holding n ADOs per bosonic index.
int64_t file_bytes_for(const State& s, int64_t n) {
  return kHeaderBytes + 16 * nrho2(s) * n * s.hbmod.nbath_hb;
}

}  // namespace

void allocate_rho_hb(State& s) {
  auto& hb = s.hbmod;
  const int64_t nrho = s.info1.nrho, nunk = s.info3.nunk;
  s.info2.mem_hb = 16.0 * static_cast<double>(nrho * nrho) * static_cast<double>(nunk) *
                   static_cast<double>(hb.nbath_hb) / 1048576.0;
  release(hb.rho_hb);
  request(hb.rho_hb, "rho_hb", nrho, nrho, nunk, hb.nbath_hb);
}

void restore_rho_hb(State& s, const L1& nado_tier) {
  auto& rep = report();
  const auto& i1 = s.info1;
  auto& hb = s.hbmod;
  allocate_rho_hb(s);

  // A regular file only (never a FIFO waited on).
  const std::string why = input_file_problem(kFile);
  if (!why.empty()) {
    rep.blank();
    rep.w("initialize2: error! cannot read <rho_hb.data> (" + why + ")");
    stop_run();
  }
  StreamReader r(kFile);
  if (r.size() < kHeaderBytes) {
    rep.blank();
    rep.w("initialize2: error! incompatible <rho_hb.data> ");
    rep.w("initialize2: bytes in the file, bytes of its header ", r.size(), kHeaderBytes);
    stop_run();
  }
  int32_t h[5], g[3];
  int64_t nsaved = 0;
  r.read(std::span<int32_t>(h, 5), std::span<int32_t>(g, 3), nsaved);
  const int32_t tsaved = h[3];
  if (h[0] != i1.norbs || h[1] != i1.nspin || h[2] != i1.ncor || h[4] != i1.nalf || tsaved < 2) {
    rep.blank();
    rep.w("initialize2: error! wrong input file <rho_hb.data> 1 ");
    rep.w(i1.norbs, i1.nspin, i1.ncor, i1.ntier, i1.nalf);
    rep.w(h[0], h[1], h[2], h[3], h[4]);
    stop_run();
  }
  if (g[0] != hb.nmode_hb || g[1] != hb.ncor_hb || g[2] != hb.nbath_hb) {
    rep.blank();
    rep.w("initialize2: error! wrong input file <rho_hb.data> 2 ");
    rep.w(hb.nmode_hb, hb.ncor_hb, hb.nbath_hb);
    rep.w(g[0], g[1], g[2]);
    stop_run();
  }

  // Matched against ntier: with fewer saved tiers the saved ADOs are the
  // first ones of this run, with more only this run's ADOs are taken.
  const int32_t ntier = i1.ntier;
  const int64_t nunk = s.info3.nunk;
  int64_t S = 0;
  for (int32_t t = 1; t <= std::min(tsaved, ntier); ++t) S += nado_tier(t);
  if (tsaved < ntier && S != nsaved) refuse_tiers(tsaved, ntier, S, nsaved);
  if (tsaved >= ntier && S != nunk) refuse_tiers(tsaved, ntier, S, nunk);

  // The whole file must be there before a value is taken: each bosonic
  // index is read from its own blocks, and a short file would otherwise
  // end the read in the middle of the store.
  const int64_t per_ado = 16 * nrho2(s) * hb.nbath_hb, have = r.size();
  // A count whose bytes no 64-bit length can hold is refused as such.
  const bool fits = nsaved >= 0 && nsaved <= (INT64_MAX - kHeaderBytes) / std::max<int64_t>(per_ado, 1);
  if (!fits || have != file_bytes_for(s, nsaved)) {
    rep.blank();
    rep.w("initialize2: error! incompatible <rho_hb.data> ");
    if (fits)
      rep.w("initialize2: bytes in the file, bytes of the layout ", have, file_bytes_for(s, nsaved));
    else
      rep.w("initialize2: number of ADOs in the file, bytes in the file ", nsaved, have);
    stop_run();
  }

  const int64_t n2 = nrho2(s), nread = std::min(nsaved, nunk);
  for (int32_t b = 1; b <= hb.nbath_hb; ++b) {
    r.seek(kHeaderBytes + 16 * n2 * (static_cast<int64_t>(b - 1) * nsaved));
    for (int64_t k = 1; k <= nread; ++k) {
      cplx* a = hb.rho_hb.ptr(1, 1, k, b);
      r.read(std::span<cplx>(a, static_cast<size_t>(n2)));
      if (first_nonfinite(std::span<const cplx>(a, static_cast<size_t>(n2))) >= 0) {
        rep.blank();
        rep.w("initialize2: error! value not finite in <rho_hb.data>, bosonic index, ADO ", b, k);
        stop_run();
      }
    }
    // ADOs of added tiers stay zero (the store was allocated zeroed).
  }
  r.close();
  rep.blank();
  rep.w("initialize2: <rho_hb.data>   read successfully ");
  rep.flush();
}

}  // namespace tirk
