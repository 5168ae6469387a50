// KADMIRE: the time-varying loudness of a two-channel sound heard with the left channel at the
// left ear and the right channel at the right ear, millisecond by millisecond, and the peak,
// RMS and active level of each channel. This header is the whole contract of the library.
//
// Samples are 16-bit signed integers at 32000 Hz; stereo samples are interleaved (left,
// right, left, ...). Everything is added in pieces of any size: the results do not depend on
// how the signal was cut. Objects hold all their state; two of them, on two threads, never
// meet. Failures are thrown as kadmire::error; nothing is printed and the process never ends.
//
//   kadmire::settings s;                        // 100 dB SPL for full scale, no prefilter
//   s.prefilter[0] = s.prefilter[1] = kadmire::prefilter_by_name("df.32k");
//   kadmire::loudness_stream stream(s);
//   for (each piece) for (const kadmire::frame& f : stream.add(piece).frames) use(f);
//   kadmire::stream_end end = stream.finish();  // the last frames and the maxima
#pragma once

#include "kadmire/error.h"
#include "kadmire/recording.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadmire {

// ---- Constants of the model ------------------------------------------------------------------

inline constexpr int sample_rate_hz = 32000;
inline constexpr int frame_samples = 32;     // one frame (one row of the report) is 1 ms
inline constexpr int pattern_points = 150;   // excitation grid: 1.75 to 39.0 Cam, 0.25 Cam apart
inline constexpr double no_signal_db = -99999.0;  // level of a channel without signal

// The version of the library, as the command line prints it.
const char* version();

// The processors this process may run on: what a thread count of 0 uses.
int usable_processors();

// Centre frequency in Hz of each of the pattern_points grid points (index 0 is 1.75 Cam).
std::vector<double> pattern_frequencies_hz();
// Position in Cam of each grid point: 1.75 + 0.25 i.
std::vector<double> pattern_cams();

// ---- Settings --------------------------------------------------------------------------------

// How each 1-ms block is computed: the plain model, step by step as the model is written, or
// the same arithmetic rearranged for speed (every value within 1e-9 relative of the plain one).
enum class block_model { fast, plain };

// A prefilter for the listening condition: FIR coefficients as applied (the coefficient file's
// values times its gain, rounded to single precision). The filter's delay, (N - 1) / 2
// samples, is removed, so its output is aligned with its input.
struct fir_filter {
  std::string title;
  std::vector<float> coefficients;
};

// Most coefficients a prefilter may have (an order of 4096).
inline constexpr int max_prefilter_coefficients = 4097;

// Receives each diagnostic line (with its line feed) of the plain model, as -v prints them.
using diagnostic_sink = std::function<void(std::string_view)>;

// The defaults every front end takes for what it is not told: the calibration level of each
// channel in dB SPL (a full-scale 1 kHz sinusoid at 100 dB SPL), the discard range in dB, and
// the prefilter of each ear by name (diffuse field; settings itself holds no prefilter until
// one is read, see prefilter_by_name).
inline constexpr double default_calibration_db = 100.0;
inline constexpr double default_discard_db = 60.0;
inline constexpr std::string_view default_prefilter_name = "df.32k";

struct settings {
  // Sound pressure level in dB SPL that a full-scale 1 kHz sinusoid in each channel stands
  // for (left, right).
  std::array<double, 2> calibration_db{default_calibration_db, default_calibration_db};
  // Prefilter of each channel (left, right), or none.
  std::array<std::optional<fir_filter>, 2> prefilter{};
  // Spectral components more than this many dB below each block's maximum are discarded.
  double discard_db = default_discard_db;
  // When set, the analysis ends there: frames 0 .. end_ms - 1 at most (as -e of the program).
  std::optional<std::int32_t> end_ms;
  block_model model = block_model::fast;
  // Threads of the analysis; 0 uses every processor this process may run on, and so does a
  // larger count than that (the results are the same on any number of threads).
  int threads = 0;
  // Keep each ear's specific loudness per frame, before and after the two ears inhibit each
  // other (frame_batch::specific and specific_inhibited).
  bool keep_specific = false;
  // Diagnostic lines of the plain model, when set (and model is plain).
  diagnostic_sink diagnostics;
  // For a live meter: loudness_stream::add() returns every frame whose samples are all in,
  // rather than waiting to analyse frames many at a time (see loudness_stream for the delay).
  // The frames are the same, bit for bit, either way.
  bool low_latency = false;
};

// Checks what settings the model can compute finite numbers for: each calibration level at
// most max_calibration_db, a finite discard range, an end time not negative, a prefilter
// with at least one finite coefficient. Throws kadmire::error (bad_settings) otherwise.
void check_settings(const settings& s);

// The discard range a front end may set (kadmire-batch --discard-db, Python's discard_db): a
// finite number of dB, not negative (a negative range keeps no spectral component, and every
// loudness is 0). Throws kadmire::error (bad_settings) otherwise. check_settings itself takes
// any finite range, as the command line's -x does.
void check_discard_db(double discard_db);

// The largest calibration level accepted: about the loudest sinusoid air can carry (a
// pressure amplitude of one atmosphere is 194 dB SPL), with room to spare.
inline constexpr double max_calibration_db = 200.0;
// Whether the model can analyse a channel calibrated at level_db: a finite level of at most
// max_calibration_db (above it the spectral intensities overflow and the loudness is NaN).
// check_settings refuses the others; a front end that says so in its own words asks this.
bool calibration_computable(double level_db);

// ---- Loudness ----------------------------------------------------------------------------------

// The floor of the phon scale: the level of a loudness too small for the scale (silence
// included); no audible sound is at it.
inline constexpr double phon_scale_floor = -25.0;

// One ear's loudness in one frame, after the inhibition by the other ear: the values whose
// sums (left plus right, in sones) are the binaural ones. The phons are those of the ear's own
// sones; a silent ear is at the floor of the phon scale, -25 phons.
struct ear_frame {
  double instantaneous_sone = 0.0, instantaneous_phon = 0.0;
  double short_term_sone = 0.0, short_term_phon = 0.0;
  double long_term_sone = 0.0, long_term_phon = 0.0;
};

// One millisecond of the binaural loudness: both ears together, and each ear (0 left).
struct frame {
  std::int64_t ms = 0;                 // the frame's time: the sound at ms milliseconds
  double instantaneous_sone = 0.0, instantaneous_phon = 0.0;
  double short_term_sone = 0.0, short_term_phon = 0.0;  // attack 22 ms, release 30 ms
  double long_term_sone = 0.0, long_term_phon = 0.0;    // attack 100 ms, release 750 ms
  std::array<ear_frame, 2> ear{};
};

// The six loudness series of a frame, and of each ear's frame, in the order of the command
// line's table: their names (those of the fields above, and of the CSV's columns) and a
// frame's values in that order.
inline constexpr std::size_t series_count = 6;
inline constexpr std::array<std::string_view, series_count> series_names = {
    "instantaneous_sone", "instantaneous_phon", "short_term_sone", "short_term_phon", "long_term_sone", "long_term_phon"};
inline std::array<double, series_count> series_values(const ear_frame& f)
{
  return {f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone, f.short_term_phon, f.long_term_sone,
          f.long_term_phon};
}
inline std::array<double, series_count> series_values(const frame& f)
{
  return {f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone, f.short_term_phon, f.long_term_sone,
          f.long_term_phon};
}

// The time constants in ms of the short-term and long-term smoothing of each ear's loudness:
// a coefficient a applied once per 1-ms frame has the time constant -1 / ln(1 - a) ms (about
// 21.7 ms attack and 29.8 ms release short-term, 99.5 ms and 751 ms long-term).
struct smoothing_times {
  double short_term_attack_ms = 0.0, short_term_release_ms = 0.0;
  double long_term_attack_ms = 0.0, long_term_release_ms = 0.0;
};
smoothing_times smoothing_time_constants();

// Frames completed by one call, in order. With keep_specific, specific[ear] holds
// frames.size() x pattern_points values (row by row, sones per Cam) of each ear (0 left)
// before the inhibition by the other ear, specific_inhibited[ear] the same after it: the
// inhibited values of a frame, summed over the grid times its 0.25-Cam step, give the ear's
// instantaneous loudness (up to the 1e-13-sone floor of the six points below the grid).
struct frame_batch {
  std::vector<frame> frames;
  std::array<std::vector<double>, 2> specific;
  std::array<std::vector<double>, 2> specific_inhibited;
};

// A largest value and the frame it was first reached in (-100 and -1 for no frame).
struct maximum {
  double value = -100.0;
  std::int64_t ms = -1;
};

struct loudness_maxima {
  maximum short_term_sone, short_term_phon, long_term_sone, long_term_phon;
};

// Filtered samples beyond the 16-bit range, clipped to +-32767: counts and extremes (the
// extremes are 0 when there were none).
struct clip_count {
  std::int64_t overflows = 0, underflows = 0;
  double largest = 0.0, smallest = 0.0;
};

struct stream_end {
  frame_batch rest;                  // the frames not yet returned
  loudness_maxima maxima;            // over every frame of the run
  std::int64_t frame_count = 0;      // frames of the whole run
  std::array<clip_count, 2> clipped; // by each channel's prefilter
};

// The number of frames (1-ms rows) a run over samples_per_channel samples gives: one per
// whole millisecond; with an end time E, at most E and at most one less than the whole
// milliseconds. Fewer than 32 samples give none.
std::int64_t reported_frames(std::int64_t samples_per_channel, std::optional<std::int32_t> end_ms);

// The frames a run over samples_per_channel samples asks for: `frames` counts them (frames 0 ..
// frames - 2 are reported; the last one is never smoothed), `samples` is what each channel must
// hold for them (a signal shorter than that reports none).
struct run_extent {
  std::int64_t frames = 0;
  std::int64_t samples = 0;
};
run_extent frames_asked(std::int64_t samples_per_channel, std::optional<std::int32_t> end_ms);

// The analysis as a stream: interleaved stereo samples in, frames out as soon as they are
// complete. A block looks 1024 samples (32 ms) ahead, the prefilter another (N - 1) / 2, so
// frames lag the samples by that much; finish() flushes them. Memory does not grow with
// the length of the signal.
//
// Delay: by default frames are analysed many at a time (at least 32 per thread, and the
// prefilter works in pieces of 16384 samples), so they come in bursts up to about a second
// apart. With settings::low_latency, frame k (the sound at k ms, samples 32 k - 1024 ..
// 32 k + 1023 of the block) is returned by the add() that brings in sample
// 32 k + 1023 + (N - 1) / 2 of the input: a sample is in a returned frame at most
// 1024 + (N - 1) / 2 samples, plus the rest of the piece it came in, after it was added
// (3072 samples, 96 ms, plus the piece, with the 4097 taps of the diffuse-field filter df.32k;
// 1024 samples, 32 ms, without a prefilter). Cost: the prefilter gives out its outputs piece
// by piece, so a frame costs about 10 % more than by default with pieces of 32 ms (1024
// samples), some 15 % more with shorter pieces, a few per cent with pieces of 128 ms.
class loudness_stream {
 public:
  explicit loudness_stream(settings s);  // check_settings first
  ~loudness_stream();
  loudness_stream(loudness_stream&&) noexcept;
  loudness_stream& operator=(loudness_stream&&) noexcept;

  // Adds interleaved stereo samples (an even count). Returns the frames now complete.
  frame_batch add(std::span<const std::int16_t> interleaved);
  // Adds the samples of each channel held apart (left, right: as many of each). Returns the
  // frames now complete; the same frames as the same samples interleaved.
  frame_batch add(std::span<const std::int16_t> left, std::span<const std::int16_t> right);
  // Ends the signal: the remaining frames, the maxima and the frame count. add() and
  // finish() may not be called afterwards.
  stream_end finish();
  // The samples each channel's prefilter has clipped so far (finish() gives the whole run's):
  // for a meter that shows them as they come.
  std::array<clip_count, 2> clipped() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// ---- Statistics of a loudness series --------------------------------------------------------

// The percentile loudness Nx: the value that at most `percent` % of the values exceed. With
// the values sorted from the largest down, the one at 0-based rank floor(percent * n / 100),
// the smallest when that rank is n. Nearest rank, no interpolation, so it is always one of the
// values and a monotonic conversion (sones to phons) commutes with it. N5 is
// exceeded_percentile(short-term sones, 5). percent from 0 to 100; values not empty.
double exceeded_percentile(std::span<const double> values, int percent);
// Its 0-based rank among n >= 1 values sorted from the largest down.
std::size_t exceeded_rank(std::size_t n, int percent);

// ---- Levels --------------------------------------------------------------------------------

// Levels of one channel in dB re a full-scale sinusoid (peak: re full scale), no_signal_db
// for a channel without signal. The active level is that of ITU-T P.56 (method B); activity
// is the share of the signal counted active, in percent.
struct channel_levels {
  double peak_db = no_signal_db, rms_db = no_signal_db, active_db = no_signal_db;
  double activity_percent = 0.0;
};

// Peak, RMS and active level of each channel, in one pass over samples added in pieces.
class level_meter {
 public:
  explicit level_meter(int channels = 2, int sample_rate = sample_rate_hz);
  ~level_meter();
  level_meter(level_meter&&) noexcept;
  level_meter& operator=(level_meter&&) noexcept;

  // Interleaved samples of all channels (a whole number of sample frames).
  void add(std::span<const std::int16_t> interleaved);
  // The levels of everything added so far, per channel.
  std::vector<channel_levels> levels() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The calibration that presents a signal at a level, as kadmire-batch --present-at and
// Python's present_at_db set it: both channels get target_db minus the louder channel's level
// (RMS or P.56 active, in dB re a full-scale sinusoid, of the signal as the analysis hears it),
// so that the difference between the ears stays as recorded and the louder ear hears
// target_db dB SPL. Throws kadmire::error (bad_settings) when neither channel has such a level
// (silence) or target_db is not finite.
enum class level_measure { rms, p56 };
std::array<double, 2> presentation_calibration(std::span<const channel_levels> levels, double target_db,
                                               level_measure by);

// ---- Prefilter -------------------------------------------------------------------------------

// Reads a coefficient file (a title line, the count N and N numbers) and applies its gain.
// Failures: kadmire::error, not_found for a file that is not there (an empty path, as
// locate_coefficient_file gives for a file it cannot find, says so), unreadable_input for one
// that cannot be opened or whose count and numbers cannot be read.
fir_filter read_fir_filter(const std::string& path);

// The file to open for a coefficient file called name: name itself when it exists, else for a
// bare name the copy in the first of data_folders() that holds one; empty when none exists.
std::string locate_coefficient_file(const std::string& name);

// The folders a bare coefficient-file name is looked up in, in order. When the environment
// variable KADMIRE_DATA_DIR is set (and not empty), that folder alone. Otherwise, with <dir>
// the folder of the program (or of the shared object, such as the Python module) the library
// is linked into: <dir>/data (a build tree), <dir>/../share/kadmire (an installed program),
// <dir> itself, then the installation's share/kadmire as configured (the install prefix's,
// and the Debian package's /usr/share/kadmire when that differs).
std::vector<std::string> data_folders();

// The prefilter a front end names, by the one rule every front end follows: "none" for no
// prefilter; "df.32k" (diffuse field) or "ff.32k" (frontal free field), the coefficient files
// that come with the library, or any other bare name, found by locate_coefficient_file; or
// the path of a coefficient file. No other spelling is taken. A file that cannot be found
// throws kadmire::error (not_found) naming it and every folder looked in; one that
// cannot be read, as read_fir_filter does.
std::optional<fir_filter> prefilter_by_name(const std::string& name);

// One channel through a prefilter, in pieces: 16-bit samples in, filtered 16-bit samples out
// (clipped at +-32767, otherwise truncated toward zero), aligned with the input. threads as in
// settings::threads.
class fir_stream {
 public:
  explicit fir_stream(fir_filter filter, int threads = 0);
  ~fir_stream();
  fir_stream(fir_stream&&) noexcept;
  fir_stream& operator=(fir_stream&&) noexcept;

  // Appends to out the outputs now complete (they lag the input by the filter's delay).
  void add(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);
  // Appends the remaining outputs: as many outputs in all as samples went in.
  void finish(std::vector<std::int16_t>& out);
  const clip_count& clipped() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// ---- Whole signals ---------------------------------------------------------------------------

struct analysis {
  std::vector<frame> frames;
  std::array<std::vector<double>, 2> specific;  // with keep_specific, as in frame_batch
  std::array<std::vector<double>, 2> specific_inhibited;
  loudness_maxima maxima;
  std::array<channel_levels, 2> levels;         // of the samples as given (before prefiltering)
  std::array<clip_count, 2> clipped;
};

// The levels and the loudness of a whole stereo signal (interleaved samples).
analysis analyse(std::span<const std::int16_t> interleaved, const settings& s);

// ---- Files -----------------------------------------------------------------------------------

// The calibration tag "CdB(xx,yy)" in a file's path, read as the command line reads it: the
// first "CdB(" anywhere in the path (folders included), then "%d,%d": blanks may precede each
// whole number, the comma must follow the first at once, and reading stops at the first
// character that does not fit. position is the offset just after "CdB("; count the numbers
// read (0, 1 or 2), levels those read (left, right; a level not read is 0). Every front end
// reads the tag through this one function.
struct calibration_tag {
  std::size_t position = 0;
  int count = 0;
  std::array<int, 2> levels{0, 0};
};
std::optional<calibration_tag> find_calibration_tag(const std::string& path);

// The two levels of a complete tag (find_calibration_tag with both numbers read); nothing when
// the path holds no complete tag.
std::optional<std::array<double, 2>> calibration_from_name(const std::string& path);

// Whole numbers of the texts of a command line and of file names: leading blanks, a sign and
// decimal digits up to the first other character; 0 without digits (then *end = pos). Values
// beyond the int range saturate rather than overflow.
int parse_leading_int(const std::string& text, std::size_t pos = 0, std::size_t* end = nullptr);
// Reads "%d,%d" from pos: each number may follow blanks, the comma must follow the first number
// at once. Returns how many numbers were read (0, 1 or 2) into numbers; the others keep theirs.
int read_number_pair(const std::string& text, std::size_t pos, std::array<int, 2>& numbers);

// The layout of a WAV file's samples (16-bit PCM).
struct wav_info {
  int channels = 0;
  int sample_rate = 0;
  std::int64_t frames = 0;  // sample frames (one sample of every channel) in the data chunk
  int block_align = 0;      // bytes per sample frame, as the format chunk states it
  std::uint32_t data_bytes = 0;  // the data chunk's size
};

// What a host hears of a WAV file's header as it is walked, and its say on the layout.
struct wav_open_hooks {
  diagnostic_sink notices;      // each warning as it is found (also kept for warnings())
  diagnostic_sink diagnostics;  // a line per chunk other than "fmt " and "data"
  // Called with the layout once the walk has found the data, before the reader refuses a file
  // without channels or of another block align than the channels' 16 bits: a host that takes
  // fewer layouts refuses them first, in its own words (by throwing).
  std::function<void(const wav_info&)> check_layout;
};

// A 16-bit PCM WAV file read in pieces. Refusals throw kadmire::error: unsupported_layout for
// a file that is not RIFF/WAVE 16-bit PCM or whose chunks are out of step, not_found for one
// that is not there, unreadable_input for one that cannot be opened or read.
class wav_reader {
 public:
  explicit wav_reader(const std::string& path, const wav_open_hooks& hooks = {});
  ~wav_reader();
  wav_reader(wav_reader&&) noexcept;
  wav_reader& operator=(wav_reader&&) noexcept;

  const wav_info& info() const;
  // Lines the reader would warn with (a RIFF size that disagrees with the file's length).
  const std::vector<std::string>& warnings() const;
  // Reads up to max_frames sample frames (interleaved) into out (replacing its contents);
  // returns the number of frames read, 0 at the end of the data.
  std::size_t read(std::vector<std::int16_t>& out, std::size_t max_frames);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// The 44-byte header of a 16-bit PCM WAV file of 1 or 2 channels whose samples take data_bytes.
std::array<unsigned char, 44> wav_header(int channels, int sample_rate, std::uint32_t data_bytes);
// Appends samples to bytes as a WAV file holds them (16 bits, little-endian).
void append_wav_samples(std::span<const std::int16_t> samples, std::vector<unsigned char>& bytes);
// Appends to samples those that bytes hold as a WAV file holds them (a last odd byte is left).
void append_decoded_samples(std::span<const unsigned char> bytes, std::vector<std::int16_t>& samples);

}  // namespace kadmire
