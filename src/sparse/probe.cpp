/*
 * Finds the nonzero positions of the ADOs by a numerical trial. ADO 1 takes the large elements of
 * the reference matrix. Each ADO above it is formed as a randomly weighted sum of operator
 * products with its lower-tier partners, multiplied from the left by ADO 1 or a given dense
 * matrix, and reduced to a coordinate list with the threshold. Tiers run upwards because a probe
 * reads the elements found one tier below. Values are kept only while probing; the coordinates are
 * what goes into the pattern arrays.
 */
#include "sparse/probe.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/alloc.hpp"
#include "base/blas_lapack.hpp"
#include "base/clocks.hpp"
#include "hierarchy/coefwalk.hpp"
#include "hierarchy/search.hpp"
#include "io/report.hpp"
#include "module/random.hpp"
#include "sparse/store.hpp"
#include "utility/amsmm.hpp"
#include "utility/coo.hpp"
#include "utility/sparse_blas.hpp"

namespace tirk {

namespace {

// The elements found so far, in store order, in blocks of whole ADOs.
class Blocks {
 public:
  explicit Blocks(int64_t capacity) : cap_(capacity) {}

  // Appends n elements; they start at global position `start` (1-based).
  void append(int64_t start, int32_t n, const int32_t* r, const int32_t* c, const cplx* v) {
    if (n == 0) return;
    // A new block opens when the ADO would not fit in the current one, so an ADO stays contiguous
    // and view can hand out plain pointers. With a capacity of 1000 and 995 elements held, an ADO
    // of 10 starts a new block.
    if (blocks_.empty() || blocks_.back().row.size() + static_cast<size_t>(n) > static_cast<size_t>(cap_)) {
      blocks_.emplace_back();
      Block& b = blocks_.back();
      b.start = start;
      b.row.reserve(static_cast<size_t>(cap_));
      b.col.reserve(static_cast<size_t>(cap_));
      b.val.reserve(static_cast<size_t>(cap_));
    }
    Block& b = blocks_.back();
    b.row.insert(b.row.end(), r, r + n);
    b.col.insert(b.col.end(), c, c + n);
    b.val.insert(b.val.end(), v, v + n);
  }

  // The n elements from global position `start` (one ADO: never split).
  CooCView view(int64_t start, int32_t n) const {
    if (n == 0) return {};
    // Finds the first block that starts after the position and steps one back. With blocks
    // starting at 1 and 901, position 950 lies in the second at offset 49. The position must have
    // been appended already, or there may be no block to step back to.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), start,
                               [](int64_t x, const Block& b) { return x < b.start; });
    const Block& b = *(it - 1);
    const size_t off = static_cast<size_t>(start - b.start);
    return {b.val.data() + off, b.row.data() + off, b.col.data() + off, n};
  }

  // Moves every coordinate into irow/icol (allocated, lunk elements),
  // releasing each block once copied.
  void move_to(I1& irow, I1& icol) {
    for (Block& b : blocks_) {
      std::copy(b.row.begin(), b.row.end(), irow.ptr(b.start));
      std::copy(b.col.begin(), b.col.end(), icol.ptr(b.start));
      // The values go too: they served only as factors for the next tier.
      b = Block{};
    }
    blocks_.clear();
  }

 private:
  struct Block {
    int64_t start = 1;
    std::vector<int32_t> row, col;
    std::vector<cplx> val;
  };
  int64_t cap_;
  std::vector<Block> blocks_;
};

// The lower-tier partner of each drawer, as the coupling table holds it.
struct Lower {
  int32_t k;
  int32_t d;
  int64_t partner;
  bool conj;
  bool same;  // the table holds the same-tier partner of a multi-exponent term
};
// Gathers lower-tier and same-tier entries in one list; the flag tells probe_pattern which
// partners it must look up itself.
struct LowerVisitor : CoefVisitor {
  std::vector<Lower>* list;
  void lower(int k, int32_t d, const CoefEntry& e) { list->push_back({k, d, e.partner, e.conj, false}); }
  void same(int k, int32_t d, const CoefEntry& e) { list->push_back({k, d, e.partner, e.conj, true}); }
};

// Two complex weights, both of modulus above 1e-6.
void draw_weights(cplx& z1, cplx& z2) {
  for (;;) {
    const double r1 = random_normal(), r2 = random_normal(), r3 = random_normal(), r4 = random_normal();
    z1 = cplx(r1, r2);
    z2 = cplx(r3, r4);
    // A weight near zero could push a product below the threshold and lose its positions from the
    // pattern.
    if (std::abs(z1) > 1e-6 && std::abs(z2) > 1e-6) return;
  }
}

}  // namespace

// Scans the reference column by column, which fixes the store order of ADO 1. The values are
// returned rather than stored, as rho_spa is released here and the probe takes them as its seed.
std::vector<cplx> lay_out_ado1(State& s, const Reference& ref, const std::string& who) {
  auto& rep = report();
  Sparsemod& sp = s.sparsemod;
  const int32_t n = s.info1.nrho;
  allocate_pattern_index(sp, s.info3.nunk);
  std::vector<cplx> e1;
  std::vector<int32_t> r1, c1;
  for (int32_t c = 1; c <= n; ++c)
    for (int32_t r = 1; r <= n; ++r)
      if (std::abs(ref.e(r, c)) > ref.thr) {
        r1.push_back(r);
        c1.push_back(c);
        e1.push_back(ref.e(r, c));
      }
  const int32_t nnz1 = static_cast<int32_t>(e1.size());
  sp.nnz_spa(1) = nnz1;
  sp.ind_spa(1) = 1;
  sp.lunk_spa = nnz1;
  sp.irow_spa.deallocate();
  sp.icol_spa.deallocate();
  sp.rho_spa.deallocate();
  sp.irow_spa.allocate(nnz1);
  sp.icol_spa.allocate(nnz1);
  std::copy(r1.begin(), r1.end(), sp.irow_spa.data());
  std::copy(c1.begin(), c1.end(), sp.icol_spa.data());
  rep.w(who + ": nnz(rhosys) = ", nnz1);
  rep.w(who + ": (irow, icol) of nonzero elements of rhosys ");
  for (int32_t k = 1; k <= nnz1; ++k) rep.w(k, r1[static_cast<size_t>(k - 1)], c1[static_cast<size_t>(k - 1)]);
  return e1;
}

void probe_tiers(State& s, const Reference& ref, const cplx* e1, bool tier_lines) {
  probe_pattern(s, ref, ado_store_arrays(s.sparsemod), e1, nullptr, tier_lines);
}

// On entry the arrays must describe ADO 1: nnz(1), ind(1), its coordinates, and lunk equal to its
// count, since later counts are added to it. The seed holds one value per element of ADO 1, in the
// same order.
void probe_pattern(State& s, const Reference& ref, const PatternArrays& pat, const cplx* seed, const Z2* left,
                   bool tier_lines) {
  auto& rep = report();
  const Matmod& m = s.matmod;
  const int32_t n = s.info1.nrho, norbs = s.info1.norbs, nspin = s.info1.nspin;
  const int32_t ntot = s.adiabatic1.ntot;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  const double thr = ref.thr;
  I1& nnzp = *pat.nnz;
  L1& indp = *pat.ind;
  int64_t& lunk = *pat.lunk;

  // The capacity is at least n * n, so even a full ADO fits in one block.
  Blocks blocks(std::max<int64_t>(n2, int64_t{1} << 20));
  const int32_t nnz1 = nnzp(1);
  blocks.append(1, nnz1, pat.irow->data(), pat.icol->data(), seed);
  // E1 (ADO 1 with the seed values) as its own list, the left factor of
  // every probe unless a dense one is given.
  std::vector<int32_t> r1(pat.irow->data(), pat.irow->data() + nnz1), c1(pat.icol->data(), pat.icol->data() + nnz1);
  std::vector<cplx> v1(seed, seed + nnz1);
  // The final length is known only after the last tier, so the arrays are released now, after ADO
  // 1 has been copied, and requested again at the end.
  pat.irow->deallocate();
  pat.icol->deallocate();

  // Operators are built once per orbital and spin, orbital running fastest: with norbs = 2,
  // orbital 1 of spin 2 is at index 2.
  std::vector<FermiOp> ops(static_cast<size_t>(norbs) * nspin);
  for (int32_t q = 1; q <= nspin; ++q)
    for (int32_t o = 1; o <= norbs; ++o)
      ops[static_cast<size_t>((o - 1) + norbs * (q - 1))] =
          s.project.lprams ? fermi_op_proj(s, o, q) : fermi_op(s, o, q);

  Z2 sum, a;
  sum.allocate(n, n);
  a.allocate(n, n);
  std::vector<int32_t> rr(static_cast<size_t>(n2)), cc(static_cast<size_t>(n2));
  std::vector<cplx> vv(static_cast<size_t>(n2));
  std::vector<Lower> lowers;
  LowerVisitor visit;
  visit.list = &lowers;

  for (int32_t t = 2; t <= ntot; ++t) {
    const double cpu0 = cpu_time();
    for (int64_t j = m.nfirst(t); j <= m.nlast(t); ++j) {
      const int32_t* dr = ado_drawers(s, j, t);
      double mag = 1e20;
      // The weakest of the t - 1 drawers decides: if its magnitude is not above the threshold, the
      // ADO is left empty without a probe.
      for (int32_t k = 0; k < t - 1; ++k) mag = std::min(mag, ref.magnitude(s, m.morbs(dr[k]), m.ilead(dr[k])));
      int32_t nnz = 0;
      if (mag > thr) {
        lowers.clear();
        walk_coef(s, j, t, visit);
        sum.fill(cplx(0.0, 0.0));
        for (const Lower& l : lowers) {
          int64_t b = l.partner;
          bool conj = l.conj;
          if (l.same) {
            // The probing follows the drawer down a tier, not across.
            int64_t pos = -1;
            int8_t iconj = 0, sign = 1;
            // The table's entry is an ADO of this same tier, which may not be probed yet, so the
            // ADO one tier down is looked up instead. The sign is not used, as the weights are
            // random anyway.
            findlowertier(s, t, dr, l.k, pos, iconj, sign);
            b = ado_of_pos(s, t - 1, pos);
            conj = iconj != 0;
          }
          const CooCView pb = blocks.view(indp(b), nnzp(b));
          const int32_t io = m.morbs(l.d), isp = m.mspin(l.d), ia = m.ilead(l.d);
          const char opa = m.mpm(l.d) == 1 ? 'C' : 'N';
          const char opb = conj ? 'C' : 'N';
          for (int32_t o = 1; o <= norbs; ++o) {
            if (!ref.probes(s, io, o, ia)) continue;
            const FermiOp& op = ops[static_cast<size_t>((o - 1) + norbs * (isp - 1))];
            cplx z1, z2;
            // Left and right products get independent weights, so terms that would cancel with
            // fixed coefficients survive here except by coincidence.
            draw_weights(z1, z2);
            zamsmm_coo(op, 'L', opa, opb, z1, pb, 1.0, view(sum));
            zamsmm_coo(op, 'R', opa, opb, z2, pb, 1.0, view(sum));
          }
        }
        if (left)
          blas::zhemm('L', 'U', n, n, 1.0, left->data(), n, sum.data(), n, 0.0, a.data(), n);
        else
          coo_zmm('N', n, n, n, 1.0, v1.data(), r1.data(), c1.data(), nnz1, sum.data(), n, 0.0, a.data(), n);
        zmat_dns2coo(nnz, rr.data(), cc.data(), vv.data(), a.data(), n, n, n, thr);
      }
      nnzp(j) = nnz;
      // A running sum, so j must rise without gaps: if ADO j - 1 starts at 11 with 4 elements, ADO
      // j starts at 15. An empty ADO shares its start with the next one.
      indp(j) = indp(j - 1) + nnzp(j - 1);
      blocks.append(indp(j), nnz, rr.data(), cc.data(), vv.data());
      lunk += nnz;
    }
    if (tier_lines) {
      rep.f("('itier= ', I3, ' size= ', I20, 2x, f12.4)", t, lunk, cpu_time() - cpu0);
      rep.flush();
    }
  }

  // lunk is final here, and the arrays must have that length before move_to copies into them.
  request(*pat.irow, std::string("irow") + pat.name, lunk);
  request(*pat.icol, std::string("icol") + pat.name, lunk);
  blocks.move_to(*pat.irow, *pat.icol);
  allocate_pattern_values(pat);
}

}  // namespace tirk
