// The library as a host uses it: streams fed in pieces, the fast model against the plain one,
// streams on threads side by side, the one-pass level meter against the plain measures, the
// prefilter as a stream, failures that leave the host running.
#include "kadmire/kadmire.h"
#include "kadmire/inspect.h"

#include "levels/level_meter.h"
#include "levels/levels.h"
#include "model/analyse_channel.h"
#include "model/binaural.h"
#include "model/block_schedule.h"
#include "model/temporal.h"
#include "run_program.h"
#include "tools/pink_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>
#include <thread>

namespace {

// Interleaved stereo: a left ear with a gliding tone over pink noise, a right ear with a
// softer two-tone mixture switching on and off every 120 ms.
std::vector<int16_t> test_stereo(std::size_t frames, unsigned seed)
{
  const std::vector<double> noise = pink_noise(frames, seed);
  std::vector<int16_t> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 32000.0;
    const double glide = std::sin(2.0 * std::numbers::pi * (300.0 + 2000.0 * t) * t);
    const double left = 6000.0 * glide + 1500.0 * noise[i];
    const bool on = (i / 3840) % 2 == 0;
    const double right = on ? 2500.0 * (std::sin(2.0 * std::numbers::pi * 700.0 * t) +
                                        std::sin(2.0 * std::numbers::pi * 5100.0 * t))
                            : 0.0;
    s[2 * i] = static_cast<int16_t>(std::lround(left));
    s[2 * i + 1] = static_cast<int16_t>(std::lround(right));
  }
  return s;
}

kadmire::fir_filter short_filter()
{
  // A 65-tap low-pass (windowed sinc at 4 kHz) with some gain: clipping can happen.
  kadmire::fir_filter f;
  f.title = "test low-pass";
  for (int i = 0; i < 65; ++i) {
    const double x = i - 32;
    const double sinc = x == 0 ? 0.25 : std::sin(0.25 * std::numbers::pi * x) / (std::numbers::pi * x);
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 64.0);
    f.coefficients.push_back(static_cast<float>(1.8 * sinc * hann));
  }
  return f;
}

struct run_output {
  std::vector<kadmire::frame> frames;
  std::array<std::vector<double>, 2> specific, specific_inhibited;
  kadmire::stream_end end;
};

// Feeds the stream in pieces of the given sizes (cycled), in stereo frames; planar: each
// piece as its two channels held apart.
run_output run_stream(const kadmire::settings& s, const std::vector<int16_t>& stereo, const std::vector<std::size_t>& pieces,
                      bool planar = false)
{
  kadmire::loudness_stream stream(s);
  run_output r;
  const auto take = [&r](kadmire::frame_batch&& b) {
    r.frames.insert(r.frames.end(), b.frames.begin(), b.frames.end());
    for (int ch = 0; ch < 2; ++ch) {
      r.specific[ch].insert(r.specific[ch].end(), b.specific[ch].begin(), b.specific[ch].end());
      r.specific_inhibited[ch].insert(r.specific_inhibited[ch].end(), b.specific_inhibited[ch].begin(),
                                      b.specific_inhibited[ch].end());
    }
  };
  std::size_t at = 0;
  for (std::size_t k = 0; at < stereo.size(); ++k) {
    const std::size_t n = std::min(2 * pieces[k % pieces.size()], stereo.size() - at);
    if (planar) {
      std::vector<int16_t> channel[2];
      for (std::size_t i = 0; i < n; ++i) channel[i % 2].push_back(stereo[at + i]);
      take(stream.add(channel[0], channel[1]));
    } else {
      take(stream.add(std::span<const int16_t>(stereo.data() + at, n)));
    }
    at += n;
  }
  r.end = stream.finish();
  take(std::move(r.end.rest));
  return r;
}

bool same_frames(const std::vector<kadmire::frame>& a, const std::vector<kadmire::frame>& b)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const kadmire::frame& x = a[i];
    const kadmire::frame& y = b[i];
    if (x.ms != y.ms || x.instantaneous_sone != y.instantaneous_sone || x.instantaneous_phon != y.instantaneous_phon ||
        x.short_term_sone != y.short_term_sone || x.short_term_phon != y.short_term_phon ||
        x.long_term_sone != y.long_term_sone || x.long_term_phon != y.long_term_phon)
      return false;
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const kadmire::ear_frame& p = x.ear[ear];
      const kadmire::ear_frame& q = y.ear[ear];
      if (p.instantaneous_sone != q.instantaneous_sone || p.instantaneous_phon != q.instantaneous_phon ||
          p.short_term_sone != q.short_term_sone || p.short_term_phon != q.short_term_phon ||
          p.long_term_sone != q.long_term_sone || p.long_term_phon != q.long_term_phon)
        return false;
    }
  }
  return true;
}

// The plain path of a whole signal: each channel through the plain channel analysis, the
// matrices inhibited and smoothed as whole series.
struct reference_output {
  time_series ts;
  dmatrix sp_loud[2];
  int64_t nframes = 0;
};

reference_output reference(const std::vector<int16_t>& stereo, std::array<double, 2> calibration,
                           std::optional<int> end_ms)
{
  const std::size_t frames = stereo.size() / 2;
  const run_frames run = frames_of_run(static_cast<double>(frames) / 32.0, end_ms.value_or(0), end_ms.has_value());
  reference_output r;
  r.nframes = run.nframes;
  binaural_work work = allocate_binaural_work();
  r.ts = allocate_time_series(static_cast<int>(run.nframes));
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<int16_t> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = stereo[2 * i + static_cast<std::size_t>(ch)];
    r.sp_loud[ch] = matrix(1, sp_loud_rows, 1, run.nframes);
    analyse_channel_reference(ch, "", mono, calibration[ch], 1.0, 60.0, end_ms.value_or(0), end_ms.has_value(), run.nframes,
                              r.sp_loud[ch]);
  }
  binaural_inhibition(r.sp_loud[0], r.sp_loud[1], static_cast<int>(run.nframes), work, r.ts);
  temporal_integration(static_cast<int>(run.nframes), r.ts);
  return r;
}

bool close(double got, double want) { return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want)); }

// ---- pieces ---------------------------------------------------------------------------------

TEST(loudness_stream, pieces_of_any_size_give_the_frames_of_one_piece)
{
  const std::vector<int16_t> stereo = test_stereo(32 * 700 + 19, 3);
  std::mt19937 random(11);
  std::vector<std::size_t> odd_sizes;
  for (int i = 0; i < 40; ++i) odd_sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 3000)(random));
  for (bool filtered : {false, true}) {
    for (std::optional<int32_t> end : {std::optional<int32_t>{}, std::optional<int32_t>{333}}) {
      kadmire::settings s;
      s.calibration_db = {95.0, 105.0};
      if (filtered) s.prefilter[1] = short_filter();
      s.end_ms = end;
      s.threads = 3;
      s.keep_specific = true;
      const run_output whole = run_stream(s, stereo, {stereo.size()});
      ASSERT_EQ(static_cast<int64_t>(whole.frames.size()), kadmire::reported_frames(32 * 700 + 19, end));
      for (const auto& sizes : {std::vector<std::size_t>{1}, std::vector<std::size_t>{32}, odd_sizes}) {
        const bool planar = sizes.size() > 1;  // the channels apart, in pieces of odd sizes
        const run_output cut = run_stream(s, stereo, sizes, planar);
        EXPECT_TRUE(same_frames(cut.frames, whole.frames)) << filtered << " " << sizes.size() << " " << planar;
        EXPECT_EQ(cut.specific, whole.specific);
        EXPECT_EQ(cut.specific_inhibited, whole.specific_inhibited);
        EXPECT_EQ(cut.end.maxima.short_term_sone.value, whole.end.maxima.short_term_sone.value);
        EXPECT_EQ(cut.end.maxima.long_term_phon.ms, whole.end.maxima.long_term_phon.ms);
        EXPECT_EQ(cut.end.clipped[1].overflows, whole.end.clipped[1].overflows);
      }
    }
  }
}

// A live stream: after each piece, every frame whose block and prefilter have all their
// samples (frame k needs input sample 32 k + 1023 + (N - 1) / 2), no more and no fewer, and
// over the whole run the frames of the batched stream, bit for bit.
TEST(loudness_stream, low_latency_returns_each_frame_once_its_samples_are_in)
{
  const std::size_t total = 32 * 900 + 7;
  const std::vector<int16_t> stereo = test_stereo(total, 9);
  std::mt19937 random(4);
  for (bool filtered : {false, true}) {
    for (int threads : {1, 3}) {
      kadmire::settings s;
      s.calibration_db = {92.0, 101.0};
      if (filtered) s.prefilter[0] = s.prefilter[1] = short_filter();
      s.threads = threads;
      s.keep_specific = true;
      const run_output batched = run_stream(s, stereo, {total});
      s.low_latency = true;
      const int64_t delay = filtered ? (65 - 1) / 2 : 0;
      kadmire::loudness_stream stream(s);
      run_output live;
      std::size_t at = 0;
      while (at < total) {
        const std::size_t n = std::min(std::uniform_int_distribution<std::size_t>(1, 700)(random), total - at);
        kadmire::frame_batch b = stream.add(std::span<const int16_t>(stereo.data() + 2 * at, 2 * n));
        at += n;
        live.frames.insert(live.frames.end(), b.frames.begin(), b.frames.end());
        for (int ch = 0; ch < 2; ++ch) live.specific[ch].insert(live.specific[ch].end(), b.specific[ch].begin(), b.specific[ch].end());
        // Frames 0 .. k are out once sample 32 k + 1023 + delay is in.
        const int64_t in = static_cast<int64_t>(at);
        const int64_t due = in < 1024 + delay ? 0 : (in - 1024 - delay) / 32 + 1;
        ASSERT_EQ(static_cast<int64_t>(live.frames.size()), due) << filtered << " " << threads << " " << in;
      }
      kadmire::stream_end end = stream.finish();
      live.frames.insert(live.frames.end(), end.rest.frames.begin(), end.rest.frames.end());
      for (int ch = 0; ch < 2; ++ch) live.specific[ch].insert(live.specific[ch].end(), end.rest.specific[ch].begin(), end.rest.specific[ch].end());
      EXPECT_TRUE(same_frames(live.frames, batched.frames)) << filtered << " " << threads;
      EXPECT_EQ(live.specific, batched.specific);
      EXPECT_EQ(end.maxima.long_term_sone.value, batched.end.maxima.long_term_sone.value);
      EXPECT_EQ(end.clipped[0].overflows, batched.end.clipped[0].overflows);
    }
  }
}

// ---- the fast model against the plain one -----------------------------------------------------

struct shape_case {
  std::string name;
  std::size_t frames;
  std::optional<int32_t> end_ms;
};
KADMIRE_PRINT_CASE_NAME(shape_case)

class stream_shapes : public testing::TestWithParam<shape_case> {};

// Every frame of the stream, on any number of threads, as the plain path computes it: the
// plain block model bit for bit, the fast one within 1e-9.
TEST_P(stream_shapes, frames_follow_the_plain_path_on_any_thread_count)
{
  const shape_case& c = GetParam();
  const std::vector<int16_t> stereo = test_stereo(c.frames, 5);
  const reference_output want = reference(stereo, {90.0, 90.0}, c.end_ms);
  kadmire::settings s;
  s.calibration_db = {90.0, 90.0};
  s.end_ms = c.end_ms;
  s.model = kadmire::block_model::plain;
  s.threads = 2;
  const run_output plain = run_stream(s, stereo, {4000});
  // Under one millisecond of signal there is no frame (the command line refuses such a file).
  ASSERT_EQ(static_cast<int64_t>(plain.frames.size()), c.frames < 32 ? 0 : want.nframes - 1);
  ASSERT_EQ(plain.end.frame_count, static_cast<int64_t>(plain.frames.size()));
  for (std::size_t k = 0; k < plain.frames.size(); ++k) {
    const kadmire::frame& f = plain.frames[k];
    ASSERT_EQ(f.ms, static_cast<int64_t>(k));
    ASSERT_EQ(f.instantaneous_sone, want.ts.both_inst_sones[k]) << k;
    ASSERT_EQ(f.short_term_phon, want.ts.both_avg1_phons[k]) << k;
    ASSERT_EQ(f.long_term_sone, want.ts.both_avg2_sones[k]) << k;
    for (std::size_t ear = 0; ear < 2; ++ear) {
      ASSERT_EQ(f.ear[ear].instantaneous_sone, want.ts.inst_sones[ear][k]) << k;
      ASSERT_EQ(f.ear[ear].short_term_sone, want.ts.avg1_sones[ear][k]) << k;
      ASSERT_EQ(f.ear[ear].long_term_sone, want.ts.avg2_sones[ear][k]) << k;
    }
  }
  s.model = kadmire::block_model::fast;
  std::vector<kadmire::frame> first;
  for (int threads : {1, 3, 8}) {
    s.threads = threads;
    const run_output fast = run_stream(s, stereo, {4000});
    ASSERT_EQ(fast.frames.size(), plain.frames.size());
    for (std::size_t k = 0; k < fast.frames.size(); ++k) {
      const kadmire::frame& f = fast.frames[k];
      ASSERT_TRUE(close(f.instantaneous_sone, want.ts.both_inst_sones[k])) << k;
      ASSERT_TRUE(close(f.instantaneous_phon, want.ts.both_inst_phons[k])) << k;
      ASSERT_TRUE(close(f.short_term_sone, want.ts.both_avg1_sones[k])) << k;
      ASSERT_TRUE(close(f.short_term_phon, want.ts.both_avg1_phons[k])) << k;
      ASSERT_TRUE(close(f.long_term_sone, want.ts.both_avg2_sones[k])) << k;
      ASSERT_TRUE(close(f.long_term_phon, want.ts.both_avg2_phons[k])) << k;
      for (std::size_t ear = 0; ear < 2; ++ear) {
        ASSERT_TRUE(close(f.ear[ear].instantaneous_sone, want.ts.inst_sones[ear][k])) << k;
        ASSERT_TRUE(close(f.ear[ear].short_term_sone, want.ts.avg1_sones[ear][k])) << k;
        ASSERT_TRUE(close(f.ear[ear].long_term_sone, want.ts.avg2_sones[ear][k])) << k;
      }
    }
    if (first.empty()) first = fast.frames;
    EXPECT_TRUE(same_frames(fast.frames, first)) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    signals, stream_shapes,
    testing::Values(shape_case{"whole_ms", 32 * 300, {}}, shape_case{"partial_last_ms", 32 * 150 + 17, {}},
                    shape_case{"end_time_inside", 32 * 400, 130}, shape_case{"end_time_beyond", 32 * 100, 5000},
                    shape_case{"end_zero", 32 * 100, 0}, shape_case{"shorter_than_a_block_buffer", 1500, {}},
                    shape_case{"under_one_ms", 20, {}}),
    [](const auto& info) { return info.param.name; });

TEST(loudness_stream, specific_loudness_is_the_plain_models_column)
{
  const std::vector<int16_t> stereo = test_stereo(32 * 120, 9);
  const reference_output want = reference(stereo, {100.0, 100.0}, {});
  kadmire::settings s;
  s.keep_specific = true;
  s.model = kadmire::block_model::plain;
  const run_output r = run_stream(s, stereo, {stereo.size()});
  ASSERT_EQ(r.specific[0].size(), r.frames.size() * kadmire::pattern_points);
  for (std::size_t k : {0u, 17u, 64u, 119u})
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < kadmire::pattern_points; ++i)
        ASSERT_EQ(r.specific[ch][k * kadmire::pattern_points + static_cast<std::size_t>(i)],
                  want.sp_loud[ch](i + 7, static_cast<long>(k) + 1))
            << k << " " << ch << " " << i;
  // The grid: 1.75 to 39.0 Cam by 0.25, each centre at (10^(0.04680433596803613 cam) - 1)
  // x 1000 / 4.368 Hz (the ERB-number scale of ERB = 24.673 (4.368 F + 1), with its two decimal
  // constants as the model fixes them): about 47.5176 Hz first and 15084.99 Hz last.
  const std::vector<double> cams = kadmire::pattern_cams();
  const std::vector<double> hz = kadmire::pattern_frequencies_hz();
  ASSERT_EQ(cams.size(), static_cast<std::size_t>(kadmire::pattern_points));
  ASSERT_EQ(hz.size(), cams.size());
  for (std::size_t i = 0; i < cams.size(); ++i) {
    EXPECT_DOUBLE_EQ(cams[i], 1.75 + 0.25 * static_cast<double>(i));
    const double want_hz = (std::pow(10.0, 0.04680433596803613 * cams[i]) - 1.0) * 228.93772893772893;
    EXPECT_NEAR(hz[i], want_hz, 1e-12 * want_hz) << cams[i];
  }
  EXPECT_NEAR(hz.front(), 47.5176, 1e-4);
  EXPECT_NEAR(hz.back(), 15084.99, 1e-2);
}

TEST(loudness_stream, a_periodic_sound_in_both_ears_at_two_calibrations)
{
  // The same steady 1 kHz tone (a period of 32 samples) in both ears, heard at two levels:
  // blocks of the two channels see the same samples, and only the calibration tells them apart.
  std::vector<int16_t> stereo(2 * 32 * 400);
  for (std::size_t i = 0; i < stereo.size() / 2; ++i)
    stereo[2 * i] = stereo[2 * i + 1] =
        static_cast<int16_t>(std::lround(9000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 32000.0)));
  const reference_output want = reference(stereo, {100.0, 75.0}, {});
  kadmire::settings s;
  s.calibration_db = {100.0, 75.0};
  for (int threads : {1, 4}) {
    s.threads = threads;
    const run_output fast = run_stream(s, stereo, {stereo.size()});
    ASSERT_EQ(fast.frames.size() + 1, static_cast<std::size_t>(want.nframes));
    for (std::size_t k = 0; k < fast.frames.size(); ++k) {
      ASSERT_TRUE(close(fast.frames[k].instantaneous_sone, want.ts.both_inst_sones[k])) << threads << " " << k;
      ASSERT_TRUE(close(fast.frames[k].long_term_phon, want.ts.both_avg2_phons[k])) << threads << " " << k;
    }
  }
}

// A recording of one sample at 1 Hz, resampled to 32000 Hz, is a hump of half a period of a
// cosine over one second; here its last fifth, falling to a step where the recording ends, through
// the diffuse-field prefilter at 83.28 and 90 dB. Above each grid point the lower sides' lanes past
// the last component below reach exponents far outside the exponential's range; the lanes are
// masked, but their integer arithmetic once overflowed (the sanitizer build stops there). The fast
// model must give the plain model's frames.
TEST(loudness_stream, a_slow_hump_ending_in_a_step_gives_the_plain_models_frames)
{
  std::vector<int16_t> stereo;
  for (int i = 25600; i < 32000; ++i) {
    const double w = std::cos(std::numbers::pi * (i / 32000.0 - 0.15));
    stereo.push_back(static_cast<int16_t>(std::lround(11772.0 * w)));
    stereo.push_back(static_cast<int16_t>(std::lround(-7848.0 * w)));
  }
  kadmire::settings s;
  s.calibration_db = {83.28, 90.0};
  s.prefilter[0] = s.prefilter[1] = kadmire::read_fir_filter(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k");
  const run_output fast = run_stream(s, stereo, {stereo.size()});
  s.model = kadmire::block_model::plain;
  const run_output plain = run_stream(s, stereo, {stereo.size()});
  ASSERT_EQ(fast.frames.size(), 200u);
  ASSERT_EQ(plain.frames.size(), fast.frames.size());
  for (std::size_t k = 0; k < fast.frames.size(); ++k) {
    ASSERT_TRUE(std::isfinite(fast.frames[k].instantaneous_sone)) << k;
    ASSERT_TRUE(close(fast.frames[k].instantaneous_sone, plain.frames[k].instantaneous_sone)) << k;
    ASSERT_TRUE(close(fast.frames[k].long_term_phon, plain.frames[k].long_term_phon)) << k;
  }
}

// ---- independence -----------------------------------------------------------------------------

TEST(loudness_stream, two_streams_on_two_threads_give_what_each_gives_alone)
{
  const std::vector<int16_t> a = test_stereo(32 * 900, 21);
  const std::vector<int16_t> b = test_stereo(32 * 700 + 5, 22);
  kadmire::settings sa, sb;
  sa.calibration_db = {80.0, 85.0};
  sb.calibration_db = {110.0, 100.0};
  sb.prefilter[0] = short_filter();
  sa.threads = sb.threads = 2;
  const run_output alone_a = run_stream(sa, a, {1234});
  const run_output alone_b = run_stream(sb, b, {777});
  run_output together_a, together_b;
  std::thread ta([&] { together_a = run_stream(sa, a, {1234}); });
  std::thread tb([&] { together_b = run_stream(sb, b, {777}); });
  ta.join();
  tb.join();
  EXPECT_TRUE(same_frames(together_a.frames, alone_a.frames));
  EXPECT_TRUE(same_frames(together_b.frames, alone_b.frames));
}

// ---- failures ---------------------------------------------------------------------------------

TEST(library_failures, are_thrown_with_message_and_kind_and_the_host_goes_on)
{
  const std::string dir = scratch_dir("library_failures");
  write_file(dir + "/text.wav", "this is no recording");
  try {
    kadmire::wav_reader reader(dir + "/text.wav");
    FAIL() << "read a text file";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(std::string(e.what()), dir + "/text.wav is not a RIFF file\n\n");
    EXPECT_EQ(e.kind(), kadmire::error_kind::unsupported_layout);
  }
  try {
    kadmire::wav_reader reader(dir + "/missing.wav");
    FAIL() << "opened a missing file";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(std::string(e.what()), "\nmain: Can't open input file: " + dir + "/missing.wav\n\n");
    EXPECT_EQ(e.kind(), kadmire::error_kind::not_found);
  }
  // A name that is there but cannot be opened (a path through a file, as if it were a folder)
  // is no "not found".
  try {
    kadmire::wav_reader reader(dir + "/text.wav/inner.wav");
    FAIL() << "opened a file inside a file";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::unreadable_input);
  }
  write_file(dir + "/bad.32k", "title\n3\n1 2\n");
  try {
    (void)kadmire::read_fir_filter(dir + "/bad.32k");
    FAIL() << "read a coefficient file with too few numbers";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::unreadable_input);
  }
  // A coefficient file that could not be found: the failure says so rather than naming no file.
  try {
    (void)kadmire::read_fir_filter(kadmire::locate_coefficient_file(dir + "/absent.32k"));
    FAIL() << "read a coefficient file that does not exist";
  } catch (const kadmire::error& e) {
    EXPECT_NE(std::string(e.what()).find("the coefficient file was not found"), std::string::npos) << e.what();
    EXPECT_EQ(e.kind(), kadmire::error_kind::not_found);
  }
  try {
    (void)kadmire::read_fir_filter(dir + "/absent.32k");
    FAIL() << "read a coefficient file that does not exist";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::not_found);
  }

  const auto refused = [](const kadmire::settings& s) {
    try {
      kadmire::loudness_stream stream(s);
    } catch (const kadmire::error& e) {
      return e.kind() == kadmire::error_kind::bad_settings;
    }
    return false;
  };
  kadmire::settings s;
  s.calibration_db[1] = 200.5;
  EXPECT_TRUE(refused(s));
  s.calibration_db[1] = std::nan("");
  EXPECT_TRUE(refused(s));
  s = {};
  s.discard_db = INFINITY;
  EXPECT_TRUE(refused(s));
  s = {};
  s.end_ms = -1;
  EXPECT_TRUE(refused(s));
  s = {};
  s.prefilter[0] = kadmire::fir_filter{"empty", {}};
  EXPECT_TRUE(refused(s));

  kadmire::loudness_stream stream{kadmire::settings{}};
  try {
    stream.add(std::vector<int16_t>(3, 0), std::vector<int16_t>(2, 0));
    ADD_FAILURE() << "took channels of different lengths";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::invalid_call);
  }
  const std::vector<int16_t> three(3, 0);
  try {
    stream.add(three);
    ADD_FAILURE() << "took an odd count of stereo samples";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::invalid_call);
  }
  // The stream is still usable after a refused piece.
  EXPECT_NO_THROW(stream.add(std::vector<int16_t>(64, 0)));
  EXPECT_EQ(stream.finish().frame_count, 1);
}

// The plain model over whole channels, as the verbose command line runs it: the fast stream's
// frames to rounding, both channels before the end, and the lines it writes on the way.
TEST(reference_analysis, whole_channels_give_the_streams_frames_in_their_order_only)
{
  const std::vector<int16_t> stereo = test_stereo(32 * 60 + 5, 7);
  const std::size_t n = stereo.size() / 2;
  const kadmire::run_extent extent = kadmire::frames_asked(static_cast<std::int64_t>(n), std::nullopt);
  kadmire::reference_analysis plain(extent.frames, 60.0, std::nullopt);
  const auto refused_call = [](const auto& call) {
    try {
      call();
    } catch (const kadmire::error& e) {
      return e.kind() == kadmire::error_kind::invalid_call;
    }
    return false;
  };
  EXPECT_TRUE(refused_call([&] { plain.finish(); }));
  std::string lines;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<int16_t> mono(n);
    for (std::size_t i = 0; i < n; ++i) mono[i] = stereo[2 * i + static_cast<std::size_t>(ch)];
    plain.add_channel("channel.wav", mono, ch == 0 ? 90.0 : 80.0, [&lines](std::string_view t) { lines += t; });
    if (ch == 0) {
      EXPECT_TRUE(refused_call([&] { plain.finish(); }));
    }
  }
  EXPECT_TRUE(refused_call([&] { plain.add_channel("third.wav", std::vector<int16_t>(n, 0), 90.0); }));
  EXPECT_NE(lines.find("sig input file: channel.wav"), std::string::npos);
  EXPECT_NE(lines.find("dBmax: a full scale 16-bit 1k Hz sinusoid would give 80.0 dB"), std::string::npos);

  kadmire::settings s;
  s.calibration_db = {90.0, 80.0};
  kadmire::loudness_stream stream(s);
  std::vector<kadmire::frame> fast = stream.add(stereo).frames;
  for (const kadmire::frame& f : stream.finish().rest.frames) fast.push_back(f);
  const std::vector<kadmire::frame> want = plain.finish();
  ASSERT_EQ(want.size(), fast.size());
  ASSERT_EQ(static_cast<std::int64_t>(want.size()), extent.frames - 1);
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(want[k].ms, static_cast<std::int64_t>(k));
    ASSERT_TRUE(close(fast[k].instantaneous_sone, want[k].instantaneous_sone)) << k;
    ASSERT_TRUE(close(fast[k].short_term_phon, want[k].short_term_phon)) << k;
    ASSERT_TRUE(close(fast[k].long_term_sone, want[k].long_term_sone)) << k;
    for (std::size_t ear = 0; ear < 2; ++ear) {
      ASSERT_TRUE(close(fast[k].ear[ear].instantaneous_phon, want[k].ear[ear].instantaneous_phon)) << k;
      ASSERT_TRUE(close(fast[k].ear[ear].long_term_sone, want[k].ear[ear].long_term_sone)) << k;
    }
  }
}

// ---- frame count ------------------------------------------------------------------------------

TEST(reported_frames, one_frame_per_whole_millisecond_up_to_the_end_time)
{
  struct count_case {
    int64_t samples;
    std::optional<int32_t> end_ms;
    int64_t frames;
  } cases[] = {
      {32000, {}, 1000},      // 1000 ms: nframes 1001, rows 0..999
      {32000, 500, 500},      // -e 500: rows 0..499
      {32000, 5000, 999},     // -e beyond the end: nframes 1000
      {32000, 0, 0},          // -e 0: no rows
      {32000 + 31, {}, 1000},  // a part of a millisecond adds no frame
      {31, {}, 0},            // under one millisecond
      {0, {}, 0},
  };
  for (const count_case& c : cases) EXPECT_EQ(kadmire::reported_frames(c.samples, c.end_ms), c.frames) << c.samples;
}

// ---- levels -----------------------------------------------------------------------------------

// The plain measures of one channel held whole.
measured_levels plain_levels(const std::vector<int16_t>& x, int rate)
{
  std::vector<double> v(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) v[i] = x[i] * sample_scale;
  measured_levels l;
  const auto n = static_cast<int32_t>(x.size());
  l.peak_db = InstPeakLevelMeasure(v, n);
  l.rms_db = RMSLevelMeasure(v, n);
  l.active_db = P56LevelMeasure(v, n, rate, l.long_term_db, l.activity_percent);
  return l;
}

TEST(level_meter, one_pass_in_pieces_equals_the_plain_measures)
{
  std::mt19937 random(5);
  std::normal_distribution<double> gauss(0.0, 1.0);
  // Speech-like bursts of noise with pauses, a quiet tone, silence, a file of one sample.
  std::vector<std::vector<int16_t>> signals;
  std::vector<int16_t> bursts(32000 * 6);
  for (std::size_t i = 0; i < bursts.size(); ++i)
    bursts[i] = (i / 9000) % 3 == 2 ? 0 : static_cast<int16_t>(std::lround(3000.0 * gauss(random)));
  signals.push_back(bursts);
  std::vector<int16_t> tone(32000 * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::lround(3.0 * std::sin(0.2 * i)));
  signals.push_back(tone);
  signals.push_back(std::vector<int16_t>(5000, 0));
  signals.push_back(std::vector<int16_t>{-32768});
  for (int rate : {32000, 48000, 96000}) {
    for (const std::vector<int16_t>& x : signals) {
      const measured_levels want = plain_levels(x, rate);
      channel_level_meter meter(rate);
      for (std::size_t at = 0; at < x.size(); at += 4099)
        meter.add(std::span<const int16_t>(x.data() + at, std::min<std::size_t>(4099, x.size() - at)), 1);
      const measured_levels got = meter.levels();
      EXPECT_EQ(got.peak_db, want.peak_db);
      EXPECT_EQ(got.rms_db, want.rms_db);
      EXPECT_EQ(got.active_db, want.active_db) << rate << " " << x.size();
      EXPECT_EQ(got.activity_percent, want.activity_percent);
    }
  }
}

TEST(level_meter, active_level_of_steady_noise_is_its_rms_level)
{
  // 10 s of Gaussian noise whose envelope only just reaches one threshold below the peak,
  // which one full-scale sample sets: the active level is the RMS level, all of it active.
  std::mt19937 random(17);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<int16_t> x(320000);
  for (int16_t& v : x) v = static_cast<int16_t>(std::clamp(std::lround(1900.0 * gauss(random)), -32767L, 32767L));
  x[160000] = 32767;
  kadmire::level_meter meter(1);
  meter.add(x);
  const kadmire::channel_levels l = meter.levels()[0];
  EXPECT_NEAR(l.active_db, l.rms_db, 0.1);
  EXPECT_NEAR(l.activity_percent, 100.0, 0.5);
  EXPECT_LT(l.active_db, l.peak_db);

  // The plain measures' own examples: a half-scale sinusoid of 4 s, and 2 s of it then 2 s of zeros.
  std::vector<int16_t> sine(32000 * 4);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 32000.0)));
  kadmire::level_meter steady(1);
  steady.add(sine);
  EXPECT_NEAR(steady.levels()[0].active_db, -6.00, 0.02);
  std::fill(sine.begin() + 64000, sine.end(), 0);
  kadmire::level_meter halved(1);
  halved.add(sine);
  EXPECT_NEAR(halved.levels()[0].active_db, -6.58, 0.01);
}

// ---- prefilter --------------------------------------------------------------------------------

TEST(fir_stream, pieces_give_the_direct_sum)
{
  const kadmire::fir_filter f = short_filter();
  std::vector<int16_t> x(40000);
  std::mt19937 random(3);
  for (int16_t& v : x) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-30000, 30000)(random));
  const std::vector<int16_t> want = direct_filter(x, std::vector<double>(f.coefficients.begin(), f.coefficients.end()));
  for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{16384}, x.size()}) {
    kadmire::fir_stream stream(f, 2);
    std::vector<int16_t> got;
    for (std::size_t at = 0; at < x.size(); at += piece)
      stream.add(std::span<const int16_t>(x.data() + at, std::min(piece, x.size() - at)), got);
    stream.finish(got);
    EXPECT_EQ(got, want) << piece;
    EXPECT_GT(stream.clipped().overflows + stream.clipped().underflows, 0);
  }
}

// ---- WAV files ---------------------------------------------------------------------------------

// A file written with the library's header and sample bytes reads back as written; a host's
// hooks hear the walk's warning as it is found and see the layout before the reader's refusals.
TEST(wav_files, written_samples_read_back_and_hooks_see_the_walk)
{
  const std::string dir = scratch_dir("wav_files");
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 12345, -4321, 7};
  std::vector<unsigned char> bytes;
  kadmire::append_wav_samples(samples, bytes);
  const auto header = kadmire::wav_header(2, 32000, static_cast<std::uint32_t>(bytes.size()));
  write_file(dir + "/stereo.wav", std::string(header.begin(), header.end()) + std::string(bytes.begin(), bytes.end()));
  kadmire::wav_reader reader(dir + "/stereo.wav");
  EXPECT_EQ(reader.info().channels, 2);
  EXPECT_EQ(reader.info().sample_rate, 32000);
  EXPECT_EQ(reader.info().block_align, 4);
  EXPECT_EQ(reader.info().data_bytes, 16u);
  EXPECT_EQ(reader.info().frames, 4);
  EXPECT_TRUE(reader.warnings().empty());
  std::vector<int16_t> got;
  EXPECT_EQ(reader.read(got, 100), 4u);
  EXPECT_EQ(got, samples);

  // A RIFF size of 0 (a recording never finished) and a block align of 2 for two channels.
  std::string odd(header.begin(), header.end());
  odd.replace(4, 4, std::string(4, '\0'));
  odd[32] = 2;
  write_file(dir + "/odd.wav", odd + std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> heard;
  kadmire::wav_open_hooks hooks;
  hooks.notices = [&heard](std::string_view line) { heard.emplace_back(line); };
  struct refused {
    int block_align;
  };
  hooks.check_layout = [](const kadmire::wav_info& info) { throw refused{info.block_align}; };
  try {
    kadmire::wav_reader r(dir + "/odd.wav", hooks);
    ADD_FAILURE() << "the host's refusal did not stop the reader";
  } catch (const refused& r) {
    EXPECT_EQ(r.block_align, 2);
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NE(heard[0].find("ignoring header file length"), std::string::npos) << heard[0];
  // Without a host's say the reader refuses the block align itself.
  try {
    kadmire::wav_reader r(dir + "/odd.wav");
    ADD_FAILURE() << "read a block align of 2 as two channels";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::unsupported_layout);
  }
}

}  // namespace

// The one rule for a prefilter's name, and the folders a bare name is looked up in: the
// environment's KADMIRE_DATA_DIR alone when set, else those of the program and the
// installation; a name not found is reported with every folder looked in.
TEST(prefilter_by_name, names_none_paths_and_the_folders_looked_in)
{
  namespace fs = std::filesystem;
  const std::string dir = scratch_dir("prefilter_by_name");
  const std::string source = std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k";
  fs::create_directories(dir + "/data_dir");
  fs::create_directories(dir + "/empty");
  fs::copy_file(source, dir + "/data_dir/df.32k", fs::copy_options::overwrite_existing);
  const kadmire::fir_filter reference = kadmire::read_fir_filter(source);

  EXPECT_FALSE(kadmire::prefilter_by_name("none").has_value());
  // A path is taken as it is.
  const auto by_path = kadmire::prefilter_by_name(source);
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(by_path->coefficients, reference.coefficients);

  const auto message_for = [](const std::string& name) {
    try {
      (void)kadmire::prefilter_by_name(name);
    } catch (const kadmire::error& e) {
      EXPECT_EQ(e.kind(), kadmire::error_kind::not_found) << name;
      return std::string(e.what());
    }
    return std::string("found");
  };
  EXPECT_EQ(message_for(dir + "/absent.32k"), "cannot find the coefficient file \"" + dir + "/absent.32k\": no such file\n");
  try {
    (void)kadmire::prefilter_by_name("");
    ADD_FAILURE() << "an empty name was taken";
  } catch (const kadmire::error& e) {
    EXPECT_EQ(e.kind(), kadmire::error_kind::bad_settings);
  }

  // KADMIRE_DATA_DIR overrides every other folder.
  ASSERT_EQ(setenv("KADMIRE_DATA_DIR", (dir + "/data_dir").c_str(), 1), 0);
  EXPECT_EQ(kadmire::data_folders(), std::vector<std::string>{dir + "/data_dir"});
  const auto by_name = kadmire::prefilter_by_name("df.32k");
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(by_name->title, reference.title);
  EXPECT_EQ(by_name->coefficients, reference.coefficients);
  EXPECT_EQ(kadmire::locate_coefficient_file("df.32k"), dir + "/data_dir/df.32k");
  ASSERT_EQ(setenv("KADMIRE_DATA_DIR", (dir + "/empty").c_str(), 1), 0);
  EXPECT_EQ(message_for("df.32k"), "cannot find the coefficient file \"df.32k\": looked in the current folder and " + dir +
                                       "/empty (KADMIRE_DATA_DIR)\n");

  // Without it: beside the program (this test's folder), then the installation's folders as
  // configured, the Debian package's /usr/share/kadmire among them.
  ASSERT_EQ(unsetenv("KADMIRE_DATA_DIR"), 0);
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::vector<std::string> folders = kadmire::data_folders();
  ASSERT_GE(folders.size(), 4u);
  EXPECT_EQ(folders[0], (here / "data").string());
  EXPECT_EQ(folders[1], (here.parent_path() / "share" / "kadmire").string());
  EXPECT_EQ(folders[2], here.string());
  EXPECT_EQ(folders.back(), "/usr/share/kadmire");
  std::string expected = "cannot find the coefficient file \"xx.32k\": looked in the current folder";
  for (std::size_t i = 0; i < folders.size(); ++i) expected += (i + 1 == folders.size() ? " and " : ", ") + folders[i];
  EXPECT_EQ(message_for("xx.32k"), expected + "\n");
}

// The calibration tag as the command line reads it ("CdB(" then "%d,%d"), through the one
// reader every front end uses.
TEST(find_calibration_tag, reads_the_first_tag_as_scanf_reads_two_whole_numbers)
{
  struct tag_case {
    const char* path;
    bool found;
    std::size_t position;
    int count, left, right;
  };
  const tag_case cases[] = {
      {"speech_CdB(95,100).wav", true, 11, 2, 95, 100},
      {"CdB( 80, 85)", true, 4, 2, 80, 85},           // blanks before each number
      {"x CdB(80 ,85).wav", true, 6, 1, 80, 0},       // a blank before the comma stops the reading
      {"CdB(-3,+4)", true, 4, 2, -3, 4},
      {"CdB(90)", true, 4, 1, 90, 0},
      {"CdB(x,1)", true, 4, 0, 0, 0},
      {"takes/CdB(70,75)/CdB(1,2).wav", true, 10, 2, 70, 75},  // the first, in a folder's name
      {"CdB(12.7,80)", true, 4, 1, 12, 0},            // whole numbers only: "." stops it
      {"cdb(90,90).wav", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const tag_case& c : cases) {
    const std::optional<kadmire::calibration_tag> t = kadmire::find_calibration_tag(c.path);
    ASSERT_EQ(t.has_value(), c.found) << c.path;
    const auto both = kadmire::calibration_from_name(c.path);
    EXPECT_EQ(both.has_value(), c.found && c.count == 2) << c.path;
    if (!t) continue;
    EXPECT_EQ(t->position, c.position) << c.path;
    EXPECT_EQ(t->count, c.count) << c.path;
    EXPECT_EQ(t->levels[0], c.left) << c.path;
    EXPECT_EQ(t->levels[1], c.right) << c.path;
    if (both) {
      EXPECT_EQ(*both, (std::array<double, 2>{double(c.left), double(c.right)})) << c.path;
    }
  }
}

// Front ends refuse a discard range the model cannot use; the library's check says why.
TEST(check_discard_db, finite_and_not_negative)
{
  for (double ok : {0.0, 60.0, 1e6}) EXPECT_NO_THROW(kadmire::check_discard_db(ok)) << ok;
  const struct {
    double value;
    const char* message;
  } refused[] = {
      {-5.0, "discard range -5 dB is negative: give 0 dB or more (components more than this many dB below each "
             "block's maximum are discarded)\n"},
      {std::numeric_limits<double>::infinity(), "discard range inf dB is not a finite number\n"},
      {std::nan(""), "discard range nan dB is not a finite number\n"},
  };
  for (const auto& r : refused) {
    try {
      kadmire::check_discard_db(r.value);
      ADD_FAILURE() << "took " << r.value;
    } catch (const kadmire::error& e) {
      EXPECT_EQ(e.kind(), kadmire::error_kind::bad_settings);
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}
