// The toolkit's 1-based vectors and matrices and its fatal report.
#include "dsp/vectors.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <limits>

TEST(vectors, index_ranges_and_row_layout)
{
  std::vector<double> v = dvector(1, 2048);
  ASSERT_GE(v.size(), 2049u);
  v[1] = 1.0;
  v[2048] = 2.0;
  EXPECT_EQ(v[1] + v[2048], 3.0);
  EXPECT_GE(svector(1, 2048).size(), 2049u);

  dmatrix m = matrix(1, 156, 1, 7);
  for (long r = 1; r <= 156; ++r)
    for (long c = 1; c <= 7; ++c) m(r, c) = static_cast<double>(100 * r + c);
  // Rows lie back to back: row r + 1 begins directly after row r.
  EXPECT_EQ(&m(2, 1), &m(1, 7) + 1);
  EXPECT_EQ(&m(156, 7), &m.data.back());
  EXPECT_EQ(m(156, 7), 15607.0);
}

TEST(vectors_death, failing_allocations_print_the_three_line_report)
{
  const char* report_2 = "Numerical toolkit run-time error...\nallocation failure 2 in matrix\\(\\)\n...now exiting to system...\n";
  // Sizes beyond what the heap can describe fail before any allocation is tried.
  EXPECT_EXIT(as_program([&] { dvector(1, 1L << 61); }), ::testing::ExitedWithCode(1),
              "Numerical toolkit run-time error...\nallocation failure in dvector\\(\\)\n...now exiting to system...\n");
  EXPECT_EXIT(as_program([&] { svector(1, std::numeric_limits<long>::max()); }), ::testing::ExitedWithCode(1), "allocation error in svector\\(\\)");
  EXPECT_EXIT(as_program([&] { matrix(1, 156, 1, 1L << 60); }), ::testing::ExitedWithCode(1), report_2);
  EXPECT_EXIT(as_program([&] { matrix(1, 1L << 40, 1, 1L << 40); }), ::testing::ExitedWithCode(1), report_2);
}
