// FIR filtering of a mono 16-bit WAV file into another, block by block, with the delay removed.
#include "prefilter/fir.h"

#include "dsp/fft_convolution.h"
#include "dsp/kernel_build.h"
#include "support/messages.h"
#include "support/parallel.h"

#include <algorithm>
#include <cassert>
#include <barrier>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

using kadmire::error_kind;

namespace {

// The window holds the last (order) samples before the block, then the block itself. The
// samples are kept as doubles: a 16-bit sample is exact in any floating type, and the kernel
// then needs no conversion in its inner loop.
constexpr int window_samples = (fir_max_coeffs - 1) + fir_block_samples;
// Outputs summed side by side in the filter kernel; divides fir_block_samples, so a tile
// never reads past the window.
constexpr int tile_outputs = 32;
static_assert(fir_block_samples % tile_outputs == 0);
constexpr double clip_limit = 32767.0;
// Outputs below which a pair of segments is summed directly rather than transformed.
constexpr int direct_below = 1024;
// Outputs of a pair of segments, which one transform gives; a block holds block_pairs of them.
constexpr int pair_outputs = 2 * static_cast<int>(fft_correlator::segment_outputs);
constexpr int block_pairs = (fir_block_samples + pair_outputs - 1) / pair_outputs;

// The kernel is built twice on x86-64, for the baseline and for processors with AVX2 (four
// products per instruction); the loader picks the copy the processor can run. Every product of
// a single-precision coefficient and a 16-bit sample is exact, so both give the same sums.

// ---------------------------------------------------------------------------------------------
// Filter kernel

// Fills y[k] = sum over i = 0..ncoeffs-1 of c[i] * window[k + i] for k = 0..count-1 (the first
// coefficient meets the earliest sample); c holds single-precision coefficients, window
// 16-bit samples. Each sum runs over i in increasing order in double; every product of a
// single-precision coefficient and a 16-bit sample is exact in double, so the result is
// that of the plain double loop however the outputs are grouped, with or without fused
// multiply-adds. Outputs are summed tile_outputs at a time with the loop over the tile
// innermost, which vectorises without reordering any sum. Reads window up to (count rounded up to tile_outputs) - 1 +
// ncoeffs - 1; count may be 0.
KADMIRE_KERNEL_CLONES
void filter_outputs(const double* c, int ncoeffs, const double* window, int count, double* y)
{
  for (int k0 = 0; k0 < count; k0 += tile_outputs) {
    double acc[tile_outputs] = {};
    for (int i = 0; i < ncoeffs; ++i) {
      const double ci = c[i];
      const double* w = window + k0 + i;
      for (int j = 0; j < tile_outputs; ++j) acc[j] += ci * w[j];
    }
    const int n = std::min(tile_outputs, count - k0);
    for (int j = 0; j < n; ++j) y[k0 + j] = acc[j];
  }
}

// One result as a 16-bit sample: clipped at +-32767 (counted, extremes kept), otherwise
// truncated toward zero. Exactly +-32767 is no clipping.
int16_t clip_to_sample(double y, clip_record& clips)
{
  if (y > clip_limit) {
    if (clips.overflows == 0 || y > clips.largest) clips.largest = y;
    ++clips.overflows;
    return 32767;
  }
  if (y < -clip_limit) {
    if (clips.underflows == 0 || y < clips.smallest) clips.smallest = y;
    ++clips.underflows;
    return -32767;
  }
  return static_cast<int16_t>(y);
}

// Threads that filter the blocks of one file together. Each block's outputs are split into
// consecutive ranges of whole tiles, one per member; the outputs are independent sums, each
// computed exactly as on one thread. The members wait at a barrier between blocks, so they are
// started once per file, not once per block.
struct filter_team {
  explicit filter_team(int size)
      : members(size), start(size), finish(size), direct_outputs(static_cast<std::size_t>(size), 0)
  {
  }
  filter_team(const filter_team&) = delete;
  filter_team& operator=(const filter_team&) = delete;
  // A filter dropped between two blocks (a failure thrown in the middle of a file) still
  // releases the members, which then wait for the next block.
  ~filter_team()
  {
    if (!file_done && !threads.empty()) {
      file_done = true;
      start.arrive_and_wait();
    }
    for (std::thread& th : threads)
      if (th.joinable()) th.join();
  }
  int members;
  std::barrier<> start;   // a block is ready (or the file is done)
  std::barrier<> finish;  // every member has filtered its range
  const double* c = nullptr;
  int ncoeffs = 0;
  const double* window = nullptr;
  int count = 0;
  double* sums = nullptr;
  // The transform path (nullptr: every output by the direct sum), its work arrays per member,
  // the samples of the window that hold data, and per member the outputs recomputed directly.
  const fft_correlator* correlator = nullptr;
  std::vector<fft_correlator::scratch> scratch;
  int available = 0;
  std::vector<long> direct_outputs;
  bool file_done = false;
  std::vector<std::thread> threads;
};

// Outputs of member m: from the m-th share of count, rounded down to a whole tile.
int share_start(int count, int m, int members)
{
  if (m >= members) return count;
  return static_cast<int>(static_cast<long>(count) * m / members / tile_outputs * tile_outputs);
}

// Outputs first .. first + count - 1 of the block by the transform, each one whose value lies
// so close to a truncation boundary (an integer) or to the clipping limit that the transform's
// rounding could put it on the other side recomputed by the direct sum: whole tiles of
// tile_outputs around it, by the kernel of the direct path. The outputs that are kept from the
// transform thus truncate as the direct sums do, and every clipped output is a direct sum.
void filter_pair(filter_team& team, int m, int first, int count)
{
  // A transform costs about what 1000 direct sums cost: fewer outputs (a short flush) are
  // summed directly.
  if (count < direct_below) {
    filter_outputs(team.c, team.ncoeffs, team.window + first, count, team.sums + first);
    return;
  }
  const double bound = team.correlator->correlate(team.window + first, static_cast<std::size_t>(team.available - first),
                                                  static_cast<std::size_t>(count), team.sums + first,
                                                  team.scratch[static_cast<std::size_t>(m)]);
  // The bound plus room for the rounding of y -+ margin (below 32768 u = 3.6e-12): the
  // rounded interval then still holds every value the direct sum can take.
  const double margin = bound + 1e-9;
  long direct = 0;
  for (int k0 = first; k0 < first + count; k0 += tile_outputs) {
    const int n = std::min(tile_outputs, first + count - k0);
    int near = 0;
    for (int k = k0; k < k0 + n; ++k) {
      const double y = team.sums[k];
      const double low = y - margin;
      const double high = y + margin;
      near += !(high < clip_limit && low > -clip_limit && std::trunc(low) == std::trunc(high));
    }
    if (near > 0) {
      filter_outputs(team.c, team.ncoeffs, team.window + k0, n, team.sums + k0);
      direct += near;
    }
  }
  team.direct_outputs[static_cast<std::size_t>(m)] += direct;
}

void filter_share(filter_team& team, int m)
{
  if (team.correlator) {
    // Pairs of segments, one transform each, dealt out to the members in turn.
    const int pairs = (team.count + pair_outputs - 1) / pair_outputs;
    for (int p = m; p < pairs; p += team.members)
      filter_pair(team, m, p * pair_outputs, std::min(pair_outputs, team.count - p * pair_outputs));
    return;
  }
  const int first = share_start(team.count, m, team.members);
  const int last = share_start(team.count, m + 1, team.members);
  filter_outputs(team.c, team.ncoeffs, team.window + first, last - first, team.sums + first);
}

void team_member(filter_team& team, int m)
{
  for (;;) {
    team.start.arrive_and_wait();
    if (team.file_done) return;
    filter_share(team, m);
    team.finish.arrive_and_wait();
  }
}

// Starts members 1.. of the team (member 0 is the calling thread). A member that cannot be
// started leaves the team: the others share its outputs.
void start_team(filter_team& team)
{
  const int wanted = team.members;
  for (int m = 1; m < wanted; ++m) {
    try {
      team.threads.emplace_back(team_member, std::ref(team), static_cast<int>(team.threads.size()) + 1);
    } catch (const std::system_error&) {
      team.start.arrive_and_drop();
      team.finish.arrive_and_drop();
      --team.members;
    }
  }
}

void stop_team(filter_team& team)
{
  team.file_done = true;
  team.start.arrive_and_wait();
  for (std::thread& th : team.threads) th.join();
  team.threads.clear();
}

// Filters count outputs from the window with the team into sums.
void filter_block(filter_team& team, const std::vector<double>& c, int ncoeffs, const std::vector<double>& window,
                  int count, std::vector<double>& sums)
{
  team.c = c.data();
  team.ncoeffs = ncoeffs;
  team.window = window.data();
  team.count = count;
  team.available = count + ncoeffs - 1;
  team.sums = sums.data();
  team.start.arrive_and_wait();
  filter_share(team, 0);
  team.finish.arrive_and_wait();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The filter as a stream

struct fir_engine::state {
  std::vector<double> c;
  int ncoeffs = 0;
  int order = 0;
  int delay = 0;
  // window[0 .. order-1]: the samples before the block; window[order ..]: the block so far.
  std::vector<double> window = std::vector<double>(window_samples, 0.0);
  int filled = 0;
  int64_t results = 0;  // sums formed so far; the first `delay` of them precede the first sample
  std::vector<double> sums = std::vector<double>(fir_block_samples);
  clip_record clips;
  std::unique_ptr<fft_correlator> correlator;  // the transform path; null for the direct one
  std::unique_ptr<filter_team> team;
  bool finished = false;

  // Filters the block so far and appends its outputs, the first `delay` results of the
  // stream dropped; the last `order` samples become the history of the next block.
  void run_block(std::vector<int16_t>& out)
  {
    filter_block(*team, c, ncoeffs, window, filled, sums);
    for (int k = 0; k < filled; ++k, ++results)
      if (results >= delay) out.push_back(clip_to_sample(sums[static_cast<std::size_t>(k)], clips));
    std::copy(window.begin() + filled, window.begin() + filled + order, window.begin());
    filled = 0;
  }

  void push(int16_t sample_or_zero, std::vector<int16_t>& out)
  {
    window[static_cast<std::size_t>(order + filled)] = sample_or_zero;
    if (++filled == fir_block_samples) run_block(out);
  }
};

fir_engine::fir_engine(const std::vector<float>& coefficients, int threads, fir_method method)
    : s_(std::make_unique<state>())
{
  if (coefficients.empty() || coefficients.size() > static_cast<std::size_t>(fir_max_coeffs))
    fir_quit(error_kind::unreadable_input, "filter file incorrect size:",
             coefficients.empty() ? "0 but needs at least 1 coefficient"
                                  : std::to_string(coefficients.size()) + " but can only handle " +
                                        std::to_string(fir_max_coeffs) + " coefficients");
  s_->c.assign(coefficients.begin(), coefficients.end());
  s_->ncoeffs = static_cast<int>(coefficients.size());
  s_->order = s_->ncoeffs - 1;
  s_->delay = s_->order / 2;
  // On the transform path a block is filtered in pairs of segments, a member each: members
  // beyond the block's pairs would only wait at the barriers, on processors the analysis uses.
  if (method == fir_method::transform) threads = std::min(threads, block_pairs);
  s_->team = std::make_unique<filter_team>(std::max(1, threads));
  if (method == fir_method::transform) {
    s_->correlator = std::make_unique<fft_correlator>(s_->c);
    s_->team->correlator = s_->correlator.get();
    for (int m = 0; m < s_->team->members; ++m) s_->team->scratch.push_back(s_->correlator->make_scratch());
  }
  start_team(*s_->team);
}

fir_engine::~fir_engine()
{
  if (s_ && s_->team && !s_->finished) stop_team(*s_->team);
}

fir_engine::fir_engine(fir_engine&&) noexcept = default;

void fir_engine::add(std::span<const int16_t> samples, std::vector<int16_t>& out)
{
  assert(!s_->finished);
  for (const int16_t x : samples) s_->push(x, out);
}

void fir_engine::flush(std::vector<int16_t>& out)
{
  assert(!s_->finished);
  s_->run_block(out);
}

void fir_engine::finish(std::vector<int16_t>& out)
{
  assert(!s_->finished);
  // Zeros after the last sample bring out the last `delay` results.
  for (int k = 0; k < s_->delay; ++k) s_->push(0, out);
  s_->run_block(out);
  s_->finished = true;
  stop_team(*s_->team);
}

const clip_record& fir_engine::clips() const { return s_->clips; }

long fir_engine::direct_outputs() const
{
  long total = 0;
  for (const long n : s_->team->direct_outputs) total += n;
  return total;
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Writes samples as 16-bit little-endian values. Flushed at once, so that a full disk or a
// file-size limit is reported by the write it stops, not later at the close; a write that
// stores only part of its samples is as much a failure as one that stores none.
void write_samples(std::FILE* out, std::span<const int16_t> samples, const char* failure)
{
  if (samples.empty()) return;
  std::vector<unsigned char> bytes;
  kadmire::append_wav_samples(samples, bytes);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0)
    fir_quit(error_kind::output_failure, failure, "");
}

// Reads up to max_samples 16-bit little-endian samples; a read error counts as the end.
std::size_t read_block(std::FILE* in, long max_samples, std::vector<unsigned char>& raw, std::vector<int16_t>& block)
{
  const auto wanted = static_cast<std::size_t>(std::min<long>(max_samples, fir_block_samples));
  const std::size_t got = std::fread(raw.data(), 2, wanted, in);
  block.resize(got);
  decode_samples(raw.data(), got, block.data());
  return got;
}

}  // namespace

clip_record fir_sub(const std::string& in_name, std::FILE* in, const std::string& out_name,
                    const std::function<std::FILE*()>& create_output, const std::string& coeff_name,
                    const WavFormat& format, int threads, const message_sinks& messages)
{
  // The filter runs over consecutive samples: interleaved channels would be mixed into one.
  if (format.nchans != 1) fir_quit(error_kind::invalid_call, "input file is not MONO:", in_name);
  const uint32_t data_words = format.data_bytes / 2u;
  const line_sink& diagnostics = messages.diagnostics;
  emit(diagnostics, "\nfir_sub1: Input  file: %s", in_name.c_str());
  emit(diagnostics, "\nfir_sub1: Output file: %s\n", out_name.c_str());
  emit(diagnostics, "\nnchans = %d", format.nchans);
  emit(diagnostics, "\ndata_bytes = %d,  data_words = %d 16 bit words per channel\n\n",
       static_cast<int>(format.data_bytes), static_cast<int>(data_words));

  file_handle coeff_stream(std::fopen(coeff_name.c_str(), "r"));
  if (!coeff_stream) fir_quit(kadmire::missing_or_unreadable(coeff_name), "Can't open FILTER file:", coeff_name);

  std::FILE* out = create_output();
  if (!out) fir_quit(error_kind::output_failure, "Can't Create OUTPUT file:", out_name);
  std::fseek(out, 0, SEEK_SET);
  write_wav_header(out, format.data_bytes, format);

  std::vector<float> c_single;
  const int ncoeffs = read_fir_coeffs(coeff_stream.get(), c_single, fir_gain, diagnostics);
  // A file may declare no coefficients at all; there is no filter to run then.
  if (ncoeffs < 1)
    fir_quit(error_kind::unreadable_input, "filter file incorrect size:", "0 but needs at least 1 coefficient");
  coeff_stream.reset();
  c_single.resize(static_cast<std::size_t>(ncoeffs));
  // A short file gets fewer filtering threads: one per block of samples, up to `threads`.
  fir_engine engine(c_single, static_cast<int>(std::clamp<long>(threads, 1, 1 + static_cast<long>(data_words) / fir_block_samples)));

  // Samples are taken up to the end of the data chunk: anything after it is not sound. The
  // write failures are numbered by where they happen: the first block, a later one, the tail
  // of a file shorter than the filter's delay, the tail of a longer one.
  std::vector<unsigned char> raw(2 * fir_block_samples);
  std::vector<int16_t> block;
  std::vector<int16_t> outputs;
  long samples_left = static_cast<long>(data_words);
  long samples_done = 0;
  for (bool first = true;; first = false) {
    const std::size_t got = read_block(in, samples_left, raw, block);
    if (!first && got == 0) break;
    samples_left -= static_cast<long>(got);
    outputs.clear();
    engine.add(block, outputs);
    engine.flush(outputs);
    write_samples(out, outputs, first ? " Error 1 in WRITING mono output data" : " Error 2 in WRITING mono output data");
    samples_done += static_cast<long>(got);
    emit(diagnostics, "%7ld\n", samples_done);
    if (got != static_cast<std::size_t>(fir_block_samples)) break;
  }
  outputs.clear();
  engine.finish(outputs);
  const bool short_file = samples_done <= (ncoeffs - 1) / 2;
  write_samples(out, outputs, short_file ? " Error 3 in WRITING mono output data" : " Error 4 in WRITING mono output data");

  // A data chunk cut short on disk gives fewer samples than its header declares: the
  // header then tells the true length, so the file can be read back.
  if (static_cast<uint64_t>(samples_done) * 2u != format.data_bytes) {
    std::fseek(out, 0, SEEK_SET);
    write_wav_header(out, static_cast<uint32_t>(samples_done * 2), format);
  }
  if (std::fflush(out) != 0 || std::ferror(out))
    fir_quit(error_kind::output_failure, " Error in CLOSING mono output data", "");
  return engine.clips();
}
