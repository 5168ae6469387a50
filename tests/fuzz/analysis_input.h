// One input of the whole-analysis fuzz target, run from the command line to the report text:
// shared by the fuzz target (which aborts on a defect) and by the test that replays its corpus.
//
// Layout of an input:
//   byte 0    flags: bit 0 compare with the one-call analysis and one-piece filtering,
//             bit 1 two threads, bits 2-3 prefilter (0 none, 1 small integers, 2 raw
//             single-precision numbers, 3 a slice of the diffuse-field filter), bit 4 keep
//             the specific loudness, bits 5-7 how the signal is cut into pieces
//   byte 1    prefilter length parameter
//   byte 2    length L of the command line
//   L bytes   the command line: arguments separated by NUL bytes, the last piece is what the
//             console answers
//   then      the prefilter's bytes (prefilter 1: one per coefficient, 2: four), then the
//             bytes of the WAV file.
//
// The command line goes through the program's own option parser, coefficient-name split and
// calibration step; the file through the library's reader, level meter and loudness stream,
// each frame into the program's report printer. A refusal (kadmire::error, run_end) is a
// correct outcome. A defect is a number that is not finite, a report that prints one, frames
// missing or out of order, maxima that are not those of the frames, or results that depend on
// how the signal was cut.
#pragma once

#include "apps/kadmire/calibration.h"
#include "apps/kadmire/globals.h"
#include "apps/kadmire/options.h"
#include "apps/kadmire/report.h"
#include "kadmire/kadmire.h"
#include "tests/fuzz/fuzz_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_analysis {

// At most 0.1 s of signal (32 ms with the plain model, which is many times slower), so that
// one input stays fast: under the sanitizers a block of the fast model takes about 2.5 ms, of
// the plain one about 10 ms, and 0.1 s of stereo signal is some 200 blocks.
constexpr std::size_t max_frames_fast = 3200;
constexpr std::size_t max_frames_plain = 1024;
constexpr std::size_t max_small_coefficients = 32;
constexpr std::size_t max_slice_coefficients = 255;

// The printed numbers of a text that are not finite ("nan", "-nan", "inf", "-inf" as printf
// writes them): each such word, or nothing.
inline std::string non_finite_words(std::string_view text)
{
  std::string found;
  std::size_t i = 0;
  const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  while (i < text.size()) {
    if (!is_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_word(text[j])) ++j;
    std::string word(text.substr(i, j - i));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "nan" || word == "inf" || word == "infinity") found += word + " ";
    i = j;
  }
  return found;
}

// Standard output written into a file while it lives (the report printer prints there).
class captured_stdout {
 public:
  explicit captured_stdout(const std::string& path) : path_(path)
  {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || fd < 0 || ::dup2(fd, 1) < 0) std::abort();
    ::close(fd);
  }
  ~captured_stdout() { restore(); }
  captured_stdout(const captured_stdout&) = delete;
  captured_stdout& operator=(const captured_stdout&) = delete;

  // Ends the capture and returns what was printed.
  std::string text()
  {
    restore();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void restore()
  {
    if (saved_ < 0) return;
    std::fflush(stdout);
    std::clearerr(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Takes bytes from the front of the input.
struct input_bytes {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::size_t left() const { return size - at; }
  std::span<const uint8_t> take(std::size_t n)
  {
    n = std::min(n, left());
    std::span<const uint8_t> s(data + at, n);
    at += n;
    return s;
  }
};

// Sizes of the pieces the signal is added in: the whole at once, or pieces of pseudo-random
// sizes (1 frame up to a few thousand) from the seed.
class piece_sizes {
 public:
  explicit piece_sizes(unsigned seed) : seed_(seed), state_(seed * 2654435761u + 1u) {}
  std::size_t next(std::size_t left)
  {
    if (seed_ == 0) return left;
    state_ = state_ * 1664525u + 1013904223u;
    const unsigned r = state_ >> 8;
    const std::size_t limit = seed_ == 1 ? 8 : seed_ < 4 ? 200 : 5000;
    return std::min<std::size_t>(left, 1 + r % limit);
  }

 private:
  unsigned seed_;
  uint32_t state_;
};

inline std::string format_number(double v)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

inline bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_frames(const std::vector<kadmire::frame>& a, const std::vector<kadmire::frame>& b)
{
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const kadmire::frame& x = a[i];
    const kadmire::frame& y = b[i];
    if (x.ms != y.ms || !same(x.instantaneous_sone, y.instantaneous_sone) ||
        !same(x.instantaneous_phon, y.instantaneous_phon) || !same(x.short_term_sone, y.short_term_sone) ||
        !same(x.short_term_phon, y.short_term_phon) || !same(x.long_term_sone, y.long_term_sone) ||
        !same(x.long_term_phon, y.long_term_phon))
      return false;
  }
  return true;
}

inline bool finite_frame(const kadmire::frame& f)
{
  return std::isfinite(f.instantaneous_sone) && std::isfinite(f.instantaneous_phon) &&
         std::isfinite(f.short_term_sone) && std::isfinite(f.short_term_phon) && std::isfinite(f.long_term_sone) &&
         std::isfinite(f.long_term_phon);
}

inline bool same_maximum(const kadmire::maximum& a, const kadmire::maximum& b)
{
  return a.ms == b.ms && same(a.value, b.value);
}

// The largest value of a series over the frames and the first frame reaching it, as the
// stream's maxima are defined.
template <class Get>
kadmire::maximum maximum_of(const std::vector<kadmire::frame>& frames, Get get)
{
  kadmire::maximum m;
  for (const kadmire::frame& f : frames) {
    if (get(f) > m.value) {
      m.value = get(f);
      m.ms = f.ms;
    }
  }
  return m;
}

struct context {
  std::string dir;                 // folder of the scratch files
  kadmire::fir_filter diffuse;     // the diffuse-field filter, sliced by prefilter 3
};

struct outcome {
  std::string defects;  // a line for each defect found, or nothing
  std::string report;   // what the run printed after the command line's parts: levels, report
};

// Runs one input.
inline outcome run(const context& cx, const uint8_t* data, std::size_t size)
{
  outcome result;
  std::string& defects = result.defects;
  const auto defect = [&defects](const std::string& what) { defects += what + "\n"; };

  input_bytes in{data, size};
  const uint8_t flags = in.byte();
  const uint8_t filter_length = in.byte();
  const std::span<const uint8_t> command = in.take(in.byte());
  const bool compare = (flags & 1) != 0;
  const int threads = (flags & 2) != 0 ? 2 : 1;
  const int filter_kind = (flags >> 2) & 3;
  const bool keep_specific = (flags & 16) != 0;
  const unsigned cut = flags >> 5;

  // The prefilter's coefficients (as applied).
  std::vector<float> coefficients;
  if (filter_kind == 1) {
    const std::size_t n = 1 + filter_length % max_small_coefficients;
    for (const uint8_t b : in.take(n)) coefficients.push_back(static_cast<float>(static_cast<int8_t>(b)) / 64.0f);
  } else if (filter_kind == 2) {
    const std::size_t n = 1 + filter_length % max_small_coefficients;
    const std::span<const uint8_t> raw = in.take(4 * n);
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
      float v;
      std::memcpy(&v, raw.data() + i, sizeof v);
      coefficients.push_back(v);
    }
  } else if (filter_kind == 3 && !cx.diffuse.coefficients.empty()) {
    // A slice of odd length around the middle, where the filter's weight lies.
    const std::vector<float>& d = cx.diffuse.coefficients;
    const std::size_t n = std::min<std::size_t>(1 + 2 * (filter_length % (max_slice_coefficients / 2 + 1)), d.size());
    const std::size_t first = (d.size() - n) / 2;
    coefficients.assign(d.begin() + static_cast<std::ptrdiff_t>(first), d.begin() + static_cast<std::ptrdiff_t>(first + n));
  }

  const std::string wav_path = cx.dir + "/in.wav";
  {
    std::ofstream out(wav_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + in.at), static_cast<std::streamsize>(in.left()));
  }

  // The command line, with the console's answers on standard input.
  fuzzed_command pieces = split_command(command);
  const std::string answers_path = cx.dir + "/answers";
  {
    std::ofstream out(answers_path, std::ios::binary | std::ios::trunc);
    out << pieces.answers;
  }
  if (!std::freopen(answers_path.c_str(), "r", stdin)) std::abort();

  // The driver's parts print their messages (which may quote the command line) apart from
  // the report.
  run_settings s;
  int sig_calib[2] = {0, 0};
  {
    captured_stdout driver_text(cx.dir + "/driver.txt");
    try {
      s = parse_as_program(pieces.args);
      if (!s.fir_given) {
        s.firnames = "(df.32k,df.32k)";
        s.do_fir[0] = s.do_fir[1] = 1;
      }
      if (s.do_fir[0]) fir_filenames(s.firnames, s.fir_name, s.do_fir);
      settle_calibration(s.sig_file, s.calib_text, s.calib_given, sig_calib);
      (void)kadmire::calibration_from_name(s.sig_file);
    } catch (const kadmire::error&) {
      return result;
    } catch (const run_end&) {
      return result;
    }
  }

  captured_stdout report_text(cx.dir + "/report.txt");
  std::string diagnostics;
  try {
    kadmire::settings settings;
    settings.calibration_db = {static_cast<double>(sig_calib[0]), static_cast<double>(sig_calib[1])};
    settings.discard_db = s.discard_db;
    if (s.end_given) settings.end_ms = s.end_time;
    settings.threads = threads;
    settings.keep_specific = keep_specific;
    // -v: the plain model with its diagnostic lines, as the program's verbose mode, and its
    // specific loudness to compare the fast model with.
    if (verbose) {
      settings.model = kadmire::block_model::plain;
      settings.diagnostics = [&diagnostics](std::string_view line) { diagnostics += line; };
      settings.keep_specific = true;
    }
    for (int ch = 0; ch < 2; ++ch)
      if (s.do_fir[ch] && filter_kind != 0) settings.prefilter[ch] = kadmire::fir_filter{"fuzz", coefficients};

    // Levels of any layout, as the program measures its input before the analysis.
    kadmire::wav_reader reader(wav_path);
    const kadmire::wav_info info = reader.info();
    const std::size_t cap = verbose ? max_frames_plain : max_frames_fast;
    kadmire::level_meter meter(info.channels, info.sample_rate > 0 ? info.sample_rate : 1);
    std::vector<int16_t> all, piece;
    piece_sizes level_pieces(cut);
    while (all.size() / static_cast<std::size_t>(std::max(info.channels, 1)) < cap) {
      const std::size_t have = all.size() / static_cast<std::size_t>(std::max(info.channels, 1));
      if (reader.read(piece, level_pieces.next(cap - have)) == 0) break;
      meter.add(piece);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    const std::vector<kadmire::channel_levels> levels = meter.levels();
    for (const kadmire::channel_levels& l : levels)
      if (!std::isfinite(l.peak_db) || !std::isfinite(l.rms_db) || !std::isfinite(l.active_db) ||
          !std::isfinite(l.activity_percent))
        defect("a level is not finite");
    // The program analyses stereo files at 32000 Hz only.
    if (info.channels != 2 || info.sample_rate != kadmire::sample_rate_hz) throw run_end{0};

    print_signal_levels(stdout, {levels[0], levels[1]}, sig_calib);

    // The loudness, in pieces, each frame into the report as it comes.
    report_printer report(s.begin_time, s.fixed_listing);
    std::vector<kadmire::frame> frames;
    std::array<std::vector<double>, 2> specific;
    kadmire::loudness_stream stream(settings);
    const auto take = [&](const kadmire::frame_batch& batch) {
      for (const kadmire::frame& f : batch.frames) {
        if (f.ms != static_cast<int64_t>(frames.size())) defect("frame " + std::to_string(f.ms) + " out of order");
        if (!finite_frame(f)) defect("frame " + std::to_string(f.ms) + " is not finite");
        report.add(f);
        frames.push_back(f);
      }
      for (int ch = 0; ch < 2; ++ch) {
        if (batch.specific[ch].size() != (settings.keep_specific ? batch.frames.size() * kadmire::pattern_points : 0))
          defect("specific loudness of a batch has the wrong size");
        for (const double v : batch.specific[ch])
          if (!std::isfinite(v)) defect("a specific loudness is not finite");
        specific[ch].insert(specific[ch].end(), batch.specific[ch].begin(), batch.specific[ch].end());
      }
    };
    piece_sizes loudness_pieces(cut);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t n = 2 * loudness_pieces.next((all.size() - at) / 2);
      take(stream.add(std::span<const int16_t>(all).subspan(at, n)));
      at += n;
    }
    kadmire::stream_end end = stream.finish();
    take(end.rest);
    report.finish();

    const int64_t channel_samples = static_cast<int64_t>(all.size() / 2);
    if (end.frame_count != static_cast<int64_t>(frames.size()) ||
        end.frame_count != kadmire::reported_frames(channel_samples, settings.end_ms))
      defect("the stream gave " + std::to_string(frames.size()) + " frames and counted " +
             std::to_string(end.frame_count));
    if (end.frame_count > channel_samples / kadmire::frame_samples) defect("more frames than milliseconds");
    const kadmire::loudness_maxima expected{
        maximum_of(frames, [](const kadmire::frame& f) { return f.short_term_sone; }),
        maximum_of(frames, [](const kadmire::frame& f) { return f.short_term_phon; }),
        maximum_of(frames, [](const kadmire::frame& f) { return f.long_term_sone; }),
        maximum_of(frames, [](const kadmire::frame& f) { return f.long_term_phon; })};
    if (!same_maximum(end.maxima.short_term_sone, expected.short_term_sone) ||
        !same_maximum(end.maxima.short_term_phon, expected.short_term_phon) ||
        !same_maximum(end.maxima.long_term_sone, expected.long_term_sone) ||
        !same_maximum(end.maxima.long_term_phon, expected.long_term_phon))
      defect("the maxima are not those of the frames");
    for (const kadmire::clip_count& c : end.clipped)
      if (!std::isfinite(c.largest) || !std::isfinite(c.smallest) || c.overflows < 0 || c.underflows < 0)
        defect("a clip count is not finite");

    // The prefilter as a stream of its own: as many outputs as inputs, whatever the pieces.
    if (!coefficients.empty() && settings.prefilter[0]) {
      std::vector<int16_t> left(all.size() / 2), pieces_out, whole_out;
      for (std::size_t i = 0; i < left.size(); ++i) left[i] = all[2 * i];
      kadmire::fir_stream fir(*settings.prefilter[0], 1);
      piece_sizes fir_pieces(cut);
      for (std::size_t at = 0; at < left.size();) {
        const std::size_t n = fir_pieces.next(left.size() - at);
        fir.add(std::span<const int16_t>(left).subspan(at, n), pieces_out);
        at += n;
      }
      fir.finish(pieces_out);
      if (pieces_out.size() != left.size()) defect("the prefilter gave a different number of samples");
      if (compare) {
        kadmire::fir_stream once(*settings.prefilter[0], 1);
        once.add(left, whole_out);
        once.finish(whole_out);
        if (whole_out != pieces_out) defect("the prefilter's output depends on the pieces");
        if (!same(once.clipped().largest, end.clipped[0].largest) || once.clipped().overflows != end.clipped[0].overflows)
          defect("the prefilter's clip count differs between its stream and the analysis");
      }
    }

    // The same signal in one call gives the same frames, maxima and levels.
    if (compare) {
      const kadmire::analysis a = kadmire::analyse(all, settings);
      if (!same_frames(a.frames, frames)) defect("the frames depend on how the signal was cut");
      if (a.specific != specific) defect("the specific loudness depends on how the signal was cut");
      if (!same_maximum(a.maxima.short_term_sone, end.maxima.short_term_sone) ||
          !same_maximum(a.maxima.long_term_phon, end.maxima.long_term_phon))
        defect("the maxima depend on how the signal was cut");
      for (int ch = 0; ch < 2; ++ch) {
        const kadmire::channel_levels& x = a.levels[static_cast<std::size_t>(ch)];
        const kadmire::channel_levels& y = levels[static_cast<std::size_t>(ch)];
        if (!same(x.peak_db, y.peak_db) || !same(x.rms_db, y.rms_db) || !same(x.active_db, y.active_db) ||
            !same(x.activity_percent, y.activity_percent))
          defect("the levels depend on how the signal was cut");
      }
    }

    // The fast model agrees with the plain one: each specific loudness within 1e-9 relative or
    // 1e-12 sones per Cam, zero where the plain one is zero; each frame's values within 1e-9
    // relative or 1e-9 absolute.
    if (verbose) {
      kadmire::settings fast = settings;
      fast.model = kadmire::block_model::fast;
      fast.diagnostics = nullptr;
      const kadmire::analysis a = kadmire::analyse(all, fast);
      const auto close = [](double f, double p, double floor) { return std::fabs(f - p) <= std::max(1e-9 * std::fabs(p), floor); };
      for (int ch = 0; ch < 2; ++ch) {
        if (a.specific[ch].size() != specific[ch].size()) {
          defect("the fast model gives a different number of specific loudness values");
          continue;
        }
        for (std::size_t i = 0; i < specific[ch].size(); ++i) {
          const double p = specific[ch][i];
          const double f = a.specific[ch][i];
          if (!close(f, p, 1e-12) || (p == 0.0 && f != 0.0)) {
            defect("specific loudness " + std::to_string(i) + " of ear " + std::to_string(ch) + ": fast " +
                   format_number(f) + ", plain " + format_number(p));
            break;
          }
        }
      }
      if (a.frames.size() != frames.size()) defect("the fast model gives a different number of frames");
      for (std::size_t i = 0; i < std::min(a.frames.size(), frames.size()); ++i) {
        const kadmire::frame& f = a.frames[i];
        const kadmire::frame& p = frames[i];
        if (!close(f.instantaneous_sone, p.instantaneous_sone, 1e-9) || !close(f.instantaneous_phon, p.instantaneous_phon, 1e-9) ||
            !close(f.short_term_sone, p.short_term_sone, 1e-9) || !close(f.short_term_phon, p.short_term_phon, 1e-9) ||
            !close(f.long_term_sone, p.long_term_sone, 1e-9) || !close(f.long_term_phon, p.long_term_phon, 1e-9)) {
          defect("frame " + std::to_string(i) + " of the fast model: " + format_number(f.instantaneous_sone) + " " +
                 format_number(f.instantaneous_phon) + ", plain " + format_number(p.instantaneous_sone) + " " +
                 format_number(p.instantaneous_phon));
          break;
        }
      }
    }
  } catch (const kadmire::error&) {
  } catch (const run_end&) {
  }
  result.report = report_text.text();
  const std::string bad = non_finite_words(result.report);
  if (!bad.empty()) defect("the report prints " + bad);
  const std::string bad_diagnostics = non_finite_words(diagnostics);
  if (!bad_diagnostics.empty()) defect("the diagnostic lines print " + bad_diagnostics);
  return result;
}

}  // namespace fuzz_analysis
