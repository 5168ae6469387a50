// FIR filtering of a mono 16-bit WAV file into another, block by block, with the delay removed.
#include "driver/globals.h"
#include "fir/fir.h"
#include "numeric/parallel.h"

#include <algorithm>
#include <barrier>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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
// A file gets one filtering thread per this many samples, up to one per processor.
constexpr long samples_per_thread = 16384;

// The kernel is built twice on x86-64, for the baseline and for processors with AVX2 and FMA
// (four products per instruction); the loader picks the copy the processor can run.
// The loader picks the copy while the program starts, before a thread sanitizer's runtime is
// ready to watch the code that picks: sanitized for threads, there is one copy only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define FIR_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define FIR_KERNEL_CLONES
#endif

// Results beyond the 16-bit range, kept for the report at the end.
struct clip_record {
  long overflows = 0;
  long underflows = 0;
  double largest = 0.0;
  double smallest = 0.0;
};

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
FIR_KERNEL_CLONES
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
  explicit filter_team(int size) : members(size), start(size), finish(size) {}
  filter_team(const filter_team&) = delete;
  filter_team& operator=(const filter_team&) = delete;
  // A run ended between two blocks (a harness that turns the end into an exception) still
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
  bool file_done = false;
  std::vector<std::thread> threads;
};

// Outputs of member m: from the m-th share of count, rounded down to a whole tile.
int share_start(int count, int m, int members)
{
  if (m >= members) return count;
  return static_cast<int>(static_cast<long>(count) * m / members / tile_outputs * tile_outputs);
}

void filter_share(const filter_team& team, int m)
{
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

// Filters count outputs from the window with the team and stores them as little-endian
// 16-bit samples in out_bytes (2 bytes per output).
void filter_block(filter_team& team, const std::vector<double>& c, int ncoeffs, const std::vector<double>& window,
                  int count, std::vector<double>& sums, std::vector<unsigned char>& out_bytes, clip_record& clips)
{
  team.c = c.data();
  team.ncoeffs = ncoeffs;
  team.window = window.data();
  team.count = count;
  team.sums = sums.data();
  team.start.arrive_and_wait();
  filter_share(team, 0);
  team.finish.arrive_and_wait();
  for (int k = 0; k < count; ++k) {
    const auto bits = static_cast<uint16_t>(clip_to_sample(sums[static_cast<std::size_t>(k)], clips));
    out_bytes[2 * static_cast<std::size_t>(k)] = static_cast<unsigned char>(bits & 0xff);
    out_bytes[2 * static_cast<std::size_t>(k) + 1] = static_cast<unsigned char>(bits >> 8);
  }
}

// ---------------------------------------------------------------------------------------------
// Files

// Reads up to max_samples 16-bit little-endian samples into the window from element `at`
// on. Returns the number read (a read error counts as the end of the file).
int read_block(std::FILE* in, long max_samples, std::vector<unsigned char>& raw, std::vector<double>& window, int at)
{
  const auto wanted = static_cast<std::size_t>(std::min<long>(max_samples, fir_block_samples));
  const std::size_t got = std::fread(raw.data(), 2, wanted, in);
  for (std::size_t k = 0; k < got; ++k) {
    const auto bits = static_cast<uint16_t>(raw[2 * k] | (raw[2 * k + 1] << 8));
    window[static_cast<std::size_t>(at) + k] = static_cast<int16_t>(bits);
  }
  return static_cast<int>(got);
}

// Writes output samples first..first+count-1 of out_bytes. Flushed at once, so that a full
// disk or a file-size limit is reported by the write it stops, not later at the close; a
// write that stores only part of its samples is as much a failure as one that stores none.
void write_samples(std::FILE* out, const std::vector<unsigned char>& out_bytes, int first, int count,
                   const char* failure)
{
  if (count <= 0) return;
  const std::size_t stored = std::fwrite(out_bytes.data() + 2 * static_cast<std::size_t>(first), 2,
                                         static_cast<std::size_t>(count), out);
  if (stored != static_cast<std::size_t>(count) || std::fflush(out) != 0) fir_quit(failure, "");
}

template <typename T>
std::vector<T> allocate_or_exit(std::size_t count, const char* message)
{
  try {
    return std::vector<T>(count);
  } catch (const std::bad_alloc&) {
    std::printf(message, 0);
    end_run(1);
  }
}

// The report's figures are single-precision values; one beyond that range stays as it is.
double as_single(double v)
{
  if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return v;
  return static_cast<double>(static_cast<float>(v));
}

void print_clip_report(const clip_record& clips)
{
  if (clips.overflows > 0) {
    const double largest = as_single(clips.largest);
    std::printf("\nfir_sub (fir_sub1) :  %7ld overflows,  maximum %7.1f = %6.2f dB\n", clips.overflows, largest,
                20.0 * std::log10(largest / clip_limit));
  }
  if (clips.underflows > 0) {
    const double smallest = as_single(clips.smallest);
    std::printf("\nfir_sub (fir_sub1) :  %7ld underflows, minimum %7.1f = %6.2f dB\n", clips.underflows, smallest,
                20.0 * std::log10(-smallest / clip_limit));
  }
}

}  // namespace

void fir_sub(const std::string& in_name, file_handle& in_stream, const std::string& out_name,
             const std::string& coeff_name, const WavFormat& format)
{
  // The filter runs over consecutive samples: interleaved channels would be mixed into one.
  if (format.nchans != 1) fir_quit("input file is not MONO:", in_name);
  const uint32_t data_words = format.data_bytes / 2u;
  if (verbose) {
    std::printf("\nfir_sub1: Input  file: %s", in_name.c_str());
    std::printf("\nfir_sub1: Output file: %s\n", out_name.c_str());
    std::printf("\nnchans = %d", format.nchans);
    std::printf("\ndata_bytes = %d,  data_words = %d 16 bit words per channel\n\n", static_cast<int>(format.data_bytes),
                static_cast<int>(data_words));
  }

  file_handle coeff_stream(std::fopen(coeff_name.c_str(), "r"));
  if (!coeff_stream) fir_quit("Can't open FILTER file:", coeff_name);
  std::fseek(coeff_stream.get(), 0, SEEK_SET);

  std::vector<double> window =
      allocate_or_exit<double>(window_samples, "fir_sub1: out of MEMORY for float INPUT area, chan = %d\n");

  file_handle out_stream(std::fopen(out_name.c_str(), "wb"));
  if (!out_stream) fir_quit("Can't Create OUTPUT file:", out_name);
  std::FILE* out = out_stream.get();
  std::fseek(out, 0, SEEK_SET);
  write_wav_header(out, format.data_bytes, format);

  std::vector<float> c_single;
  const int ncoeffs = read_fir_coeffs(coeff_stream.get(), c_single, fir_gain);
  // A file may declare no coefficients at all; there is no filter to run then.
  if (ncoeffs < 1) fir_quit("filter file incorrect size:", "0 but needs at least 1 coefficient");
  coeff_stream.reset();
  const int order = ncoeffs - 1;
  const int delay = order / 2;
  const std::vector<double> c(c_single.begin(), c_single.end());

  std::vector<unsigned char> raw = allocate_or_exit<unsigned char>(2 * fir_block_samples,
                                                                   "fir_sub1: malloc error making temp_buf\n");
  std::vector<unsigned char> out_bytes(2 * fir_block_samples);
  std::vector<double> sums(fir_block_samples);
  clip_record clips;
  filter_team team(static_cast<int>(std::clamp<long>(usable_processors(), 1, 1 + static_cast<long>(data_words) / samples_per_thread)));
  start_team(team);

  // Samples are taken up to the end of the data chunk: anything after it is not sound.
  long samples_left = static_cast<long>(data_words);
  long samples_done = 0;
  bool short_file = false;
  int short_length = 0;
  for (bool first = true;; first = false) {
    const int grabsize = read_block(in_stream.get(), samples_left, raw, window, order);
    if (!first && grabsize == 0) break;
    samples_left -= grabsize;
    filter_block(team, c, ncoeffs, window, grabsize, sums, out_bytes, clips);
    if (first) {
      // The first D results belong before the first sample: they are dropped, and the tail
      // makes up for them. A file no longer than the delay is written from the tail alone.
      if (grabsize > delay) {
        write_samples(out, out_bytes, delay, grabsize - delay, " Error 1 in WRITING mono output data");
      } else {
        short_file = true;
        short_length = grabsize;
      }
    } else {
      write_samples(out, out_bytes, 0, grabsize, " Error 2 in WRITING mono output data");
    }
    // The last (order) samples are the history of the next block.
    std::copy(window.begin() + grabsize, window.begin() + grabsize + order, window.begin());
    samples_done += grabsize;
    if (verbose) std::printf("%7ld\n", samples_done);
    std::fflush(stdout);
    if (grabsize != fir_block_samples) break;
  }

  // Tail: D zeros after the last sample bring out the last D results.
  std::fill(window.begin() + order, window.begin() + order + delay, 0.0);
  filter_block(team, c, ncoeffs, window, delay, sums, out_bytes, clips);
  stop_team(team);
  if (short_file)
    write_samples(out, out_bytes, delay - short_length, short_length, " Error 3 in WRITING mono output data");
  else
    write_samples(out, out_bytes, 0, delay, " Error 4 in WRITING mono output data");

  // A data chunk cut short on disk gives fewer samples than its header declares: the
  // header then tells the true length, so the file can be read back.
  if (static_cast<uint64_t>(samples_done) * 2u != format.data_bytes) {
    std::fseek(out, 0, SEEK_SET);
    write_wav_header(out, static_cast<uint32_t>(samples_done * 2), format);
  }

  in_stream.reset();
  if (std::fclose(out_stream.release()) != 0) fir_quit(" Error in CLOSING mono output data", "");
  print_clip_report(clips);
}
