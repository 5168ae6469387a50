// The C interface (include/kadmire/kadmire_c.h): a thin front end over the library's public
// C++ face. A C stream is a loudness_stream with a level meter beside it (for the report's
// levels), the frames that are complete and not yet read, and the short-term series that N5
// and N10 are taken of. Every exception stops at this layer and becomes a status code and the
// stream's message; nothing is printed.
#include "kadmire/kadmire_c.h"

#include "kadmire/kadmire.h"
#include "kadmire/recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Turns caller-supplied stereo samples into queued loudness frames and, at the end, one report,
// keeping everything between calls in the struct below. Samples in other layouts or types are
// first brought to interleaved 16-bit form, then pass through the meter and the analysis, and the
// completed frames go to the queues and to the short-term series. Reading drains the queues but
// leaves the series alone, so the percentiles cover the whole run whatever the caller has read.
// The order of calls is create, add and read in any mix, finish, read what is left, fetch the
// report, destroy. Adding or finishing passes check_add() first and then run(), which turns
// exceptions into a status.
struct kadmire_stream {
  kadmire::loudness_stream analysis;
  kadmire::level_meter meter{2};
  // Set by kadmire_stream_new() from the same setting the analysis gets; the two must agree, as
  // keep() reads the batch's specific loudness whenever this is true.
  bool keep_specific = false;
  // Frames complete and not yet read, with their specific loudness (frame by frame, left ear
  // then right ear) when it is kept.
  std::deque<kadmire::frame> ready;
  // Both stay in step with ready: 2 * pattern_points values for each queued frame, added in keep()
  // and removed in kadmire_stream_read().
  std::deque<double> ready_specific, ready_inhibited;
  // The short-term series of the whole run, for N5 and N10.
  std::vector<double> short_term_sone, short_term_phon;
  // Clipped samples per channel, counted in convert() only, so it stays at zero for a stream fed
  // with 16-bit samples.
  std::array<std::int64_t, 2> conversion_clipped{};
  // Its presence also marks the stream as finished: check_add() refuses more samples, and a second
  // finish, once it is set.
  std::optional<kadmire_report> report;  // made by finish
  bool failed = false;
  std::string message;
  // A member rather than a local, so that its storage is reused from call to call.
  std::vector<std::int16_t> piece;  // converted samples of one call

  explicit kadmire_stream(kadmire::settings s) : analysis(std::move(s)) {}
};

namespace {

using kadmire::error_kind;

// The switch has no default, which lets a compiler warn when a new error_kind is not mapped; a
// value outside the listed ones falls through to the internal status.
int status_of(error_kind kind)
{
  switch (kind) {
    case error_kind::bad_settings: return KADMIRE_ERROR_BAD_SETTINGS;
    case error_kind::not_found: return KADMIRE_ERROR_NOT_FOUND;
    case error_kind::unreadable_input: return KADMIRE_ERROR_UNREADABLE_INPUT;
    case error_kind::damaged_input: return KADMIRE_ERROR_DAMAGED_INPUT;
    case error_kind::unsupported_layout: return KADMIRE_ERROR_UNSUPPORTED_LAYOUT;
    case error_kind::output_failure: return KADMIRE_ERROR_OUTPUT_FAILURE;
    case error_kind::resource_exhausted: return KADMIRE_ERROR_NOMEM;
    case error_kind::invalid_call: return KADMIRE_ERROR_INVALID_CALL;
  }
  return KADMIRE_ERROR_INTERNAL;
}

// The status and message of the exception being handled.
int current_failure(std::string& message)
{
  try {
    // Rethrows the exception in flight to sort it by type, so this may be called only from inside
    // a catch block; with no exception active, throw ends the program. The handlers for derived
    // types must stand before the one for std::exception, which would otherwise take them.
    throw;
  } catch (const kadmire::error& e) {
    // Taken as it is, because the library's errors bring their own line end, as the one thrown in
    // kadmire_stream_new() does; the standard exceptions below get one appended.
    message = e.what();
    return status_of(e.kind());
  } catch (const std::bad_alloc&) {
    message = "out of memory\n";
    return KADMIRE_ERROR_NOMEM;
  } catch (const std::system_error& e) {
    // A thread that cannot be started (a process at its limit of threads).
    message = std::string(e.what()) + "\n";
    return KADMIRE_ERROR_NOMEM;
  } catch (const std::exception& e) {
    message = std::string(e.what()) + "\n";
    return KADMIRE_ERROR_INTERNAL;
  } catch (...) {
    message = "unknown failure\n";
    return KADMIRE_ERROR_INTERNAL;
  }
}

// For calls that are wrong in themselves: the message is set but failed is not, so the stream can
// still be used after the caller corrects the call. st must not be null.
int refuse(kadmire_stream* st, const char* text)
{
  st->message = text;
  return KADMIRE_ERROR_INVALID_CALL;
}

// Runs a step of the stream. A failure inside the analysis leaves the stream failed: its
// state is no longer that of the samples added, so every later call is refused.
template <class Step>
int run(kadmire_stream* st, Step step)
{
  try {
    // Cleared first, so that after a success the message is empty rather than that of an earlier
    // refusal.
    st->message.clear();
    step();
    return KADMIRE_SUCCESS;
  } catch (...) {
    const int status = current_failure(st->message);
    st->failed = true;
    return status;
  }
}

// Files a batch under everything that needs it: the run-long series, the queue of unread frames
// and, if kept, the specific loudness. Both the add calls and finish come through here, so no
// frame misses the percentiles.
void keep(kadmire_stream& st, kadmire::frame_batch&& batch)
{
  for (const kadmire::frame& f : batch.frames) {
    st.short_term_sone.push_back(f.short_term_sone);
    st.short_term_phon.push_back(f.short_term_phon);
  }
  st.ready.insert(st.ready.end(), batch.frames.begin(), batch.frames.end());
  if (st.keep_specific) {
    // Per frame: the left ear's points, then the right ear's.
    const std::size_t n = batch.frames.size(), p = kadmire::pattern_points;
    // The batch holds each ear's frames in one run, and this interleaves them by frame. With p
    // points and empty queues, frame 1 is read from p..2p of each ear; its left part lands at
    // 2p..3p and its right part at 3p..4p.
    for (std::size_t i = 0; i < n; ++i)
      for (int ear = 0; ear < 2; ++ear) {
        st.ready_specific.insert(st.ready_specific.end(), batch.specific[ear].begin() + i * p,
                                 batch.specific[ear].begin() + (i + 1) * p);
        st.ready_inhibited.insert(st.ready_inhibited.end(), batch.specific_inhibited[ear].begin() + i * p,
                                  batch.specific_inhibited[ear].begin() + (i + 1) * p);
      }
  }
}

// The gate before any step that changes the analysis. Callers test the result as a condition, so
// success has to be zero. The null test comes first because refuse() writes to the stream.
int check_add(kadmire_stream* st, bool samples_missing)
{
  if (!st) return KADMIRE_ERROR_INVALID_CALL;
  if (st->failed) return refuse(st, "the stream failed before: destroy it\n");
  if (st->report) return refuse(st, "samples added after kadmire_stream_finish()\n");
  // A null pointer with a count of 0 is accepted, and the call then goes on as an empty piece.
  if (samples_missing) return refuse(st, "no samples given (NULL) for a count of frames above 0\n");
  return KADMIRE_SUCCESS;
}

// Interleaved 16-bit samples through the level meter and the analysis.
void add_interleaved(kadmire_stream& st, std::span<const std::int16_t> samples)
{
  // The meter sees the same 16-bit samples as the analysis, so levels of floating-point input are
  // those after conversion. If the analysis then throws, the meter is already ahead of it, one
  // reason why run() bars further samples.
  st.meter.add(samples);
  keep(st, st.analysis.add(samples));
}

// Floating-point samples (full scale 1.0) in 16 bits, by the library's one conversion.
template <class T>
void convert(kadmire_stream& st, const T* left, const T* right, std::size_t stride, std::size_t frames)
{
  // Sized to exactly this call's samples, since the whole vector is passed on afterwards; a longer
  // earlier piece leaves no tail behind.
  st.piece.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    bool clipped = false;
    st.piece[2 * i] = kadmire::to_16_bit(static_cast<double>(left[i * stride]), clipped);
    st.conversion_clipped[0] += clipped;
    st.piece[2 * i + 1] = kadmire::to_16_bit(static_cast<double>(right[i * stride]), clipped);
    st.conversion_clipped[1] += clipped;
  }
}

// Serves both layouts through two pointers and a stride. Interleaved input comes as samples and
// samples + 1 with stride 2, so frame 3 is read from samples[6] and samples[7]; planar input has
// stride 1.
template <class T>
int add_converted(kadmire_stream* st, const T* left, const T* right, std::size_t stride, std::size_t frames)
{
  if (const int status = check_add(st, frames > 0 && (!left || !right))) return status;
  return run(st, [&] {
    convert(*st, left, right, stride, frames);
    add_interleaved(*st, st->piece);
  });
}

void copy_maximum(const kadmire::maximum& m, kadmire_maximum& out)
{
  out.value = m.value;
  out.ms = m.ms;
}

void copy_clip(const kadmire::clip_count& c, kadmire_clip_count& out)
{
  out.overflows = c.overflows;
  out.underflows = c.underflows;
  out.largest = c.largest;
  out.smallest = c.smallest;
}

void copy_frame(const kadmire::frame& f, kadmire_frame& out)
{
  out.ms = f.ms;
  out.instantaneous_sone = f.instantaneous_sone;
  out.instantaneous_phon = f.instantaneous_phon;
  out.short_term_sone = f.short_term_sone;
  out.short_term_phon = f.short_term_phon;
  out.long_term_sone = f.long_term_sone;
  out.long_term_phon = f.long_term_phon;
  for (int ear = 0; ear < 2; ++ear) {
    const kadmire::ear_frame& e = f.ear[ear];
    // Filled by position, so the order here must follow the order of the fields in
    // kadmire_ear_frame; as all are numbers, a swap would compile without complaint.
    out.ear[ear] = kadmire_ear_frame{e.instantaneous_sone, e.instantaneous_phon, e.short_term_sone,
                                     e.short_term_phon,    e.long_term_sone,     e.long_term_phon};
  }
}

// A run without a single frame has no percentile, and the report then carries NaN instead of a 0
// that could pass for a measured value.
double percentile_or_nan(const std::vector<double>& values, int percent)
{
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  return kadmire::exceeded_percentile(values, percent);
}

}  // namespace

extern "C" {

const char* kadmire_version(void) { return kadmire::version(); }

const char* kadmire_status_string(int status)
{
  // These are string literals, valid for the life of the program and without the line end that
  // stream messages carry.
  switch (status) {
    case KADMIRE_SUCCESS: return "success";
    case KADMIRE_ERROR_BAD_SETTINGS: return "bad settings";
    case KADMIRE_ERROR_NOT_FOUND: return "not found";
    case KADMIRE_ERROR_UNREADABLE_INPUT: return "unreadable input";
    case KADMIRE_ERROR_UNSUPPORTED_LAYOUT: return "unsupported layout";
    case KADMIRE_ERROR_OUTPUT_FAILURE: return "output failure";
    case KADMIRE_ERROR_NOMEM: return "out of memory or threads";
    case KADMIRE_ERROR_INVALID_CALL: return "invalid call";
    case KADMIRE_ERROR_INTERNAL: return "internal failure";
    case KADMIRE_ERROR_DAMAGED_INPUT: return "damaged input";
    default: return "unknown status";
  }
}

void kadmire_settings_init(kadmire_settings* settings)
{
  if (!settings) return;
  // Clears every field first, so one without a default below starts as zero or null.
  std::memset(settings, 0, sizeof *settings);
  settings->calibration_db[0] = settings->calibration_db[1] = 100.0;
  // The listening condition every front end takes by default.
  settings->filter[0] = settings->filter[1] = "df.32k";
  settings->discard_db = 60.0;
  // Any negative value means that no end time is passed on: kadmire_stream_new() then leaves the
  // library's own default in place.
  settings->end_ms = -1;
  settings->threads = 0;
  settings->keep_specific = 0;
  settings->low_latency = 0;
}

int kadmire_stream_new(const kadmire_settings* settings, kadmire_stream** stream, char* message,
                       std::size_t message_size)
{
  std::string text;
  int status = KADMIRE_SUCCESS;
  // Done before any check, so the caller holds either a complete stream or a null pointer, which
  // kadmire_stream_destroy() accepts.
  if (stream) *stream = nullptr;
  if (!settings || !stream) {
    text = "kadmire_stream_new: settings and stream must not be NULL\n";
    status = KADMIRE_ERROR_INVALID_CALL;
  } else {
    try {
      kadmire::settings s;
      s.calibration_db = {settings->calibration_db[0], settings->calibration_db[1]};
      // A null name selects no prefilter for that channel, so the two channels can be set
      // independently.
      for (int ch = 0; ch < 2; ++ch)
        s.prefilter[ch] = settings->filter[ch] ? kadmire::prefilter_by_name(settings->filter[ch]) : std::nullopt;
      // The discard range by the rule of the front ends that take it as a number.
      kadmire::check_discard_db(settings->discard_db);
      if (settings->end_ms >= 0) {
        // Tested before the cast, which would otherwise change the value: 2147483647 ms passes,
        // 2147483648 ms is refused.
        if (settings->end_ms > std::numeric_limits<std::int32_t>::max())
          throw kadmire::error(error_kind::bad_settings,
                               "end time " + std::to_string(settings->end_ms) + " ms is beyond the largest, " +
                                   std::to_string(std::numeric_limits<std::int32_t>::max()) + " ms\n");
        s.end_ms = static_cast<std::int32_t>(settings->end_ms);
      }
      s.threads = settings->threads;
      s.keep_specific = settings->keep_specific != 0;
      s.low_latency = settings->low_latency != 0;
      // Held by a unique_ptr until nothing more can throw; only then does ownership pass to the
      // caller. s is moved from here, which is why the next line reads the caller's settings
      // again.
      auto made = std::make_unique<kadmire_stream>(std::move(s));  // checks the settings
      made->keep_specific = settings->keep_specific != 0;
      *stream = made.release();
    } catch (...) {
      status = current_failure(text);
    }
  }
  // Runs on success too, leaving an empty string in the buffer. A text too long for it is cut, but
  // still terminated.
  if (message && message_size > 0) std::snprintf(message, message_size, "%s", text.c_str());
  return status;
}

// Takes the address of the caller's pointer so that it can be nulled; destroying twice through the
// same pointer then does nothing the second time.
void kadmire_stream_destroy(kadmire_stream** stream)
{
  if (!stream) return;
  // The caller's pointer was the stream's one owner.
  std::unique_ptr<kadmire_stream> owned(*stream);
  *stream = nullptr;
}

const char* kadmire_stream_message(const kadmire_stream* stream)
{
  // The text belongs to the stream: the pointer holds only until the next call that sets or clears
  // the message, or until the stream is destroyed.
  return stream ? stream->message.c_str() : "no stream (NULL)\n";
}

int kadmire_stream_add_short(kadmire_stream* stream, const int16_t* samples, size_t frames)
{
  if (const int status = check_add(stream, frames > 0 && !samples)) return status;
  // frames counts pairs, so 480 frames span 960 values. They are used where they lie, without a
  // copy into piece.
  return run(stream, [&] { add_interleaved(*stream, std::span<const std::int16_t>(samples, 2 * frames)); });
}

int kadmire_stream_add_short_planar(kadmire_stream* stream, const int16_t* left, const int16_t* right, size_t frames)
{
  if (const int status = check_add(stream, frames > 0 && (!left || !right))) return status;
  return run(stream, [&] {
    stream->piece.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
      stream->piece[2 * i] = left[i];
      stream->piece[2 * i + 1] = right[i];
    }
    add_interleaved(*stream, stream->piece);
  });
}

int kadmire_stream_add_float(kadmire_stream* stream, const float* samples, size_t frames)
{
  // The null test keeps the offset from being applied to a null pointer, which would give a
  // non-null right channel.
  return add_converted(stream, samples, samples ? samples + 1 : nullptr, 2, frames);
}

int kadmire_stream_add_float_planar(kadmire_stream* stream, const float* left, const float* right, size_t frames)
{
  return add_converted(stream, left, right, 1, frames);
}

int kadmire_stream_add_double(kadmire_stream* stream, const double* samples, size_t frames)
{
  return add_converted(stream, samples, samples ? samples + 1 : nullptr, 2, frames);
}

int kadmire_stream_add_double_planar(kadmire_stream* stream, const double* left, const double* right, size_t frames)
{
  return add_converted(stream, left, right, 1, frames);
}

size_t kadmire_stream_frames_ready(const kadmire_stream* stream) { return stream ? stream->ready.size() : 0; }

// Hands out the oldest frames first and removes them, so each is delivered once. It works after
// kadmire_stream_finish() as well, which is when the last frames arrive in the queue.
int kadmire_stream_read(kadmire_stream* stream, kadmire_frame* frames, double* specific, double* specific_inhibited,
                        size_t max_frames, size_t* count)
{
  // Set before the checks, so a refused read reports no frames.
  if (count) *count = 0;
  if (!stream) return KADMIRE_ERROR_INVALID_CALL;
  if (!frames || !count) return refuse(stream, "kadmire_stream_read: frames and count must not be NULL\n");
  if ((specific || specific_inhibited) && !stream->keep_specific)
    return refuse(stream, "specific loudness asked of a stream that does not keep it (keep_specific)\n");
  stream->message.clear();
  // With 10 frames ready and room for 4, four are copied and six remain; an empty queue or a
  // max_frames of 0 is a success with a count of 0.
  const std::size_t n = std::min(max_frames, stream->ready.size());
  for (std::size_t i = 0; i < n; ++i) copy_frame(stream->ready[i], frames[i]);
  stream->ready.erase(stream->ready.begin(), stream->ready.begin() + static_cast<std::ptrdiff_t>(n));
  if (stream->keep_specific) {
    const auto values = static_cast<std::ptrdiff_t>(n * 2 * kadmire::pattern_points);
    if (specific) std::copy_n(stream->ready_specific.begin(), values, specific);
    if (specific_inhibited) std::copy_n(stream->ready_inhibited.begin(), values, specific_inhibited);
    // Removed even if the caller passed no array for them; otherwise the next read would pair its
    // frames with the values of these.
    stream->ready_specific.erase(stream->ready_specific.begin(), stream->ready_specific.begin() + values);
    stream->ready_inhibited.erase(stream->ready_inhibited.begin(), stream->ready_inhibited.begin() + values);
  }
  *count = n;
  return KADMIRE_SUCCESS;
}

int kadmire_stream_finish(kadmire_stream* stream)
{
  if (const int status = check_add(stream, false)) return status;
  return run(stream, [&] {
    kadmire::stream_end end = stream->analysis.finish();
    // Must come before the percentiles: the frames the analysis still held back belong to the
    // short-term series too.
    keep(*stream, std::move(end.rest));
    kadmire_report r{};
    r.frame_count = end.frame_count;
    copy_maximum(end.maxima.short_term_sone, r.short_term_sone);
    copy_maximum(end.maxima.short_term_phon, r.short_term_phon);
    copy_maximum(end.maxima.long_term_sone, r.long_term_sone);
    copy_maximum(end.maxima.long_term_phon, r.long_term_phon);
    r.n5 = percentile_or_nan(stream->short_term_sone, 5);
    r.n10 = percentile_or_nan(stream->short_term_sone, 10);
    r.n5_phon = percentile_or_nan(stream->short_term_phon, 5);
    r.n10_phon = percentile_or_nan(stream->short_term_phon, 10);
    const std::vector<kadmire::channel_levels> levels = stream->meter.levels();
    for (int ch = 0; ch < 2; ++ch) {
      r.levels[ch] = kadmire_levels{levels[ch].peak_db, levels[ch].rms_db, levels[ch].active_db,
                                    levels[ch].activity_percent};
      copy_clip(end.clipped[ch], r.prefilter_clipped[ch]);
      r.conversion_clipped[ch] = stream->conversion_clipped[ch];
    }
    stream->short_term_sone = {};
    stream->short_term_phon = {};
    // Stored last, so an exception in any step above leaves no report and a failed stream instead
    // of a half-filled one.
    stream->report = r;
  });
}

// Copies the stored report without using it up, so it can be fetched repeatedly with the same
// figures. A finish that failed stored none and is answered like one never made.
int kadmire_stream_report(kadmire_stream* stream, kadmire_report* report)
{
  if (!stream) return KADMIRE_ERROR_INVALID_CALL;
  if (!report) return refuse(stream, "kadmire_stream_report: report must not be NULL\n");
  if (!stream->report) return refuse(stream, "the report asked for before kadmire_stream_finish()\n");
  stream->message.clear();
  *report = *stream->report;
  return KADMIRE_SUCCESS;
}

}  // extern "C"
