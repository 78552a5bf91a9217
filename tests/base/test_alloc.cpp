// Requests for shared arrays: a repeat with the same extents keeps the
// array, other extents stop the run, and the forms for large stores.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdint>
#include <limits>
#include <string>

#include <malloc.h>

#include "base/alloc.hpp"
#include "support/report_lines.hpp"

namespace tirk {
namespace {

using testing::expect_ends_with_lines;
using testing::report_line;
using testing::stop_report;

TEST(Request, RepeatWithTheSameExtentsKeepsStorageAndContents) {
  Array<cplx, 3> a;
  request(a, "rho", 4, 4, 3);
  EXPECT_EQ(a.size(), 48);
  EXPECT_EQ(a(4, 4, 3), cplx(0.0, 0.0));  // zero-filled
  a(2, 3, 1) = cplx(1.5, -2.0);
  const cplx* p = a.data();
  request(a, "rho", 4, 4, 3);
  EXPECT_EQ(a.data(), p);
  EXPECT_EQ(a(2, 3, 1), cplx(1.5, -2.0));
  // A negative extent counts as 0, as in allocate.
  Array<double, 2> e;
  request(e, "empty", 3, -1);
  request(e, "empty", 3, 0);
  EXPECT_EQ(e.size(), 0);
}

TEST(Request, OtherExtentsStopNamingTheArray) {
  // The caller of a 16 x 16 request would write past a 4 x 4 array.
  for (const bool uninit : {false, true}) {
    Array<cplx, 2> a;
    request(a, "zmtmp1", 4, 4);
    const std::string out = stop_report([&] {
      if (uninit)
        request_uninit(a, "zmtmp1", 16, 16);
      else
        request(a, "zmtmp1", 16, 16);
    });
    expect_ends_with_lines(
        out, {"", list_directed(out_values("request: internal error! array ", "zmtmp1",
                                           " is allocated with other extents")),
              list_directed(out_values("request: allocated extents = ", int64_t{4}, int64_t{4})),
              list_directed(out_values("request: requested extents = ", int64_t{16}, int64_t{16}))});
    EXPECT_EQ(a.extent(1), 4);  // left as it was
  }
  // The first-touch form checks the same way.
  Array<double, 1> v;
  request(v, "dlvec1", 10);
  EXPECT_NE(stop_report([&] { request_first_touch(v, "dlvec1", 4, 11); }).find("dlvec1"),
            std::string::npos);
}

TEST(Request, StorageThatCannotBeObtainedStopsWithItsSize) {
  Array<double, 2> a;
  const int64_t huge = int64_t{1} << 40;
  const std::string out = stop_report([&] { request(a, "rhotmp", huge, huge); });
  EXPECT_EQ(out, report_line(true, "allocate: error! cannot obtain storage for ", "rhotmp") +
                     report_line(false, "allocate: memory desired (MB) = ",
                                 8.0 * static_cast<double>(huge) * static_cast<double>(huge) /
                                     1048576.0));
  EXPECT_FALSE(a.allocated());
}

// The overflow guard must hold for every element width: one-byte elements
// (the sign columns of the coupling table) once tripped it for any size.
TEST(Request, ElementsOfEveryWidthAllocateAndOverflowIsRefused) {
  Array<int8_t, 1> b;
  Array<int32_t, 1> i;
  Array<cplx, 1> z;
  request(b, "ifactfcoef", 5722);
  request(i, "indextable", 5722);
  request(z, "rho", 5722);
  EXPECT_EQ(b.size(), 5722);
  EXPECT_EQ(i.size(), 5722);
  EXPECT_EQ(z.size(), 5722);
  Array<int8_t, 2> huge;
  const int64_t n = int64_t{1} << 62;
  const std::string out = stop_report([&] { request(huge, "itypecoef", n, n); });
  EXPECT_NE(out.find("cannot obtain storage for itypecoef"), std::string::npos) << out;
  EXPECT_FALSE(huge.allocated());
}

// Optimised LAPACK kernels (zheev's matrix-vector products) read up to one
// leading column past the end of a matrix: every array carries that much
// storage of its own beyond its last element.
TEST(Request, StorageReachesOneLeadingColumnPastTheEnd) {
  for (int64_t n : {4, 64, 256}) {
    Array<cplx, 2> a;
    request(a, "zmat", n, n);
    EXPECT_GE(malloc_usable_size(a.data()), static_cast<size_t>((n * n + n) * 16 + 64)) << n;
    Array<cplx, 3> store;
    request_uninit(store, "rho", n, n, 3);
    EXPECT_GE(malloc_usable_size(store.data()), static_cast<size_t>((3 * n * n + n) * 16 + 64)) << n;
  }
}

TEST(Request, FirstTouchZeroesInTheStaticPartitionOfItsBlocks) {
  // Storage without the fill, then zeroed by the threads; a ragged last
  // block and a block larger than the array are covered.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(3);
  for (const int64_t block : {int64_t{1}, int64_t{16}, int64_t{7}, int64_t{1000}}) {
    Array<cplx, 3> a;
    request_uninit(a, "rho", 4, 4, 10);
    for (auto& x : a) x = cplx(std::numeric_limits<double>::quiet_NaN(), 1.0);
    first_touch(a, block);
    for (const auto& x : a) ASSERT_EQ(x, cplx(0.0, 0.0)) << "block " << block;
  }
  Array<cplx, 3> b;
  request_first_touch(b, "rhorhs", 16, 4, 4, 5);
  for (const auto& x : b) ASSERT_EQ(x, cplx(0.0, 0.0));
  b(1, 1, 5) = cplx(2.0, 0.0);
  request_first_touch(b, "rhorhs", 16, 4, 4, 5);  // a repeat keeps the contents
  EXPECT_EQ(b(1, 1, 5), cplx(2.0, 0.0));
  omp_set_num_threads(saved);
}

}  // namespace
}  // namespace tirk
