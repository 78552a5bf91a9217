#include "main/thread_fit.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <omp.h>

#include "base/omp_env.hpp"

namespace tirk {

namespace {

// The first item of the next line that is not blank, as a whole number;
// false when that item is not one.
bool head_count(const std::string& text, size_t& pos, long& value) {
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string::npos) continue;
    const char* start = line.c_str() + first;
    char* stop = nullptr;
    errno = 0;
    value = std::strtol(start, &stop, 10);
    if (stop == start || errno != 0) return false;
    return *stop == '\0' || *stop == ',' || *stop == ' ' || *stop == '\t' || *stop == '\r' || *stop == '!' ||
           *stop == '/';
  }
  return false;
}

}  // namespace

double deck_product_work(const std::string& deck_text) {
  long v[6] = {};  // init ntier nmats norbs nspin nalf
  size_t pos = 0;
  for (long& x : v)
    if (!head_count(deck_text, pos, x)) return -1.0;
  const long ntier = v[1], nmats = v[2], norbs = v[3], nspin = v[4], nalf = v[5];
  // Each item on its own first (any long may stand in the head), so that
  // no product below can overflow; a head the deck reader will refuse
  // needs no estimate.
  if (ntier < 1 || ntier > 100 || nmats < 0 || nmats > 100000 || norbs < 1 || norbs > 40 || nspin < 1 ||
      nspin > 40 || norbs * nspin > 40 || nalf < 1 || nalf > 1000)
    return -1.0;
  // The hierarchy's own upper bound of every tier: n operators out of
  // nopr (repeats allowed) and a pole of each, about half of them kept;
  // psd poles are nmats + 1 per lead.
  const double nopr = 2.0 * static_cast<double>(nalf * norbs * nspin);
  const double poles = static_cast<double>(nmats + 1);
  const double nrho = std::ldexp(1.0, static_cast<int>(norbs * nspin));
  double nado = 1.0, sets = 1.0, half_sets = 1.0, kn = 1.0;
  for (long n = 1; n < ntier; ++n) {
    sets = sets * (nopr + static_cast<double>(n - 1)) / static_cast<double>(n);  // C(nopr + n - 1, n)
    kn *= poles;
    if (n % 2 == 0) half_sets = half_sets * (nopr / 2.0 + static_cast<double>(n / 2 - 1)) / static_cast<double>(n / 2);
    nado += 0.5 * (n % 2 == 0 ? sets + half_sets : sets) * kn;
  }
  const double modes = nopr * poles;
  return std::min(nado * nrho * nrho * (modes + nrho), 1.0e30);
}

int threads_for_work(double work, int idle, int ncores) {
  idle = std::max(idle, 1);
  ncores = std::max(ncores, idle);
  if (!(work >= 0.0)) return idle;
  const int limit = work >= heavy_work ? ncores : idle;
  const double fit = std::floor(work / work_per_thread);
  return fit >= static_cast<double>(limit) ? limit : std::max(1, static_cast<int>(fit));
}

void fit_threads_to_deck(const std::string& deck_text) {
  set_default_threads(
      threads_for_work(deck_product_work(deck_text), idle_threads(), std::min(omp_get_num_procs(), maxprocs)));
}

}  // namespace tirk
