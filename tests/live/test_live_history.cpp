// The history kadmire-live --serve sends a page opened later: the recent updates whole, the
// whole session as the smallest and the largest value of each stretch, in bounded memory.
#include "apps/kadmire-live/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace {

using live::served_series;

// A served frame every 10 ms whose eighteen values are drawn at random, a few of them none
// (NaN, as a silent ear's values never are, but as the store must take).
struct frame_maker {
  std::mt19937_64 random{33};
  std::int64_t next_ms = 0;
  kadmire::frame operator()()
  {
    std::uniform_real_distribution<double> value(-25.0, 120.0);
    std::uniform_int_distribution<int> none(0, 49);
    kadmire::frame f;
    f.ms = next_ms;
    next_ms += 10;
    double* fields[served_series] = {
        &f.instantaneous_sone, &f.instantaneous_phon, &f.short_term_sone, &f.short_term_phon,
        &f.long_term_sone, &f.long_term_phon,
        &f.ear[0].instantaneous_sone, &f.ear[0].instantaneous_phon, &f.ear[0].short_term_sone, &f.ear[0].short_term_phon,
        &f.ear[0].long_term_sone, &f.ear[0].long_term_phon,
        &f.ear[1].instantaneous_sone, &f.ear[1].instantaneous_phon, &f.ear[1].short_term_sone, &f.ear[1].short_term_phon,
        &f.ear[1].long_term_sone, &f.ear[1].long_term_phon};
    for (double* x : fields) *x = none(random) == 0 ? std::numeric_limits<double>::quiet_NaN() : value(random);
    return f;
  }
};

// Updates of ten frames each into a store of 50 recent updates and at most 8 stretches of at
// first 3 frames: after every update, the stretches lie end to end from the first frame, each
// of stretch_frames() frames, at most 8 of them (at least 4 once merged), and each series'
// smallest and largest value of a stretch are those of the frames fed to it, found here by
// going over them again.
TEST(live_history, stretches_hold_the_smallest_and_largest_of_their_frames_in_bounded_number)
{
  live::session_history h(50, std::size_t{1} << 30, 8, 3);
  frame_maker make;
  std::vector<kadmire::frame> fed;
  bool merged = false;
  for (int update = 0; update < 400; ++update) {
    std::vector<kadmire::frame> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(make());
    fed.insert(fed.end(), frames.begin(), frames.end());
    h.add(std::make_shared<const std::string>("data: " + std::to_string(update) + "\n\n"), frames);

    ASSERT_EQ(h.recent_updates(), std::min(update + 1, 50));
    const auto& stretches = h.stretches();
    ASSERT_LE(stretches.size(), 8u);
    if (h.stretch_frames() > 3) merged = true;
    if (merged) {
      ASSERT_GE(stretches.size(), 4u);
    }
    // The frames not yet in a whole stretch are fewer than a stretch.
    ASSERT_LT(fed.size() - stretches.size() * h.stretch_frames(), h.stretch_frames());
    if (update % 7 != 0 && update != 399) continue;
    for (std::size_t c = 0; c < stretches.size(); ++c) {
      const std::size_t from = c * h.stretch_frames(), to = from + h.stretch_frames();
      ASSERT_EQ(stretches[c].frames, h.stretch_frames());
      ASSERT_EQ(stretches[c].first_ms, fed[from].ms);
      ASSERT_EQ(stretches[c].last_ms, fed[to - 1].ms);
      for (std::size_t k = 0; k < served_series; ++k) {
        double lo = INFINITY, hi = -INFINITY;
        for (std::size_t i = from; i < to; ++i) {
          const double v = live::served_values(fed[i])[k];
          if (std::isnan(v)) continue;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        const auto& r = stretches[c].series[k];
        ASSERT_EQ(r.empty, lo == INFINITY) << "stretch " << c << " series " << k;
        if (r.empty) continue;
        ASSERT_EQ(r.lo, lo) << "stretch " << c << " series " << k;
        ASSERT_EQ(r.hi, hi) << "stretch " << c << " series " << k;
      }
    }
  }
  EXPECT_TRUE(merged);
  EXPECT_GE(h.stretch_frames(), 3u * 64);  // 4000 frames in at most 8 stretches

  // A page opened now: the reduced history first, then the recent updates in their order.
  const auto sent = h.for_new_page();
  ASSERT_EQ(sent.size(), 51u);
  EXPECT_EQ(sent[0]->rfind("event: reduced\ndata: {", 0), 0u);
  EXPECT_EQ(*sent[1], "data: 350\n\n");
  EXPECT_EQ(*sent[50], "data: 399\n\n");
}

// A long session (four hours of updates of the size the meter's take, about 8 KB) holds no
// more than the recent updates' bound and the stretches' bound: the history after four hours
// is no larger than after twenty minutes, past the ten minutes the recent updates span.
TEST(live_history, a_long_session_is_held_in_bounded_memory)
{
  live::session_history h;
  frame_maker make;
  const std::string update(8000, 'x');
  std::size_t after_twenty_minutes = 0;
  for (int u = 0; u < 4 * 36000; ++u) {
    std::vector<kadmire::frame> frames;
    for (int i = 0; i < 10; ++i) frames.push_back(make());
    h.add(std::make_shared<const std::string>(update), frames);
    if (u + 1 == 12000) after_twenty_minutes = h.bytes();
  }
  EXPECT_EQ(h.recent_updates(), live::history_updates);
  EXPECT_LE(h.stretches().size(), live::history_stretches);
  EXPECT_GE(h.stretches().size(), live::history_stretches / 2);
  const std::size_t bound = live::history_updates * (update.size() + 128) + live::history_stretches * sizeof(live::history_stretch);
  EXPECT_LE(h.bytes(), bound);
  EXPECT_LE(h.bytes(), after_twenty_minutes + live::history_stretches * sizeof(live::history_stretch));
  // The reduced history a late page is sent first.
  const std::size_t reduced = h.reduced_event().size();
  std::printf("after 4 h: %zu stretches of %zu frames, history %.1f MB (%.1f MB after 20 min), reduced event %.0f KB\n",
              h.stretches().size(), h.stretch_frames(), h.bytes() / 1e6, after_twenty_minutes / 1e6, reduced / 1e3);
  EXPECT_LE(reduced, std::size_t{2} << 20);
}

}  // namespace
