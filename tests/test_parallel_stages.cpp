// The stages that share their work among the processors: the processor count they take from
// the affinity mask, and the binaural stage over many frames against one frame at a time.
#include "model/binaural.h"
#include "model/temporal.h"
#include "support/parallel.h"
#include "dsp/vectors.h"

#include <gtest/gtest.h>

#include <limits>

#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

TEST(usable_processors, is_the_count_of_the_affinity_mask)
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(usable_processors(), CPU_COUNT(&mask));
  // Restricted to one processor (as `taskset -c N` does), in a child process.
  EXPECT_EXIT(
      {
        int first = 0;
        while (!CPU_ISSET(first, &mask)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::exit(99);
        std::exit(usable_processors());
      },
      testing::ExitedWithCode(1), "");
}

// A request is held to the usable processors: 0 and any larger count give them all.
TEST(threads_for_request, is_at_most_the_usable_processors)
{
  const int usable = usable_processors();
  EXPECT_EQ(threads_for_request(0), usable);
  EXPECT_EQ(threads_for_request(-3), usable);
  EXPECT_EQ(threads_for_request(1), 1);
  EXPECT_EQ(threads_for_request(usable), usable);
  EXPECT_EQ(threads_for_request(100000), usable);
  EXPECT_EQ(threads_for_request(std::numeric_limits<int>::max()), usable);
}

// Enough frames for several threads: every frame's loudness equals that of the frame analysed
// alone (one column, one thread), bit for bit.
TEST(binaural_inhibition, many_frames_on_several_threads_equal_each_frame_alone)
{
  constexpr int rows = 156;
  constexpr int frames = 4321;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(0.0, 2.0);
  dmatrix left = matrix(1, rows, 1, frames), right = matrix(1, rows, 1, frames);
  for (int col = 1; col <= frames; ++col) {
    for (int r = 7; r <= rows; ++r) {
      left(r, col) = uniform(rng) * std::exp(-std::pow((r - 40.0 - col % 90) / 25.0, 2));
      right(r, col) = col % 7 == 0 ? 0.0 : uniform(rng) * std::exp(-std::pow((r - 120.0 + col % 50) / 15.0, 2));
    }
  }
  binaural_work work = allocate_binaural_work();
  time_series all = allocate_time_series(frames);
  binaural_inhibition(left, right, frames, work, all);

  binaural_work one_work = allocate_binaural_work();
  time_series one = allocate_time_series(1);
  dmatrix l1 = matrix(1, rows, 1, 1), r1 = matrix(1, rows, 1, 1);
  for (int col = 1; col <= frames; ++col) {
    for (int r = 1; r <= rows; ++r) {
      l1(r, 1) = left(r, col);
      r1(r, 1) = right(r, col);
    }
    binaural_inhibition(l1, r1, 1, one_work, one);
    ASSERT_EQ(all.inst_sones[0][static_cast<std::size_t>(col - 1)], one.inst_sones[0][0]) << "frame " << col - 1;
    ASSERT_EQ(all.inst_sones[1][static_cast<std::size_t>(col - 1)], one.inst_sones[1][0]) << "frame " << col - 1;
  }
  // The caller's pattern vectors keep their zero padding.
  for (int i = rows + 1; i <= 256; ++i) {
    EXPECT_EQ(work.sp_left[static_cast<std::size_t>(i)], 0.0);
    EXPECT_EQ(work.sp_right[static_cast<std::size_t>(i)], 0.0);
  }
}

}  // namespace
