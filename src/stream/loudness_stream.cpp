// The analysis as a stream: prefilter, block analysis of both channels on all processors,
// binaural inhibition, smoothing, frames handed back as soon as they are complete.
//
// Samples wait in a buffer per channel until enough have arrived for a batch of blocks (a
// block looks 1024 samples ahead); the batch's blocks of both channels are analysed side by
// side on the stream's workers, then inhibited frame by frame, then smoothed in order. The
// buffer keeps only what the next blocks still need, so memory does not grow with the input.
#include "kadmire/kadmire.h"

#include "prefilter/fir.h"
#include "model/analyse_channel.h"
#include "model/binaural.h"
#include "model/block_schedule.h"
#include "model/fast_analysis.h"
#include "model/temporal.h"
#include "support/messages.h"
#include "support/parallel.h"
#include "stream/ear_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kadmire {

namespace {

constexpr auto misuse = error_kind::invalid_call;
// A batch waits for at least this many blocks per worker (fewer are not worth waking them),
// and holds at most max_batch_blocks (the columns of a batch are its memory).
constexpr int64_t min_blocks_per_worker = 32;
constexpr int64_t max_batch_blocks = 4096;
// Frames per task: the blocks of both channels and their inhibition; and of the frames' values
// after the smoothing, some microseconds each.
constexpr int frames_per_task = 8;
constexpr int64_t frames_per_value_task = 256;
constexpr int column_rows = sp_loud_rows;  // rows 1..156 of a specific-loudness column

void update(maximum& m, double value, int64_t ms)
{
  if (value > m.value) {
    m.value = value;
    m.ms = ms;
  }
}

}  // namespace

struct loudness_stream::impl {
  settings s;
  std::unique_ptr<worker_pool> pool;
  std::array<std::optional<fir_engine>, 2> fir;
  std::array<analysis_plan, 2> plan;
  // The working arrays of one worker, made by the worker itself on its first task, so that the
  // workers fill their own memory side by side and one that gets no task makes none.
  struct worker_arrays {
    // Per channel (fast model): the scratch carries a block's work over to the block after it,
    // which is of the same channel when the worker continues that channel.
    std::array<std::optional<analysis_scratch>, 2> fast;
    std::optional<plain_block_work> plain;  // (plain model)
    std::vector<int16_t> block;             // positions 1..2048 of a block
    std::optional<binaural_work> binaural;
  };
  std::vector<worker_arrays> arrays;  // per worker
  std::array<std::vector<int16_t>, 2> samples;  // each channel's samples from index `base` on
  int64_t base = 0;
  int64_t input_frames = 0;
  int64_t next_frame = 0;                     // the first frame not yet analysed
  std::array<ear_smoother, 2> ears;
  loudness_maxima maxima;
  std::array<std::vector<double>, 2> columns;  // a batch's columns, column_rows + 1 per block
  // With keep_specific: a batch's inhibited specific loudness, pattern_points per frame.
  std::array<std::vector<double>, 2> inhibited;
  std::vector<double> inst[2];
  std::vector<std::array<ear_smoother, 2>> smoothed;  // a batch's smoothed ears, frame by frame
  std::vector<int16_t> one_channel;  // a channel of an interleaved piece
  std::vector<int64_t> task_first;   // the first frame of each task of a batch, then its end
  bool finished = false;

  explicit impl(settings settings_in) : s(std::move(settings_in))
  {
    check_settings(s);
    // Diagnostic lines come in the order of the blocks only on one thread.
    int threads = threads_for_request(s.threads);
    if (s.diagnostics && s.model == block_model::plain) threads = 1;
    pool = std::make_unique<worker_pool>(threads);
    arrays.resize(static_cast<std::size_t>(pool->size()));
    for (int ch = 0; ch < 2; ++ch)
      if (s.prefilter[ch]) fir[ch].emplace(s.prefilter[ch]->coefficients, threads);
    // The two channels' plans side by side.
    if (s.model == block_model::fast)
      pool->run(2, [&](int ch, int) { plan[ch] = make_analysis_plan(s.calibration_db[ch], s.discard_db); });
  }

  worker_arrays& arrays_of(int worker)
  {
    worker_arrays& a = arrays[static_cast<std::size_t>(worker)];
    if (a.block.empty()) {
      if (s.model == block_model::fast) {
        for (auto& scratch : a.fast) scratch = make_analysis_scratch();
      } else {
        a.plain.emplace();
      }
      a.binaural = allocate_binaural_work();
      a.block = svector(1, buffer_samples);
    }
    return a;
  }

  int64_t analysed_limit() const
  {
    return s.end_ms ? static_cast<int64_t>(*s.end_ms) : std::numeric_limits<int64_t>::max();
  }

  // A channel's samples after its prefilter, appended to its buffer.
  void take_channel(int ch, std::span<const int16_t> channel)
  {
    if (!fir[ch]) {
      samples[ch].insert(samples[ch].end(), channel.begin(), channel.end());
      return;
    }
    fir[ch]->add(channel, samples[ch]);
    // A live stream takes every output the filter's delay allows now, not a block later.
    if (s.low_latency) fir[ch]->flush(samples[ch]);
  }

  void take(std::span<const int16_t> interleaved)
  {
    const std::size_t frames = interleaved.size() / 2;
    for (int ch = 0; ch < 2; ++ch) {
      one_channel.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) one_channel[i] = interleaved[2 * i + static_cast<std::size_t>(ch)];
      take_channel(ch, one_channel);
    }
    input_frames += static_cast<int64_t>(frames);
  }

  // Analyses frames next_frame .. next_frame + count - 1; signal_samples is the channel's
  // length when known (at the end), else every sample of these blocks is in the buffers.
  void run_batch(int64_t count, int64_t signal_samples, frame_batch& out)
  {
    const int64_t first = next_frame;
    // A task analyses a group of frames: the blocks of the left channel, those of the right,
    // then each frame's inhibition between the ears, so that no round of the workers waits for
    // another. Diagnostic lines come block after block, left before right.
    const int group_size = s.diagnostics && s.model == block_model::plain ? 1 : frames_per_task;
    // The groups shrink toward the batch's end (each a share of what is left, as guided
    // scheduling deals them), so that the workers run out of work together.
    task_first.clear();
    for (int64_t k = 0; k < count;) {
      task_first.push_back(k);
      k += std::clamp<int64_t>((count - k) / (2 * pool->size()), 1, group_size);
    }
    task_first.push_back(count);
    const int tasks = static_cast<int>(task_first.size()) - 1;
    for (int ch = 0; ch < 2; ++ch) {
      columns[ch].assign(static_cast<std::size_t>(count) * (column_rows + 1), 0.0);
      inst[ch].assign(static_cast<std::size_t>(count), 0.0);
      if (s.keep_specific) inhibited[ch].assign(static_cast<std::size_t>(count) * pattern_points, 0.0);
    }
    const line_sink& diagnostics = s.model == block_model::plain ? s.diagnostics : line_sink{};
    pool->run(tasks, [&](int task, int worker) {
      const int64_t from = task_first[static_cast<std::size_t>(task)];
      const int64_t to = task_first[static_cast<std::size_t>(task) + 1];
      worker_arrays& a = arrays_of(worker);
      for (int ch = 0; ch < 2; ++ch) {
        for (int64_t k = from; k < to; ++k) {
          const int64_t b = first + k;
          std::span<double> column(columns[ch].data() + static_cast<std::size_t>(k) * (column_rows + 1), column_rows + 1);
          if (s.model == block_model::fast) {
            fill_block(a.block, samples[ch], base, signal_samples, b);
            analyse_block_fast(plan[ch], *a.fast[static_cast<std::size_t>(ch)], a.block, column);
          } else {
            plain_block_work& w = *a.plain;
            fill_block(w.sig_block, samples[ch], base, signal_samples, b);
            analyse_block_plain(w, s.calibration_db[ch], s.discard_db, static_cast<long>(b), diagnostics);
            std::copy(w.sp_loud.begin(), w.sp_loud.begin() + column_rows + 1, column.begin());
          }
        }
      }
      binaural_work& work = *a.binaural;
      for (int64_t k = from; k < to; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * (column_rows + 1) + 1;
        const std::span<const double> l(columns[0].data() + at, column_rows);
        const std::span<const double> r(columns[1].data() + at, column_rows);
        const auto [left, right] = s.model == block_model::fast ? inhibit_frame_fast(l, r, work) : inhibit_frame(l, r, work);
        inst[0][static_cast<std::size_t>(k)] = left;
        inst[1][static_cast<std::size_t>(k)] = right;
        if (s.keep_specific) {
          const std::size_t row = static_cast<std::size_t>(k) * pattern_points;
          inhibited_specific(work, sp_loud_first_row, std::span<double>(inhibited[0].data() + row, pattern_points),
                             std::span<double>(inhibited[1].data() + row, pattern_points));
        }
      }
    });

    // The smoothing goes frame after frame, each state following the one before; the frames'
    // values in sones and phons then follow from their own states, on the workers.
    smoothed.resize(static_cast<std::size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
      const auto i = static_cast<std::size_t>(k);
      for (int ch = 0; ch < 2; ++ch) ears[static_cast<std::size_t>(ch)].step(inst[ch][i]);
      smoothed[i] = ears;
    }
    const std::size_t frames_before = out.frames.size();
    out.frames.resize(frames_before + static_cast<std::size_t>(count));
    pool->run(static_cast<int>((count + frames_per_value_task - 1) / frames_per_value_task), [&](int task, int) {
      const int64_t from = task * frames_per_value_task;
      const int64_t to = std::min(count, from + frames_per_value_task);
      for (int64_t k = from; k < to; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const std::array<ear_smoother, 2>& e = smoothed[i];
        const binaural_values v = binaural_sums(inst[0][i], inst[1][i], e[0], e[1]);
        frame f{first + k, v.inst_sones, v.inst_phons, v.avg1_sones, v.avg1_phons, v.avg2_sones, v.avg2_phons};
        for (std::size_t ch = 0; ch < 2; ++ch) f.ear[ch] = ear_values(inst[ch][i], e[ch].short_term, e[ch].long_term);
        out.frames[frames_before + i] = f;
      }
    });
    for (int64_t k = 0; k < count; ++k) {
      const frame& f = out.frames[frames_before + static_cast<std::size_t>(k)];
      update(maxima.short_term_sone, f.short_term_sone, f.ms);
      update(maxima.short_term_phon, f.short_term_phon, f.ms);
      update(maxima.long_term_sone, f.long_term_sone, f.ms);
      update(maxima.long_term_phon, f.long_term_phon, f.ms);
    }
    if (s.keep_specific) {
      for (int ch = 0; ch < 2; ++ch) {
        for (int64_t k = 0; k < count; ++k) {
          const auto i = static_cast<std::size_t>(k);
          // Rows 7..156 hold the 150 grid points; rows 1..6 are always zero.
          const double* column = columns[ch].data() + i * (column_rows + 1) + (sp_loud_first_row);
          out.specific[ch].insert(out.specific[ch].end(), column, column + pattern_points);
        }
        out.specific_inhibited[ch].insert(out.specific_inhibited[ch].end(), inhibited[ch].begin(), inhibited[ch].end());
      }
    }
    next_frame += count;

    // Samples before the next block's first one are no longer needed.
    const int64_t keep_from = std::max<int64_t>(base, block_first_sample(next_frame));
    for (int ch = 0; ch < 2; ++ch) {
      const auto drop = static_cast<std::size_t>(std::min<int64_t>(keep_from - base, static_cast<int64_t>(samples[ch].size())));
      samples[ch].erase(samples[ch].begin(), samples[ch].begin() + static_cast<std::ptrdiff_t>(drop));
    }
    base = keep_from;
  }

  // Runs every batch whose blocks have all their samples.
  void run_ready(frame_batch& out)
  {
    for (;;) {
      const int64_t available = base + static_cast<int64_t>(std::min(samples[0].size(), samples[1].size()));
      // Block b is complete when samples up to block_end_sample(b) - 1 are in.
      const int64_t last_ready = (available - block_end_sample(0)) / block_step_samples;
      if (available < block_end_sample(0)) return;
      const int64_t ready = std::min(last_ready + 1, analysed_limit()) - next_frame;
      const int64_t wanted = s.low_latency ? 1 : std::min<int64_t>(max_batch_blocks, min_blocks_per_worker * pool->size());
      if (ready < wanted) return;
      run_batch(std::min(ready, max_batch_blocks), std::numeric_limits<int64_t>::max(), out);
    }
  }
};

loudness_stream::loudness_stream(settings s) : impl_(std::make_unique<impl>(std::move(s))) {}
loudness_stream::~loudness_stream() = default;
loudness_stream::loudness_stream(loudness_stream&&) noexcept = default;
loudness_stream& loudness_stream::operator=(loudness_stream&&) noexcept = default;

frame_batch loudness_stream::add(std::span<const std::int16_t> interleaved)
{
  impl& m = *impl_;
  if (m.finished) fail(misuse, "loudness_stream: samples added after finish()\n");
  if (interleaved.size() % 2 != 0)
    fail(misuse, "loudness_stream: %zu samples are not a whole number of stereo frames\n", interleaved.size());
  frame_batch out;
  m.take(interleaved);
  m.run_ready(out);
  return out;
}

frame_batch loudness_stream::add(std::span<const std::int16_t> left, std::span<const std::int16_t> right)
{
  impl& m = *impl_;
  if (m.finished) fail(misuse, "loudness_stream: samples added after finish()\n");
  if (left.size() != right.size())
    fail(misuse, "loudness_stream: %zu left and %zu right samples are not whole stereo frames\n", left.size(),
         right.size());
  frame_batch out;
  m.take_channel(0, left);
  m.take_channel(1, right);
  m.input_frames += static_cast<int64_t>(left.size());
  m.run_ready(out);
  return out;
}

std::array<clip_count, 2> loudness_stream::clipped() const
{
  std::array<clip_count, 2> out{};
  for (int ch = 0; ch < 2; ++ch) {
    if (!impl_->fir[ch]) continue;
    const clip_record& c = impl_->fir[ch]->clips();
    out[static_cast<std::size_t>(ch)] = clip_count{c.overflows, c.underflows, c.largest, c.smallest};
  }
  return out;
}

stream_end loudness_stream::finish()
{
  impl& m = *impl_;
  if (m.finished) fail(misuse, "loudness_stream: finish() called twice\n");
  m.finished = true;
  stream_end end;
  for (int ch = 0; ch < 2; ++ch)
    if (m.fir[ch]) m.fir[ch]->finish(m.samples[ch]);
  end.clipped = clipped();
  end.frame_count = reported_frames(m.input_frames, m.s.end_ms);
  while (m.next_frame < end.frame_count)
    m.run_batch(std::min(end.frame_count - m.next_frame, max_batch_blocks), m.input_frames, end.rest);
  end.maxima = m.maxima;
  return end;
}

smoothing_times smoothing_time_constants()
{
  const std::array<double, 4> t = smoothing_time_constants_ms();
  return smoothing_times{t[0], t[1], t[2], t[3]};
}

run_extent frames_asked(std::int64_t samples_per_channel, std::optional<std::int32_t> end_ms)
{
  const run_frames r = frames_of_run(static_cast<double>(samples_per_channel) / block_step_samples,
                                     end_ms.value_or(0), end_ms.has_value());
  return run_extent{r.nframes, r.nsamples};
}

std::int64_t reported_frames(std::int64_t samples_per_channel, std::optional<std::int32_t> end_ms)
{
  const run_extent r = frames_asked(samples_per_channel, end_ms);
  // A signal shorter than the samples its frames need has none to report.
  if (r.samples > samples_per_channel) return 0;
  return std::max<int64_t>(r.frames - 1, 0);
}

}  // namespace kadmire
