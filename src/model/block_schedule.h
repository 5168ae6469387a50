// Which samples each 1-ms block sees, and which blocks a run stores: one rule for the plain
// and the fast block model, for a channel held whole (analyse_channel_reference) and for a
// stream.
#pragma once

#include "model/band_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

// A block advances by 1 ms.
constexpr int block_step_samples = 32;
// After the last sample, zeros are pushed through the whole buffer: 64 blocks of 32.
constexpr int flush_blocks = buffer_samples / block_step_samples;

// Block b describes the sound at b ms: its windows are centred between samples 32 b - 1 and
// 32 b, so its buffer positions 1..2048 hold samples 32 b - 1024 .. 32 b + 1023.
constexpr int64_t block_first_sample(int64_t b) { return block_step_samples * b - buffer_samples / 2; }
constexpr int64_t block_end_sample(int64_t b) { return block_first_sample(b) + buffer_samples; }

// Blocks 0 .. stored_blocks - 1 are kept: one per frame of the run (the frames of a run with
// an end time end there already, see frames_of_run).
inline int64_t stored_blocks(int64_t nframes) { return std::max<int64_t>(nframes, 0); }

// Fills block[1..2048] with block b's samples. samples holds the channel's samples from index
// first on; the channel has signal_samples samples in all (zeros after them and before 0).
inline void fill_block(std::span<int16_t> block, std::span<const int16_t> samples, int64_t first, int64_t signal_samples,
                       int64_t b)
{
  // Position p holds sample t = start + p - 1: the signal's samples are positions lo..hi, in
  // one copy, and the positions before and after them are zeros. (A stream that does not know
  // its length yet gives the largest int64_t: signal_samples - start is formed only when the
  // block reaches past the end, so that it cannot overflow.)
  const int64_t start = block_first_sample(b);
  const int64_t lo = std::max<int64_t>(1, 1 - start);
  const int64_t hi = start <= signal_samples - buffer_samples ? buffer_samples : signal_samples - start;
  int16_t* out = block.data();
  if (lo > hi) {
    std::fill(out + 1, out + buffer_samples + 1, int16_t{0});
    return;
  }
  std::fill(out + 1, out + lo, int16_t{0});
  const int16_t* from = samples.data() + (start + lo - 1 - first);
  std::copy(from, from + (hi - lo + 1), out + lo);
  std::fill(out + hi + 1, out + buffer_samples + 1, int16_t{0});
}

// The frames of a run over total_ms milliseconds of input (whole or not), with or without an
// end time: the last millisecond analysed, the samples each channel must hold for it, and the
// frame count, of which frames 0 .. nframes - 2 are reported (the last one is never smoothed).
// A file of T whole milliseconds gives nframes = T + 1; with -e E (E < T) it gives E + 1.
struct run_frames {
  int32_t last_ms = 0;
  int64_t nsamples = 0;
  int64_t nframes = 0;
};

inline run_frames frames_of_run(double total_ms, int32_t end_time, bool end_given)
{
  run_frames r;
  const int64_t whole_ms = static_cast<int64_t>(std::trunc(total_ms));
  r.last_ms = end_given ? end_time : static_cast<int32_t>(std::trunc(total_ms - 1.0));
  // Compared as unsigned 32-bit numbers: an input under 1 ms keeps the end time it has.
  if (static_cast<uint32_t>(r.last_ms) > static_cast<uint32_t>(whole_ms - 1)) r.last_ms = static_cast<int32_t>(whole_ms - 1);
  r.nsamples = (static_cast<int64_t>(r.last_ms) + 1) * block_step_samples;
  r.nframes = end_given ? static_cast<int64_t>(r.last_ms) + 1 : static_cast<int64_t>(r.last_ms) + 2;
  return r;
}
