// Microbenchmarks: one 1-ms block's analysis (a tone, pink noise), the stages of the fast
// block analysis, the fast analysis of consecutive blocks of the signals of bench/run_bench.sh,
// the binaural stage per frame, and the whole stream batched against the live (low-latency)
// stream. Run: build/bench/kadmire_bench (figures are recorded in
// bench/README.md).
#include "kadmire/kadmire.h"
#include "model/analyse_channel.h"
#include "model/binaural.h"
#include "model/fast_analysis.h"
#include "model/excitation.h"
#include "model/specific_loudness.h"
#include "model/band_levels.h"
#include "model/temporal.h"
#include "dsp/fft.h"
#include "dsp/fft_lanes.h"
#include "prefilter/fir.h"
#include "dsp/vectors.h"
#include "tools/bench_signals.h"
#include "tools/pink_noise.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double dbmax = 100.0;
constexpr double discard_db = 60.0;

// A 2048-sample analysis buffer [1..2048] holding a 1 kHz tone at -20 dB re full scale.
std::vector<int16_t> tone_block()
{
  std::vector<int16_t> b = svector(1, buffer_samples);
  for (int p = 1; p <= buffer_samples; ++p)
    b[p] = static_cast<int16_t>(std::lround(3277.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * p / 32000.0)));
  return b;
}

// Pink noise (sum of first-order sections over white noise), RMS 20 dB below a full-scale
// sinusoid, as the speed measurements of the whole program use.
std::vector<int16_t> pink_block(unsigned seed)
{
  const std::vector<double> y = pink_noise(buffer_samples + 4096, seed);
  double s = 0.0;
  for (std::size_t i = 4096; i < y.size(); ++i) s += y[i] * y[i];
  const double scale = 32768.0 / std::sqrt(2.0) * 0.1 / std::sqrt(s / buffer_samples);
  std::vector<int16_t> b = svector(1, buffer_samples);
  for (int p = 1; p <= buffer_samples; ++p) b[p] = static_cast<int16_t>(std::lround(y[4095 + p] * scale));
  return b;
}

// One plain block on the 2048 samples of sig.
void plain_block(plain_block_work& w, const std::vector<int16_t>& sig)
{
  w.sig_block = sig;
  analyse_block_plain(w, dbmax, discard_db, 0);
}

void BM_plain_block_tone(benchmark::State& state)
{
  plain_block_work w;
  const auto sig = tone_block();
  for (auto _ : state) {
    plain_block(w, sig);
    benchmark::DoNotOptimize(w.sp_loud.data());
  }
}
BENCHMARK(BM_plain_block_tone)->Unit(benchmark::kMicrosecond);

void BM_plain_block_pink(benchmark::State& state)
{
  plain_block_work w;
  const auto sig = pink_block(1);
  for (auto _ : state) {
    plain_block(w, sig);
    benchmark::DoNotOptimize(w.sp_loud.data());
  }
}
BENCHMARK(BM_plain_block_pink)->Unit(benchmark::kMicrosecond);

// The stages of the plain block on pink noise, one by one.
void BM_plain_stage_spectra(benchmark::State& state)
{
  plain_block_work w;
  const auto sig = pink_block(1);
  for (auto _ : state) {
    block_spectra(sig, w.bkg_block, w.hann, w.bands, dbmax, w.fft, w.spectrum);
    benchmark::DoNotOptimize(w.spectrum.sig_db.data());
  }
}
BENCHMARK(BM_plain_stage_spectra)->Unit(benchmark::kMicrosecond);

void BM_plain_stage_real_fft_2048(benchmark::State& state)
{
  std::vector<double> data = dvector(1, buffer_samples);
  for (auto _ : state) {
    for (int i = 1; i <= buffer_samples; ++i) data[i] = 1e-3 * (i % 17);
    real_fft(data, buffer_samples, 1);
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_plain_stage_real_fft_2048)->Unit(benchmark::kMicrosecond);

void BM_plain_stage_erb_levels(benchmark::State& state)
{
  plain_block_work w;
  const auto sig = pink_block(1);
  block_spectra(sig, w.bkg_block, w.hann, w.bands, dbmax, w.fft, w.spectrum);
  const int n = select_components(w.spectrum, discard_db, 0);
  state.counters["components"] = n;
  for (auto _ : state) {
    component_erb_levels(w.spectrum.freq_hz, w.spectrum.mix_db, n, w.erb_level);
    benchmark::DoNotOptimize(w.erb_level.data());
  }
}
BENCHMARK(BM_plain_stage_erb_levels)->Unit(benchmark::kMicrosecond);

void BM_plain_stage_excitation(benchmark::State& state)
{
  plain_block_work w;
  const auto sig = pink_block(1);
  block_spectra(sig, w.bkg_block, w.hann, w.bands, dbmax, w.fft, w.spectrum);
  const int n = select_components(w.spectrum, discard_db, 0);
  component_erb_levels(w.spectrum.freq_hz, w.spectrum.mix_db, n, w.erb_level);
  for (int j = 1; j <= n; ++j) w.sig_intensity[j] = std::pow(10.0, w.spectrum.sig_db[j] / 10.0);
  for (auto _ : state) {
    excitation_pattern(w.sig_excitation, w.spectrum.freq_hz, w.sig_intensity, n, w.erb_level);
    benchmark::DoNotOptimize(w.sig_excitation.data());
  }
}
BENCHMARK(BM_plain_stage_excitation)->Unit(benchmark::kMicrosecond);

void BM_plain_stage_sp_loud(benchmark::State& state)
{
  plain_block_work w;
  const auto sig = pink_block(1);
  plain_block(w, sig);
  for (auto _ : state) {
    compute_sp_loud(w.sig_excitation, w.bkg_excitation, w.sp_loud);
    benchmark::DoNotOptimize(w.sp_loud.data());
  }
}
BENCHMARK(BM_plain_stage_sp_loud)->Unit(benchmark::kMicrosecond);

// The fast analysis of one block (one thread).
void fast_block(benchmark::State& state, const std::vector<int16_t>& sig)
{
  const analysis_plan plan = make_analysis_plan(dbmax, discard_db);
  analysis_scratch scratch = make_analysis_scratch();
  std::vector<double> sp = dvector(1, sp_loud_rows);
  for (auto _ : state) {
    analyse_block_fast(plan, scratch, sig, sp);
    benchmark::DoNotOptimize(sp.data());
  }
}

void BM_fast_block_tone(benchmark::State& state) { fast_block(state, tone_block()); }
BENCHMARK(BM_fast_block_tone)->Unit(benchmark::kMicrosecond);

void BM_fast_block_pink(benchmark::State& state) { fast_block(state, pink_block(1)); }
BENCHMARK(BM_fast_block_pink)->Unit(benchmark::kMicrosecond);

// The stages of the fast analysis on the pink-noise block, one by one: each iteration repeats
// one stage on what the stages before it left.
struct fast_stage_setup {
  analysis_plan plan = make_analysis_plan(dbmax, discard_db);
  analysis_scratch scratch = make_analysis_scratch();
  std::vector<int16_t> sig = pink_block(1);
  std::vector<double> sp = dvector(1, sp_loud_rows);
  int components = 0;

  // Runs the stages before `stage` (0 spectrum, 1 components, 2 ERB levels, 3 excitation,
  // 4 specific loudness).
  explicit fast_stage_setup(int stage)
  {
    if (stage > 0) spectrum_intensities(plan, scratch, sig.data());
    if (stage > 1) components = select_components_fast(plan, scratch);
    if (stage > 2) erb_levels_fast(plan, scratch, components);
    if (stage > 3) excitation_fast(plan, scratch, components);
  }
};

void BM_fast_stage_spectrum(benchmark::State& state)
{
  fast_stage_setup f(0);
  for (auto _ : state) {
    spectrum_intensities(f.plan, f.scratch, f.sig.data());
    benchmark::DoNotOptimize(f.scratch.bin_intensity.data());
  }
}
BENCHMARK(BM_fast_stage_spectrum)->Unit(benchmark::kMicrosecond);

// The spectrum's transforms alone: the window products of the pink-noise block in every lane,
// copied in (in bit-reversed order, as the spectrum writes them) before each transform, which
// works in place. Eight lanes, the full plan (the AVX-512 copy's one transform), and four lanes
// (the long transform of the four-lane copies).
template <class V>
void fast_transform(benchmark::State& state)
{
  const analysis_plan plan = make_analysis_plan(dbmax, discard_db);
  const std::vector<int16_t> sig = pink_block(1);
  lane_vector<V> input(buffer_samples + 1, V{});
  for (int c = 0; c < buffer_samples / 2; ++c) {
    const auto p = static_cast<std::size_t>(2 * plan.fft.reversed[static_cast<std::size_t>(c)] + 1);
    for (int lane = 0; lane < lane_width<V>; ++lane) {
      input[static_cast<std::size_t>(2 * c + 1)][lane] = sig[p] * (1.0 + lane) * 1e-4;
      input[static_cast<std::size_t>(2 * c + 2)][lane] = sig[p + 1] * (1.0 + lane) * 1e-4;
    }
  }
  lane_vector<V> data = input;
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin());
    real_fft_lanes_reversed(plan.fft, data);
    benchmark::DoNotOptimize(data.data());
  }
}
void BM_fast_stage_transform8(benchmark::State& state) { fast_transform<lanes8>(state); }
BENCHMARK(BM_fast_stage_transform8)->Unit(benchmark::kMicrosecond);
void BM_fast_stage_transform4(benchmark::State& state) { fast_transform<lanes4>(state); }
BENCHMARK(BM_fast_stage_transform4)->Unit(benchmark::kMicrosecond);

void BM_fast_stage_components(benchmark::State& state)
{
  fast_stage_setup f(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(select_components_fast(f.plan, f.scratch));
  }
}
BENCHMARK(BM_fast_stage_components)->Unit(benchmark::kMicrosecond);

void BM_fast_stage_erb_levels(benchmark::State& state)
{
  fast_stage_setup f(2);
  state.counters["components"] = f.components;
  for (auto _ : state) {
    erb_levels_fast(f.plan, f.scratch, f.components);
    benchmark::DoNotOptimize(f.scratch.comp_slope_factor.data());
  }
}
BENCHMARK(BM_fast_stage_erb_levels)->Unit(benchmark::kMicrosecond);

void BM_fast_stage_excitation(benchmark::State& state)
{
  fast_stage_setup f(3);
  for (auto _ : state) {
    excitation_fast(f.plan, f.scratch, f.components);
    benchmark::DoNotOptimize(f.scratch.excitation.data());
  }
}
BENCHMARK(BM_fast_stage_excitation)->Unit(benchmark::kMicrosecond);

void BM_fast_stage_sp_loud(benchmark::State& state)
{
  fast_stage_setup f(4);
  for (auto _ : state) {
    sp_loud_fast(f.plan, f.scratch, f.sp);
    benchmark::DoNotOptimize(f.sp.data());
  }
}
BENCHMARK(BM_fast_stage_sp_loud)->Unit(benchmark::kMicrosecond);

// The fast analysis of the blocks of the left channel of a second of a signal of
// bench/run_bench.sh, in order, as a channel is analysed: one block per iteration.
void fast_consecutive_blocks(benchmark::State& state, const std::string& kind)
{
  constexpr long blocks = 1000;
  const std::vector<int16_t> left = bench_signals::make_signal(kind, 32 * blocks).left;
  // pad[1025 + t] holds sample t: block b's buffer positions 1..2048 are pad[32 b + p].
  std::vector<int16_t> pad(32 * (blocks - 1) + buffer_samples + 1, 0);
  for (std::size_t t = 0; t < left.size() && 1025 + t < pad.size(); ++t) pad[1025 + t] = left[t];
  const analysis_plan plan = make_analysis_plan(dbmax, discard_db);
  analysis_scratch scratch = make_analysis_scratch();
  std::vector<double> sp = dvector(1, sp_loud_rows);
  long b = 0;
  for (auto _ : state) {
    analyse_block_fast(plan, scratch, std::span<const int16_t>(pad.data() + 32 * b, buffer_samples + 1), sp);
    benchmark::DoNotOptimize(sp.data());
    b = (b + 1) % blocks;
  }
}

// The spectra alone of the same blocks in order (a block may take its short-window bins from
// the block before).
void BM_fast_blocks_spectrum(benchmark::State& state)
{
  constexpr long blocks = 1000;
  const std::vector<int16_t> left = bench_signals::make_signal("pink", 32 * blocks).left;
  std::vector<int16_t> pad(32 * (blocks - 1) + buffer_samples + 1, 0);
  for (std::size_t t = 0; t < left.size() && 1025 + t < pad.size(); ++t) pad[1025 + t] = left[t];
  const analysis_plan plan = make_analysis_plan(dbmax, discard_db);
  analysis_scratch scratch = make_analysis_scratch();
  long b = 0;
  for (auto _ : state) {
    spectrum_intensities(plan, scratch, pad.data() + 32 * b);
    benchmark::DoNotOptimize(scratch.bin_intensity.data());
    b = (b + 1) % blocks;
  }
}
BENCHMARK(BM_fast_blocks_spectrum)->Unit(benchmark::kMicrosecond);

void BM_fast_blocks_pink(benchmark::State& state) { fast_consecutive_blocks(state, "pink"); }
BENCHMARK(BM_fast_blocks_pink)->Unit(benchmark::kMicrosecond);
void BM_fast_blocks_speech(benchmark::State& state) { fast_consecutive_blocks(state, "speech"); }
BENCHMARK(BM_fast_blocks_speech)->Unit(benchmark::kMicrosecond);
void BM_fast_blocks_music(benchmark::State& state) { fast_consecutive_blocks(state, "music"); }
BENCHMARK(BM_fast_blocks_music)->Unit(benchmark::kMicrosecond);
void BM_fast_blocks_tone(benchmark::State& state) { fast_consecutive_blocks(state, "tone"); }
BENCHMARK(BM_fast_blocks_tone)->Unit(benchmark::kMicrosecond);

// The run constants of a channel's fast analysis, built once per channel.
void BM_fast_plan(benchmark::State& state)
{
  for (auto _ : state) {
    const analysis_plan plan = make_analysis_plan(dbmax, discard_db);
    benchmark::DoNotOptimize(plan.up_weight.data());
  }
}
BENCHMARK(BM_fast_plan)->Unit(benchmark::kMicrosecond);

// The binaural stage, one frame per iteration, cycling through the frames of two different
// pink-noise patterns.
void BM_binaural_frame(benchmark::State& state)
{
  constexpr int frames = 64;
  plain_block_work w;
  std::vector<dmatrix> left, right;
  for (int c = 0; c < frames; ++c) {
    left.push_back(matrix(1, sp_loud_rows, 1, 1));
    right.push_back(matrix(1, sp_loud_rows, 1, 1));
    plain_block(w, pink_block(static_cast<unsigned>(2 * c)));
    for (int r = 1; r <= sp_loud_rows; ++r) left.back()(r, 1) = w.sp_loud[static_cast<std::size_t>(r)];
    plain_block(w, pink_block(static_cast<unsigned>(2 * c + 1)));
    for (int r = 1; r <= sp_loud_rows; ++r) right.back()(r, 1) = w.sp_loud[static_cast<std::size_t>(r)];
  }
  binaural_work work = allocate_binaural_work();
  time_series ts = allocate_time_series(1);
  std::size_t c = 0;
  for (auto _ : state) {
    binaural_inhibition(left[c], right[c], 1, work, ts);
    benchmark::DoNotOptimize(ts.inst_sones[0].data());
    c = (c + 1) % frames;
  }
}
BENCHMARK(BM_binaural_frame)->Unit(benchmark::kMicrosecond);

// The same frames through the stream's binaural stage (the response's spectrum kept, both ears
// in one transform, the inhibition four points at a time).
void BM_binaural_frame_fast(benchmark::State& state)
{
  constexpr int frames = 64;
  plain_block_work w;
  std::vector<std::vector<double>> left, right;
  for (int c = 0; c < frames; ++c) {
    plain_block(w, pink_block(static_cast<unsigned>(2 * c)));
    left.emplace_back(w.sp_loud.begin() + 1, w.sp_loud.begin() + 1 + sp_loud_rows);
    plain_block(w, pink_block(static_cast<unsigned>(2 * c + 1)));
    right.emplace_back(w.sp_loud.begin() + 1, w.sp_loud.begin() + 1 + sp_loud_rows);
  }
  binaural_work work = allocate_binaural_work();
  std::size_t c = 0;
  for (auto _ : state) {
    const auto sones = inhibit_frame_fast(left[c], right[c], work);
    benchmark::DoNotOptimize(sones);
    c = (c + 1) % frames;
  }
}
BENCHMARK(BM_binaural_frame_fast)->Unit(benchmark::kMicrosecond);

// The whole stream on one thread with the diffuse-field prefilter, over a second of the
// speech-like stereo signal added in pieces of state.range(0) sample frames: batched (frames
// held back to be analysed many at a time) and live (each frame as soon as its samples are
// in). The "per_frame" counter is the time per 1-ms frame of both ears.
void stream_run(benchmark::State& state, bool low_latency)
{
  constexpr std::size_t frames = 32000;
  const bench_signals::stereo sig = bench_signals::make_signal("speech", frames);
  std::vector<int16_t> interleaved(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = sig.left[i];
    interleaved[2 * i + 1] = sig.right[i];
  }
  kadmire::settings s;
  s.prefilter[0] = s.prefilter[1] = kadmire::read_fir_filter(KADMIRE_SOURCE_DIR "/data/df.32k");
  s.threads = 1;
  s.low_latency = low_latency;
  const auto piece = static_cast<std::size_t>(state.range(0));
  int64_t out = 0;
  for (auto _ : state) {
    kadmire::loudness_stream stream(s);
    for (std::size_t at = 0; at < frames; at += piece) {
      const std::size_t n = std::min(piece, frames - at);
      out += static_cast<int64_t>(stream.add(std::span<const int16_t>(interleaved.data() + 2 * at, 2 * n)).frames.size());
    }
    out += static_cast<int64_t>(stream.finish().rest.frames.size());
  }
  benchmark::DoNotOptimize(out);
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(kadmire::reported_frames(frames, {})),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_stream_batched(benchmark::State& state) { stream_run(state, false); }
BENCHMARK(BM_stream_batched)->Arg(1024)->Unit(benchmark::kMillisecond);
void BM_stream_low_latency(benchmark::State& state) { stream_run(state, true); }
BENCHMARK(BM_stream_low_latency)->Arg(4096)->Arg(1024)->Arg(1000)->Arg(512)->Arg(256)->Arg(32)->Unit(benchmark::kMillisecond);

// The prefilter: 16384 samples of pink noise at -20 dB through the diffuse-field filter (4097
// taps) on one thread, by transforms (with the direct sums where an output lies near a
// boundary) and by the direct sums alone; per block of 16384 outputs.
void prefilter_block(benchmark::State& state, fir_method method)
{
  const kadmire::fir_filter df = kadmire::read_fir_filter(std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k");
  const bench_signals::stereo s = bench_signals::make_signal("pink", 16 * fir_block_samples);
  fir_engine engine(df.coefficients, 1, method);
  std::vector<int16_t> out;
  std::size_t at = 0;
  for (auto _ : state) {
    out.clear();
    engine.add(std::span<const int16_t>(s.left).subspan(at, fir_block_samples), out);
    benchmark::DoNotOptimize(out.data());
    at = (at + fir_block_samples) % s.left.size();
  }
}
void BM_prefilter_block_transform(benchmark::State& state) { prefilter_block(state, fir_method::transform); }
void BM_prefilter_block_direct(benchmark::State& state) { prefilter_block(state, fir_method::direct); }
BENCHMARK(BM_prefilter_block_transform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_prefilter_block_direct)->Unit(benchmark::kMicrosecond);

}  // namespace
