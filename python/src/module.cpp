// The compiled half of the Python module kadmire: the library's loudness stream with its level
// meter, the coefficient reader, the WAV reader of the program's own format and the reader of
// ordinary recordings, over the public headers only; the interactive page's writer, the
// one kadmire-table and kadmire-batch use; and kadmire-batch's code for many files
// (batch.cpp). The Python
// half (kadmire/_analysis.py) checks and converts the arguments and builds the result objects.
//
// The analysis runs with the GIL released, in pieces of signal: between two pieces the module
// takes the GIL back and lets Python handle its signals, so that a Ctrl-C stops even a long
// analysis within a second (KeyboardInterrupt). A library failure
// (kadmire::error) becomes OSError when a file could not be read, taken or written, ValueError
// otherwise (a refused setting or call); the message is the library's without the line feeds
// that frame it on a terminal.
#include "kadmire/kadmire.h"
#include "kadmire/recording.h"
#include "report/checked_file.h"
#include "report/comparison.h"
#include "report/html_page.h"
#include "report/same_file.h"
#include "report/summary.h"
#include "python/src/batch.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Signal per piece: long enough for the library to keep every processor busy, short enough
// that an interrupt is seen within a second. The fast model takes a second of signal in well
// under a second; the plain model, the reference, takes several seconds for one, so it gets
// 32 ms pieces and a stream that analyses each piece's frames at once (low_latency: the same
// frames, bit for bit), rather than waiting for batches of hundreds of frames.
constexpr std::size_t fast_piece_frames = kadmire::sample_rate_hz;
constexpr std::size_t plain_piece_frames = 1024;
// Frames of an array converted per step.
constexpr std::size_t convert_piece_frames = 65536;

std::string message_of(const kadmire::error& e)
{
  std::string m = e.what();
  const auto first = m.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const auto last = m.find_last_not_of('\n');
  return m.substr(first, last - first + 1);
}

[[noreturn]] void raise(PyObject* type, const std::string& message)
{
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// kadmire.DamagedRecordingError, an OSError: a recording that holds less than it states, or
// whose decoder reports damage (made when the module is loaded).
PyObject* damaged_recording_error = nullptr;

// The Python exception for a library failure of this kind.
PyObject* exception_type(kadmire::error_kind kind)
{
  switch (kind) {
    case kadmire::error_kind::not_found:
      return PyExc_FileNotFoundError;
    case kadmire::error_kind::damaged_input:
      return damaged_recording_error;
    case kadmire::error_kind::unreadable_input:
    case kadmire::error_kind::unsupported_layout:
    case kadmire::error_kind::output_failure:
      return PyExc_OSError;
    case kadmire::error_kind::bad_settings:
    case kadmire::error_kind::resource_exhausted:
    case kadmire::error_kind::invalid_call:
      break;
  }
  return PyExc_ValueError;
}

// Raised between two pieces when Python has a pending signal (Ctrl-C: KeyboardInterrupt).
void check_signals()
{
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

template <typename T>
py::array_t<T> vector_to_array(const std::vector<T>& v)
{
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
  return a;
}

// The frames of one or more batches, column by column, as the Python side receives them.
struct frame_columns {
  bool specific = false;
  std::vector<std::int64_t> time_ms;
  // The six series of the binaural value, then of the left and of the right ear.
  std::array<std::array<std::vector<double>, kadmire::series_count>, 3> series;
  std::array<std::vector<double>, 2> specific_ear, inhibited_ear;

  static void take(std::array<std::vector<double>, kadmire::series_count>& into,
                   const std::array<double, kadmire::series_count>& values)
  {
    for (std::size_t i = 0; i < kadmire::series_count; ++i) into[i].push_back(values[i]);
  }

  void append(const kadmire::frame_batch& b)
  {
    for (const kadmire::frame& f : b.frames) {
      time_ms.push_back(f.ms);
      take(series[0], kadmire::series_values(f));
      for (std::size_t ear = 0; ear < 2; ++ear) take(series[1 + ear], kadmire::series_values(f.ear[ear]));
    }
    if (specific)
      for (std::size_t ear = 0; ear < 2; ++ear) {
        specific_ear[ear].insert(specific_ear[ear].end(), b.specific[ear].begin(), b.specific[ear].end());
        inhibited_ear[ear].insert(inhibited_ear[ear].end(), b.specific_inhibited[ear].begin(),
                                  b.specific_inhibited[ear].end());
      }
  }

  // Both ears' patterns as one (2, frames, pattern_points) array, left first.
  py::array_t<double> pattern_array(const std::array<std::vector<double>, 2>& ears) const
  {
    const auto rows = static_cast<py::ssize_t>(time_ms.size());
    py::array_t<double> a({static_cast<py::ssize_t>(2), rows, static_cast<py::ssize_t>(kadmire::pattern_points)});
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const std::vector<double>& v = ears[ear];
      if (v.size() != time_ms.size() * kadmire::pattern_points)
        raise(PyExc_RuntimeError, "the library returned specific loudness of another length than its frames");
      if (!v.empty()) std::memcpy(a.mutable_data() + ear * v.size(), v.data(), v.size() * sizeof(double));
    }
    return a;
  }

  py::dict to_dict() const
  {
    static const char* const prefixes[3] = {"", "left_", "right_"};
    py::dict d;
    d["time_ms"] = vector_to_array(time_ms);
    for (std::size_t who = 0; who < 3; ++who)
      for (std::size_t i = 0; i < kadmire::series_count; ++i)
        d[py::str(std::string(prefixes[who]) + std::string(kadmire::series_names[i]))] = vector_to_array(series[who][i]);
    if (specific) {
      d["specific"] = pattern_array(specific_ear);
      d["specific_inhibited"] = pattern_array(inhibited_ear);
    } else {
      d["specific"] = py::none();
      d["specific_inhibited"] = py::none();
    }
    return d;
  }
};

py::dict maximum_dict(const kadmire::maximum& m)
{
  py::dict d;
  d["value"] = m.value;
  d["time_ms"] = m.ms;
  return d;
}

py::dict clip_dict(const kadmire::clip_count& c)
{
  py::dict d;
  d["overflows"] = c.overflows;
  d["underflows"] = c.underflows;
  d["largest"] = c.largest;
  d["smallest"] = c.smallest;
  return d;
}

py::dict levels_dict(const kadmire::channel_levels& l)
{
  py::dict d;
  d["peak_db"] = l.peak_db;
  d["rms_db"] = l.rms_db;
  d["active_db"] = l.active_db;
  d["activity_percent"] = l.activity_percent;
  return d;
}

std::vector<float> coefficients_of(const py::array_t<float, py::array::c_style | py::array::forcecast>& a)
{
  if (a.ndim() != 1) raise(PyExc_ValueError, "prefilter coefficients must be a 1-D array");
  return std::vector<float>(a.data(), a.data() + a.size());
}

// The settings record from the Python side's checked values. prefilters: two entries, each
// None or a (title, coefficients as applied) pair.
kadmire::settings make_settings(std::pair<double, double> calibration_db, const py::sequence& prefilters,
                                double discard_db, std::optional<std::int32_t> end_ms, const std::string& model,
                                int threads, bool specific)
{
  kadmire::settings s;
  s.calibration_db = {calibration_db.first, calibration_db.second};
  if (prefilters.size() != 2) raise(PyExc_ValueError, "prefilters: one entry per ear (left, right)");
  for (std::size_t ear = 0; ear < 2; ++ear) {
    py::object p = prefilters[ear];
    if (p.is_none()) continue;
    auto pair = p.cast<std::pair<std::string, py::array_t<float, py::array::c_style | py::array::forcecast>>>();
    s.prefilter[ear] = kadmire::fir_filter{pair.first, coefficients_of(pair.second)};
  }
  s.discard_db = discard_db;
  s.end_ms = end_ms;
  if (model == "fast") s.model = kadmire::block_model::fast;
  else if (model == "plain") s.model = kadmire::block_model::plain;
  else raise(PyExc_ValueError, "model must be \"fast\" or \"plain\", not \"" + model + "\"");
  if (threads < 0) raise(PyExc_ValueError, "threads must be 0 (every processor) or a positive number");
  s.threads = threads;
  s.keep_specific = specific;
  if (s.model == kadmire::block_model::plain) s.low_latency = true;
  return s;
}

// The loudness stream and the level meter of the same samples. Calls from two Python threads
// at once are refused rather than serialised: the GIL is released while a piece is analysed.
class stream {
 public:
  explicit stream(kadmire::settings s)
      : specific_(s.keep_specific),
        piece_frames_(s.model == kadmire::block_model::plain ? plain_piece_frames : fast_piece_frames),
        loudness_(std::move(s)),
        meter_(2)
  {
  }

  py::dict add(const py::array_t<std::int16_t, py::array::c_style>& samples)
  {
    if (samples.ndim() != 2 || samples.shape(1) != 2)
      raise(PyExc_ValueError, "samples must be an (n, 2) array of int16");
    enter();
    const std::int16_t* data = samples.data();
    const auto frames = static_cast<std::size_t>(samples.shape(0));
    frame_columns out;
    out.specific = specific_;
    try {
      for (std::size_t start = 0; start < frames; start += piece_frames_) {
        const std::size_t n = std::min(piece_frames_, frames - start);
        const std::span<const std::int16_t> piece(data + 2 * start, 2 * n);
        {
          py::gil_scoped_release release;
          meter_.add(piece);
          out.append(loudness_->add(piece));
        }
        check_signals();
      }
    } catch (...) {
      // The samples taken so far are in the stream, the frames they completed are lost with
      // this call: the stream cannot go on.
      broken_ = true;
      busy_ = false;
      throw;
    }
    busy_ = false;
    return out.to_dict();
  }

  py::dict finish()
  {
    enter();
    std::optional<kadmire::stream_end> end;
    std::vector<kadmire::channel_levels> levels;
    try {
      py::gil_scoped_release release;
      end = loudness_->finish();
      levels = meter_.levels();
    } catch (...) {
      broken_ = true;
      busy_ = false;
      throw;
    }
    busy_ = false;
    finished_ = true;
    loudness_.reset();

    frame_columns rest;
    rest.specific = specific_;
    rest.append(end->rest);
    py::dict d;
    d["rest"] = rest.to_dict();
    py::dict maxima;
    maxima["short_term_sone"] = maximum_dict(end->maxima.short_term_sone);
    maxima["short_term_phon"] = maximum_dict(end->maxima.short_term_phon);
    maxima["long_term_sone"] = maximum_dict(end->maxima.long_term_sone);
    maxima["long_term_phon"] = maximum_dict(end->maxima.long_term_phon);
    d["maxima"] = maxima;
    d["frame_count"] = end->frame_count;
    d["fir_clipping"] = py::make_tuple(clip_dict(end->clipped[0]), clip_dict(end->clipped[1]));
    if (levels.size() != 2) raise(PyExc_RuntimeError, "the level meter returned levels of another channel count");
    d["levels"] = py::make_tuple(levels_dict(levels[0]), levels_dict(levels[1]));
    return d;
  }

 private:
  void enter()
  {
    if (finished_) raise(PyExc_RuntimeError, "the stream is finished: add() and finish() may not be called again");
    if (broken_)
      raise(PyExc_RuntimeError,
            "the stream was interrupted or failed in the middle of add() or finish(): start a new one");
    if (busy_) raise(PyExc_RuntimeError, "the stream is in use by another thread");
    busy_ = true;
  }

  bool specific_;
  std::size_t piece_frames_;
  std::optional<kadmire::loudness_stream> loudness_;
  kadmire::level_meter meter_;
  bool busy_ = false, broken_ = false, finished_ = false;
};

// A WAV file read in pieces; every refusal of the reader is OSError.
class wav_file {
 public:
  explicit wav_file(const std::string& path) { reader_.emplace(path); }

  py::dict info() const
  {
    const kadmire::wav_info& i = reader_->info();
    py::dict d;
    d["channels"] = i.channels;
    d["sample_rate"] = i.sample_rate;
    d["frames"] = i.frames;
    return d;
  }

  std::vector<std::string> warnings() const { return reader_->warnings(); }

  // Up to max_frames sample frames as an (n, channels) int16 array; n is 0 at the end.
  py::array_t<std::int16_t> read(std::size_t max_frames)
  {
    const auto channels = static_cast<std::size_t>(std::max(1, reader_->info().channels));
    std::size_t got = 0;
    {
      py::gil_scoped_release release;
      got = reader_->read(buffer_, max_frames);
    }
    py::array_t<std::int16_t> a({static_cast<py::ssize_t>(got), static_cast<py::ssize_t>(channels)});
    if (got > 0) std::memcpy(a.mutable_data(), buffer_.data(), got * channels * sizeof(std::int16_t));
    return a;
  }

 private:
  std::optional<kadmire::wav_reader> reader_;
  std::vector<std::int16_t> buffer_;
};

// ---- Broadcast loudness ----------------------------------------------------------------------

// A measure as a float, NaN where the signal has none (the loudness of silence).
double or_nan(const std::optional<double>& v) { return v ? *v : std::numeric_limits<double>::quiet_NaN(); }

// The broadcast measures as a dict: integrated_lufs, loudness_range_lu, max_momentary_lufs,
// max_short_term_lufs (floats), true_peak_dbtp and sample_peak_dbfs (a tuple, one per channel
// of the input), NaN for a measure the signal does not have; with the series also
// momentary_lufs and short_term_lufs, one float64 per millisecond.
py::dict broadcast_dict(const kadmire::broadcast_loudness& m, const std::vector<kadmire::broadcast_point>* series)
{
  py::dict d;
  d["integrated_lufs"] = or_nan(m.integrated_lufs);
  d["loudness_range_lu"] = or_nan(m.loudness_range_lu);
  d["max_momentary_lufs"] = or_nan(m.max_momentary_lufs);
  d["max_short_term_lufs"] = or_nan(m.max_short_term_lufs);
  py::list true_peak, sample_peak;
  for (const auto& p : m.true_peak_dbtp) true_peak.append(or_nan(p));
  for (const auto& p : m.sample_peak_dbfs) sample_peak.append(or_nan(p));
  d["true_peak_dbtp"] = py::tuple(true_peak);
  d["sample_peak_dbfs"] = py::tuple(sample_peak);
  if (series) {
    py::array_t<double> momentary(static_cast<py::ssize_t>(series->size())), short_term(static_cast<py::ssize_t>(series->size()));
    for (std::size_t k = 0; k < series->size(); ++k) {
      momentary.mutable_at(static_cast<py::ssize_t>(k)) = or_nan((*series)[k].momentary_lufs);
      short_term.mutable_at(static_cast<py::ssize_t>(k)) = or_nan((*series)[k].short_term_lufs);
    }
    d["momentary_lufs"] = momentary;
    d["short_term_lufs"] = short_term;
  }
  return d;
}

// The library's broadcast loudness meter over (frames, channels) float64 arrays in units of
// full scale; finish() gives broadcast_dict's dict.
class broadcast_meter_py {
 public:
  broadcast_meter_py(int channels, int fs, bool series) : series_(series)
  {
    kadmire::broadcast_options o;
    o.series = series;
    meter_.emplace(channels, fs, o);
    channels_ = channels;
  }

  void add(const py::array_t<double, py::array::c_style | py::array::forcecast>& samples)
  {
    if (samples.ndim() != 2 || samples.shape(1) != channels_)
      raise(PyExc_ValueError, "samples must be an (n, " + std::to_string(channels_) + ") array");
    const std::span<const double> in(samples.data(), static_cast<std::size_t>(samples.size()));
    py::gil_scoped_release release;
    meter_->add(in);
    take();
  }

  py::dict finish()
  {
    meter_->finish();
    take();
    return broadcast_dict(meter_->result(), series_ ? &points_ : nullptr);
  }

  static bool available() { return kadmire::broadcast_loudness_available(); }

 private:
  void take()
  {
    if (!series_) return;
    std::vector<kadmire::broadcast_point> more = meter_->take_series();
    points_.insert(points_.end(), more.begin(), more.end());
  }

  std::optional<kadmire::broadcast_meter> meter_;
  int channels_ = 0;
  bool series_ = false;
  std::vector<kadmire::broadcast_point> points_;
};

// An ordinary recording (any format libsndfile reads) brought to 16-bit stereo at 32000 Hz by
// the library's recording reader. A refusal is ValueError when only the choice of channels is
// wrong (a file of more than two channels without a choice, or a channel the file does not
// have: bad_settings), OSError when the file cannot be read.
class recording_file {
 public:
  // lufs: the broadcast loudness of every channel of the file is measured as it is read (with
  // its series when series is set).
  // accept_damaged: a damaged file is read as far as it goes (damage() says why) instead of
  // refused.
  recording_file(const std::string& path, std::optional<std::array<int, 2>> channels, bool lufs, bool series,
                 bool accept_damaged)
      : series_(series)
  {
    kadmire::recording_options options;
    options.channels = channels;
    options.accept_damaged = accept_damaged;
    if (lufs) {
      options.broadcast.emplace();
      options.broadcast->series = series;
    }
    py::gil_scoped_release release;
    reader_.emplace(path, options);
  }

  // The broadcast measures (broadcast_dict) of the file read so far, or None when they are not
  // measured (lufs=False, a rate below the lowest measured, a build without libebur128).
  py::object broadcast()
  {
    kadmire::broadcast_meter* meter = reader_->broadcast();
    if (!meter) return py::none();
    take();
    return broadcast_dict(meter->result(), series_ ? &points_ : nullptr);
  }

  py::dict info() const
  {
    const kadmire::recording_info& i = reader_->info();
    py::dict d;
    d["format"] = i.format;
    d["input_rate_hz"] = i.input_rate_hz;
    d["input_channels"] = i.input_channels;
    d["input_frames"] = i.input_frames;
    d["channels"] = py::make_tuple(i.channels[0], i.channels[1]);
    d["mono"] = i.mono;
    d["resampled"] = i.resampled;
    return d;
  }

  // Why the recording is damaged (with accept_damaged), once that is known; None otherwise.
  py::object damage() const
  {
    const std::optional<std::string>& why = reader_->damage();
    return why ? py::object(py::str(*why)) : py::none();
  }

  // Samples of each ear clipped by the conversion to 16 bits so far.
  py::tuple clipped() const
  {
    const auto c = reader_->clipped();
    return py::make_tuple(c[0], c[1]);
  }

  // Up to max_frames stereo sample frames at 32000 Hz as an (n, 2) int16 array; n is 0 at the end.
  py::array_t<std::int16_t> read(std::size_t max_frames)
  {
    std::size_t got = 0;
    {
      py::gil_scoped_release release;
      got = reader_->read(buffer_, max_frames);
      take();
    }
    py::array_t<std::int16_t> a({static_cast<py::ssize_t>(got), static_cast<py::ssize_t>(2)});
    if (got > 0) std::memcpy(a.mutable_data(), buffer_.data(), got * 2 * sizeof(std::int16_t));
    return a;
  }

 private:
  // The series' points as the reader's meter gives them, gathered.
  void take()
  {
    if (!series_ || !reader_->broadcast()) return;
    std::vector<kadmire::broadcast_point> more = reader_->broadcast()->take_series();
    points_.insert(points_.end(), more.begin(), more.end());
  }

  std::optional<kadmire::recording_reader> reader_;
  std::vector<std::int16_t> buffer_;
  bool series_ = false;
  std::vector<kadmire::broadcast_point> points_;
};

py::tuple read_coefficient_file(const std::string& path)
{
  kadmire::fir_filter f = kadmire::read_fir_filter(path);
  return py::make_tuple(f.title, vector_to_array(f.coefficients));
}

// Samples (frames x channels, float64 in units of full scale) at fs brought to the analysis's
// input by the library's one conversion, as a file of that layout is brought: one channel
// heard by both ears, resampled by libsoxr when fs is not 32000 Hz, rounded to 16 bits (halves
// away from zero). Returns the (n, 2) int16 array and the samples of each ear clipped by the
// conversion. Non-finite samples are ValueError with the library's refusal.
py::tuple convert_samples(const py::array_t<double, py::array::c_style | py::array::forcecast>& samples, int fs)
{
  if (samples.ndim() != 2 || samples.shape(1) < 1 || samples.shape(1) > 2)
    raise(PyExc_ValueError, "samples must be an (n, 1) or (n, 2) array");
  const auto channels = static_cast<int>(samples.shape(1));
  const std::span<const double> in(samples.data(), static_cast<std::size_t>(samples.size()));
  std::vector<std::int16_t> out;
  std::array<std::int64_t, 2> clipped{};
  std::optional<kadmire::error> refused;
  {
    py::gil_scoped_release release;
    kadmire::sample_converter convert(fs, channels);
    out.reserve(2 * static_cast<std::size_t>(static_cast<double>(in.size() / static_cast<std::size_t>(channels)) *
                                              kadmire::sample_rate_hz / fs + 64));
    // In pieces, so that the converter's working memory stays small beside the array.
    const std::size_t piece = convert_piece_frames * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < in.size(); at += piece) convert.add(in.subspan(at, std::min(piece, in.size() - at)), out);
    if (convert.refusal()) refused = convert.refusal();
    else convert.finish(out);
    clipped = convert.clipped();
  }
  if (refused) raise(PyExc_ValueError, message_of(*refused));
  py::array_t<std::int16_t> a({static_cast<py::ssize_t>(out.size() / 2), static_cast<py::ssize_t>(2)});
  if (!out.empty()) std::memcpy(a.mutable_data(), out.data(), out.size() * sizeof(std::int16_t));
  return py::make_tuple(a, py::make_tuple(clipped[0], clipped[1]));
}

// The conversion of a stream's pieces (Stream(fs=...)): the same converter as convert_samples,
// kept from piece to piece so that the resampler's state carries over.
class piece_converter {
 public:
  piece_converter(int fs, int channels) : convert_(fs, channels) {}

  py::array_t<std::int16_t> add(const py::array_t<double, py::array::c_style | py::array::forcecast>& samples)
  {
    if (samples.ndim() != 2 || samples.shape(1) != convert_.info().input_channels)
      raise(PyExc_ValueError, "every piece of a stream must have the channels of its first piece");
    const std::span<const double> in(samples.data(), static_cast<std::size_t>(samples.size()));
    std::vector<std::int16_t> out;
    {
      py::gil_scoped_release release;
      convert_.add(in, out);
    }
    if (convert_.refusal()) raise(PyExc_ValueError, message_of(*convert_.refusal()));
    return pcm_array(out);
  }

  py::array_t<std::int16_t> finish()
  {
    std::vector<std::int16_t> out;
    {
      py::gil_scoped_release release;
      convert_.finish(out);
    }
    return pcm_array(out);
  }

  py::tuple clipped() const
  {
    const auto c = convert_.clipped();
    return py::make_tuple(c[0], c[1]);
  }

 private:
  static py::array_t<std::int16_t> pcm_array(const std::vector<std::int16_t>& out)
  {
    py::array_t<std::int16_t> a({static_cast<py::ssize_t>(out.size() / 2), static_cast<py::ssize_t>(2)});
    if (!out.empty()) std::memcpy(a.mutable_data(), out.data(), out.size() * sizeof(std::int16_t));
    return a;
  }

  kadmire::sample_converter convert_;
};

// The peak, RMS and active level of each channel of an (n, 2) int16 array.
py::tuple channel_levels_of(const py::array_t<std::int16_t, py::array::c_style>& samples)
{
  if (samples.ndim() != 2 || samples.shape(1) != 2) raise(PyExc_ValueError, "samples must be an (n, 2) array of int16");
  kadmire::level_meter meter(2);
  {
    py::gil_scoped_release release;
    meter.add(std::span<const std::int16_t>(samples.data(), static_cast<std::size_t>(samples.size())));
  }
  const std::vector<kadmire::channel_levels> levels = meter.levels();
  return py::make_tuple(levels_dict(levels[0]), levels_dict(levels[1]));
}

// The library's presentation rule over levels given as dicts (peak_db, rms_db, active_db, ...).
py::tuple presentation_calibration(const py::sequence& levels, double target_db, const std::string& by)
{
  if (by != "rms" && by != "p56") raise(PyExc_ValueError, "by must be \"rms\" or \"p56\", not \"" + by + "\"");
  std::vector<kadmire::channel_levels> l;
  for (const py::handle h : levels) {
    const py::dict d = py::reinterpret_borrow<py::dict>(h);
    kadmire::channel_levels c;
    c.rms_db = d["rms_db"].cast<double>();
    c.active_db = d["active_db"].cast<double>();
    l.push_back(c);
  }
  const auto cal =
      kadmire::presentation_calibration(l, target_db, by == "rms" ? kadmire::level_measure::rms : kadmire::level_measure::p56);
  return py::make_tuple(cal[0], cal[1]);
}

// The library's rule for a prefilter's name: None for "none", else (title, coefficients as
// applied). A coefficient file that cannot be found is FileNotFoundError with the library's
// message (the name and every folder looked in).
py::object prefilter_by_name(const std::string& name)
{
  const std::optional<kadmire::fir_filter> f = kadmire::prefilter_by_name(name);
  if (!f) return py::none();
  return py::make_tuple(f->title, vector_to_array(f->coefficients));
}

std::vector<double> doubles_of(const py::handle& h)
{
  const auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(h);
  if (!a) raise(PyExc_ValueError, "page data: an array of numbers was expected");
  return std::vector<double>(a.data(), a.data() + a.size());
}

std::vector<page_row> rows_of(const py::handle& h)
{
  std::vector<page_row> rows;
  for (const auto& r : h.cast<py::sequence>()) {
    const auto pair = r.cast<std::pair<std::string, std::string>>();
    rows.push_back({pair.first, pair.second});
  }
  return rows;
}

// The warnings of a result's page by the summary's rule: clipping and a default calibration.
std::vector<std::string> page_warnings(const py::dict& d)
{
  records::summary_fields f;
  f.status = "ok";
  const auto conversion = d["clipped_conversion"].cast<std::array<std::int64_t, 2>>();
  const auto prefilter = d["clipped_prefilter"].cast<std::array<std::int64_t, 2>>();
  const auto calibration = d["calibration_db"].cast<std::array<double, 2>>();
  for (std::size_t ch = 0; ch < 2; ++ch) {
    f.clipped_conversion[ch] = std::to_string(conversion[ch]);
    f.clipped_prefilter[ch] = std::to_string(prefilter[ch]);
    char text[32];
    std::snprintf(text, sizeof text, "%g", calibration[ch]);
    f.calibration_db[ch] = text;
  }
  if (d["default_calibration"].cast<bool>())
    f.calibration_source = records::calibration_source_name(records::calibration_source::default_level);
  // A damaged recording analysed as far as it can be read, as its row in a summary marks it.
  if (d.contains("damage") && !d["damage"].is_none()) {
    f.status = "damaged";
    f.error = d["damage"].cast<std::string>();
  }
  return records::summary_warnings(f);
}

std::vector<page_series> page_series_of(const py::dict& d)
{
  std::vector<page_series> series;
  for (const auto& s : d["series"].cast<py::sequence>()) {
    const py::dict e = s.cast<py::dict>();
    const std::string kind = e["kind"].cast<std::string>(), unit = e["unit"].cast<std::string>();
    series.push_back({kind, e["who"].cast<std::string>(), unit, csv_decimals(kind, unit), doubles_of(e["values"])});
  }
  return series;
}

// Writes the page to path: every write checked; a page that could not be written whole is
// removed (an ordinary file only, not a device or what a link names).
void write_page_to(const std::string& path, const recording_page& page)
{
  checked_ofstream out;
  if (!out.open(path)) raise(PyExc_OSError, "cannot create " + path + ": " + out.error_text());
  const auto remove_cut_short = [&path] {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  };
  try {
    write_recording_page(out, page);
  } catch (const std::runtime_error& e) {
    out.close();
    remove_cut_short();
    raise(PyExc_ValueError, e.what());
  }
  if (!out.close() || !out) {
    const std::string reason = out.error() != 0 ? out.error_text() : "the output stream failed";
    remove_cut_short();
    raise(PyExc_OSError, "cannot write " + path + ": " + reason);
  }
}

// The page of a result, from the dict the Python half assembles (see Result.to_html).
void write_page_file(const std::string& path, const py::dict& d)
{
  recording_page page;
  page.title = d["title"].cast<std::string>();
  page.settings = rows_of(d["settings"]);
  for (const auto& r : d["levels"].cast<py::sequence>()) page.levels.push_back(r.cast<std::array<std::string, 4>>());
  page.first_ms = d["first_ms"].cast<std::int64_t>();
  page.warnings = page_warnings(d);
  page.series = page_series_of(d);
  if (!d["cams"].is_none()) {
    page.cams = doubles_of(d["cams"]);
    page.hz = doubles_of(d["hz"]);
    page.pattern_stage = d["stage"].cast<std::string>();
    const std::size_t points = page.cams.size();
    const std::size_t frames = page.series.empty() ? 0 : page.series.front().values.size();
    page.frames_per_column = pattern_frames_per_column(frames);
    for (const auto& p : d["patterns"].cast<py::sequence>()) {
      const py::dict e = p.cast<py::dict>();
      const std::vector<double> values = doubles_of(e["values"]);
      if (values.size() != frames * points) raise(PyExc_ValueError, "page data: a pattern of another length");
      page_pattern pattern{e["who"].cast<std::string>(), {}};
      for (std::size_t f = 0; f < frames; ++f)
        add_pattern_frame(pattern.columns, f, std::span<const double>(values.data() + f * points, points),
                          page.frames_per_column);
      page.patterns.push_back(std::move(pattern));
    }
  }
  // The recording to listen to: the file analyse_file read, linked or inside the page.
  if (d.contains("recording") && !d["recording"].is_none()) {
    std::string note;
    page.audio = recording_audio(d["recording"].cast<std::string>(), path, d["embed_audio"].cast<bool>(), note);
  }
  write_page_to(path, page);
}

// One side of a comparison from the dict of its page (the arrays of its patterns held in
// `arrays` while the comparison is made).
compared_analysis compared_of(const py::dict& d, std::vector<py::array_t<double, py::array::c_style>>& arrays)
{
  compared_analysis x;
  x.name = d["name"].cast<std::string>();
  x.source = "a result of the Python module";
  x.first_ms = d["first_ms"].cast<std::int64_t>();
  x.series = page_series_of(d);
  x.warnings = page_warnings(d);
  if (d["cams"].is_none()) {
    x.no_pattern_reason = "it was analysed without specific=True";
    return x;
  }
  x.cams = doubles_of(d["cams"]);
  x.hz = doubles_of(d["hz"]);
  x.pattern_stage = d["stage"].cast<std::string>();
  for (const auto& p : d["patterns"].cast<py::sequence>()) {
    const py::dict e = p.cast<py::dict>();
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(e["values"]);
    if (!a) raise(PyExc_ValueError, "page data: an array of numbers was expected");
    arrays.push_back(a);
    x.patterns.push_back({e["who"].cast<std::string>(), std::span<const double>(a.data(), static_cast<std::size_t>(a.size()))});
  }
  return x;
}

// The page of two results side by side (see Comparison.to_html).
void write_comparison_file(const std::string& path, const py::dict& a, const py::dict& b, const std::string& title)
{
  std::vector<py::array_t<double, py::array::c_style>> arrays;
  const compared_analysis x = compared_of(a, arrays), y = compared_of(b, arrays);
  if (!shared_milliseconds(x, y)) raise(PyExc_ValueError, "the two results share no millisecond: there is nothing to compare");
  recording_page page;
  try {
    page = comparison_page(x, y, std::string("kadmire ") + kadmire::version() + ", Python module", title);
  } catch (const std::invalid_argument& e) {
    raise(PyExc_ValueError, e.what());
  }
  write_page_to(path, page);
}

}  // namespace

PYBIND11_MODULE(_kadmire, m)
{
  m.doc() = "Compiled half of kadmire: the library's loudness stream, level meter and readers";

  damaged_recording_error = PyErr_NewExceptionWithDoc(
      "kadmire.DamagedRecordingError",
      "A damaged recording: it holds fewer frames than it states, or its decoder reports damage; "
      "the message ends with the seconds that can be read. accept_damaged=True reads that much.",
      PyExc_OSError, nullptr);
  if (!damaged_recording_error) throw py::error_already_set();
  m.add_object("DamagedRecordingError", py::handle(damaged_recording_error));

  // Every failure of the library, by its kind.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kadmire::error& e) {
      PyErr_SetString(exception_type(e.kind()), message_of(e).c_str());
    }
  });

  m.attr("sample_rate_hz") = kadmire::sample_rate_hz;
  m.attr("frame_samples") = kadmire::frame_samples;
  m.attr("pattern_points") = kadmire::pattern_points;
  {
    std::vector<std::string> names(kadmire::series_names.begin(), kadmire::series_names.end());
    m.attr("series_names") = py::tuple(py::cast(names));
  }
  m.attr("no_signal_db") = kadmire::no_signal_db;
  m.attr("phon_scale_floor") = kadmire::phon_scale_floor;
  m.attr("default_calibration_db") = kadmire::default_calibration_db;
  m.attr("default_discard_db") = kadmire::default_discard_db;
  m.attr("default_prefilter_name") = std::string(kadmire::default_prefilter_name);
  m.attr("max_calibration_db") = kadmire::max_calibration_db;
  m.attr("max_prefilter_coefficients") = kadmire::max_prefilter_coefficients;

  m.def("version", [] { return std::string(kadmire::version()); });
  m.def("smoothing_time_constants_ms", [] {
    const kadmire::smoothing_times t = kadmire::smoothing_time_constants();
    py::dict d;
    d["short_term_attack"] = t.short_term_attack_ms;
    d["short_term_release"] = t.short_term_release_ms;
    d["long_term_attack"] = t.long_term_attack_ms;
    d["long_term_release"] = t.long_term_release_ms;
    return d;
  });
  m.def("same_file", &same_file, py::arg("a"), py::arg("b"),
        "True when both paths exist and are one file (device and inode, links followed)");
  m.def("write_page", &write_page_file, py::arg("path"), py::arg("page"),
        "Writes the interactive page of a result (the dict Result.to_html assembles)");
  m.def("write_comparison_page", &write_comparison_file, py::arg("path"), py::arg("a"), py::arg("b"), py::arg("title"),
        "Writes the page of two results side by side (the dicts Comparison.to_html assembles)");
  m.def("pattern_frequencies_hz", [] { return vector_to_array(kadmire::pattern_frequencies_hz()); });
  m.def("pattern_cams", [] { return vector_to_array(kadmire::pattern_cams()); });
  m.def("reported_frames", &kadmire::reported_frames, py::arg("samples_per_channel"), py::arg("end_ms"));
  m.def("calibration_from_name", [](const std::string& path) -> py::object {
    const auto c = kadmire::calibration_from_name(path);
    if (!c) return py::none();
    return py::make_tuple((*c)[0], (*c)[1]);
  });
  m.def("prefilter_by_name", &prefilter_by_name, py::arg("name"),
        "None for \"none\", else (title, coefficients as applied) of df.32k, ff.32k or a coefficient file's path");
  m.def("data_folders", [] { return kadmire::data_folders(); });
  m.def("check_discard_db", &kadmire::check_discard_db, py::arg("discard_db"));
  m.def("exceeded_percentile",
        [](const py::array_t<double, py::array::c_style | py::array::forcecast>& values, int percent) {
          return kadmire::exceeded_percentile(
              std::span<const double>(values.data(), static_cast<std::size_t>(values.size())), percent);
        },
        py::arg("values"), py::arg("percent"));
  m.def("find_calibration_tag", [](const std::string& path) -> py::object {
    const auto t = kadmire::find_calibration_tag(path);
    if (!t) return py::none();
    return py::make_tuple(t->count, py::make_tuple(t->levels[0], t->levels[1]));
  });
  m.def("convert_samples", &convert_samples, py::arg("samples"), py::arg("fs"));
  py::class_<piece_converter>(m, "SampleConverter")
      .def(py::init<int, int>(), py::arg("fs"), py::arg("channels"))
      .def("add", &piece_converter::add, py::arg("samples"))
      .def("finish", &piece_converter::finish)
      .def_property_readonly("clipped", &piece_converter::clipped);
  m.def("channel_levels", &channel_levels_of, py::arg("samples"));
  py::class_<kadmire::level_meter>(m, "LevelMeter")
      .def(py::init([] { return std::make_unique<kadmire::level_meter>(2); }))
      .def("add",
           [](kadmire::level_meter& meter, const py::array_t<std::int16_t, py::array::c_style>& samples) {
             if (samples.ndim() != 2 || samples.shape(1) != 2)
               raise(PyExc_ValueError, "samples must be an (n, 2) array of int16");
             py::gil_scoped_release release;
             meter.add(std::span<const std::int16_t>(samples.data(), static_cast<std::size_t>(samples.size())));
           })
      .def("levels", [](const kadmire::level_meter& meter) {
        const std::vector<kadmire::channel_levels> levels = meter.levels();
        return py::make_tuple(levels_dict(levels[0]), levels_dict(levels[1]));
      });
  m.def("presentation_calibration", &presentation_calibration, py::arg("levels"), py::arg("target_db"), py::arg("by"));
  m.def("read_fir_filter", &read_coefficient_file, py::arg("path"),
        "(title, coefficients as applied: float32) of a coefficient file; OSError when it cannot be read");

  py::class_<stream>(m, "Stream")
      .def(py::init([](std::pair<double, double> calibration_db, const py::sequence& prefilters, double discard_db,
                       std::optional<std::int32_t> end_ms, const std::string& model, int threads, bool specific) {
             return std::make_unique<stream>(
                 make_settings(calibration_db, prefilters, discard_db, end_ms, model, threads, specific));
           }),
           py::arg("calibration_db"), py::arg("prefilters"), py::arg("discard_db"), py::arg("end_ms"),
           py::arg("model"), py::arg("threads"), py::arg("specific"))
      .def("add", &stream::add, py::arg("samples"))
      .def("finish", &stream::finish);

  py::class_<wav_file>(m, "WavReader")
      .def(py::init<const std::string&>(), py::arg("path"))
      .def_property_readonly("info", &wav_file::info)
      .def_property_readonly("warnings", &wav_file::warnings)
      .def("read", &wav_file::read, py::arg("max_frames"));

  py::class_<recording_file>(m, "RecordingReader")
      .def(py::init<const std::string&, std::optional<std::array<int, 2>>, bool, bool, bool>(), py::arg("path"),
           py::arg("channels") = py::none(), py::arg("lufs") = false, py::arg("series") = false,
           py::arg("accept_damaged") = false,
           "channels: the file's channels (from 0) of the left and right ear; lufs: measure the broadcast loudness; "
           "accept_damaged: read a damaged file as far as it goes")
      .def("broadcast", &recording_file::broadcast)
      .def_property_readonly("damage", &recording_file::damage)
      .def_property_readonly("info", &recording_file::info)
      .def_property_readonly("clipped", &recording_file::clipped)
      .def("read", &recording_file::read, py::arg("max_frames"));

  py::class_<broadcast_meter_py>(m, "BroadcastMeter")
      .def(py::init<int, int, bool>(), py::arg("channels"), py::arg("fs"), py::arg("series") = false)
      .def("add", &broadcast_meter_py::add, py::arg("samples"))
      .def("finish", &broadcast_meter_py::finish)
      .def_static("available", &broadcast_meter_py::available);
  m.attr("lowest_broadcast_rate_hz") = kadmire::lowest_broadcast_rate_hz;

  bind_batch(m);
}
