#include "base/omp_env.hpp"

#include <omp.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/alloc.hpp"
#include "base/lines.hpp"

namespace tirk {

void get_omp_env(MatmodOmp& e) {
#pragma omp parallel default(shared)
  {
    if (omp_get_thread_num() == 0) {
      e.nthreads_omp = omp_get_num_threads();
      e.nprocs_omp = omp_get_num_procs();
      e.maxt_omp = omp_get_max_threads();
      write_list_line("get_omp_env: number of threads = ", e.nthreads_omp);
      write_list_line("get_omp_env: number of procs   = ", e.nprocs_omp);
      write_list_line("get_omp_env: max thread number = ", e.maxt_omp);
      if (e.nthreads_omp > maxprocs || e.nprocs_omp > maxprocs) {
        write_list_line("get_omp_env: warning! requested threads/procs exceed maxprocs");
        write_list_line("get_omp_env: maxprocs, nthreads, nprocs ", maxprocs, e.nthreads_omp, e.nprocs_omp);
        e.nthreads_omp = std::min(e.nthreads_omp, maxprocs);
        e.nprocs_omp = std::min(e.nprocs_omp, maxprocs);
        write_list_line("get_omp_env: clamped to nthreads = ", e.nthreads_omp);
      }
    }
  }
  // Every later parallel region runs with at most nthreads_omp threads, so
  // that each thread owns one slice of the per-thread arrays.
  omp_set_num_threads(e.nthreads_omp);
  write_list_line("get_omp_env: check nthreads_omp ", e.nthreads_omp);
  write_list_line(e.nthreads_omp < 2 ? "get_omp_env: The code is running in serial mode "
                                     : "get_omp_env: The code is running in parallel mode ");
  line_writer().flush();
}

void allocate_tmpmem_omp(TmpmatmodOmp& t, int32_t n, int32_t nt) {
  const char* dnames[8] = {"dmtmp1_omp", "dmtmp2_omp", "dmtmp3_omp", "dmtmp4_omp",
                           "dmtmp5_omp", "dmtmp6_omp", "dmtmp7_omp", "dmtmp8_omp"};
  const char* cnames[8] = {"cmtmp1_omp", "cmtmp2_omp", "cmtmp3_omp", "cmtmp4_omp",
                           "cmtmp5_omp", "cmtmp6_omp", "cmtmp7_omp", "cmtmp8_omp"};
  for (int k = 0; k < 8; ++k) request(t.dmtmp_omp[k], dnames[k], n, n, nt);
  for (auto& a : t.dmtmp_omp) a.fill(0.0);
  for (int k = 0; k < 8; ++k) request(t.cmtmp_omp[k], cnames[k], n, n, nt);
  request(t.cmtmpa_omp, "cmtmpa_omp", n, n, nt);
  request(t.cmtmpb_omp, "cmtmpb_omp", n, n, nt);
  for (auto& a : t.cmtmp_omp) a.fill(cplx(0.0));
  t.cmtmpa_omp.fill(cplx(0.0));
  t.cmtmpb_omp.fill(cplx(0.0));
  request(t.zmtmp1_omp, "zmtmp1_omp", n, n, nt);
  request(t.zmtmp2_omp, "zmtmp2_omp", n, n, nt);
  t.zmtmp1_omp.fill(cplx(0.0));
  t.zmtmp2_omp.fill(cplx(0.0));
}

void free_tmpmem_omp(TmpmatmodOmp& t) {
  for (auto& a : t.dmtmp_omp) release(a);
  for (auto& a : t.cmtmp_omp) release(a);
  release(t.cmtmpa_omp);
  release(t.cmtmpb_omp);
  release(t.zmtmp1_omp);
  release(t.zmtmp2_omp);
}

void allocate_tmplioumat_omp(TmplioumatOmp& t, int32_t nrho, int32_t nt) {
  const int64_t n2 = static_cast<int64_t>(nrho) * nrho;
  const char* names[8] = {"dlvec1_omp", "dlvec2_omp", "dlvec3_omp", "dlvec4_omp",
                          "dlvec5_omp", "dlvec6_omp", "dlvec7_omp", "dlvec8_omp"};
  for (int k = 0; k < 8; ++k) request(t.dlvec_omp[k], names[k], n2, nt);
  for (auto& a : t.dlvec_omp) a.fill(0.0);
}

void free_tmplioumat_omp(TmplioumatOmp& t) {
  for (auto& a : t.dlvec_omp) release(a);
}

void allocate_tmpauxmat_omp(AuxmodOmp& a, int32_t nl, int32_t nt) {
  request(a.lentmp1_omp, "lentmp1_omp", nt);
  request(a.lrtmp1_omp, "lrtmp1_omp", nl, nt);
  request(a.lctmp1_omp, "lctmp1_omp", nl, nt);
  request(a.lvtmp1_omp, "lvtmp1_omp", nl, nt);
}

void free_tmpauxmat_omp(AuxmodOmp& a) {
  release(a.lentmp1_omp);
  release(a.lrtmp1_omp);
  release(a.lctmp1_omp);
  release(a.lvtmp1_omp);
}

void ensure_passive_wait(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (argv == nullptr || argv[0] == nullptr) return;
  // The variable is set before the new image starts, so it never restarts
  // itself twice.
  if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Still here: the run goes on as it is (only its threads spin).
}

}  // namespace tirk
