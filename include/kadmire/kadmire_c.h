/* See LICENSE file for copyright and license details. */
#ifndef KADMIRE_C_H_
#define KADMIRE_C_H_

/** \file kadmire_c.h
 *  \brief The C interface of the KADMIRE library: the time-varying binaural loudness of a
 *  two-channel sound, millisecond by millisecond.
 *
 *  The left channel is heard with the left ear, the right channel with the right ear. Each
 *  millisecond of sound gives one frame: the instantaneous, short-term and long-term loudness
 *  of both ears together and of each ear, in sones and phons. At the end the report gives the
 *  maxima, N5 and N10, the peak, RMS and active level of each channel, and the samples clipped
 *  on the way.
 *
 *  The interface is C99 and lives in the shared library libkadmire.so.0 (link with
 *  `pkg-config --cflags --libs kadmire-c`, or the CMake target kadmire::kadmire_c of
 *  `find_package(kadmire)`). Its symbols carry the version KADMIRE_0.
 *
 *  Usage:
 *
 *      kadmire_settings settings;
 *      kadmire_stream* stream = NULL;
 *      char message[512];
 *      kadmire_settings_init(&settings);         calibration 100 dB SPL, diffuse field
 *      if (kadmire_stream_new(&settings, &stream, message, sizeof message) != KADMIRE_SUCCESS) {
 *        fputs(message, stderr);
 *        return 1;
 *      }
 *      while (there are samples) {
 *        kadmire_stream_add_short(stream, samples, frames_in_piece);
 *        while (kadmire_stream_read(stream, frames, 1000, NULL, NULL, &count) == KADMIRE_SUCCESS
 *               && count > 0)
 *          use(frames, count);
 *      }
 *      kadmire_stream_finish(stream);            then read the last frames as above
 *      kadmire_stream_report(stream, &report);   maxima, N5, N10, levels
 *      kadmire_stream_destroy(&stream);
 *
 *  Samples are at 32000 Hz, two channels (left, right), in pieces of any size: the frames
 *  do not depend on how the signal was cut. 16-bit samples are analysed as they are;
 *  floating-point samples are in units of full scale (1.0 is 16-bit full scale): each is
 *  multiplied by 32768, rounded to the nearest integer (halves away from zero) and clipped to
 *  -32768 .. 32767, the clipped ones counted in the report.
 *
 *  Memory: besides the frames not yet read, a stream keeps each frame's short-term loudness for
 *  N5 and N10, 16 bytes a frame (58 MB for an hour of sound).
 *
 *  A stream holds all its state: streams on several threads never meet, and one stream may be
 *  used by one thread at a time. The library prints nothing and never ends the process;
 *  every failure is a status code, and the stream keeps the failure's message
 *  (kadmire_stream_message()).
 */

#include <stddef.h> /* for size_t */
#include <stdint.h> /* for int16_t and int64_t */

#ifdef __cplusplus
extern "C" {
#endif

/** \brief The sample rate of the analysis in Hz. */
#define KADMIRE_SAMPLE_RATE 32000
/** \brief Points of the grid of auditory filters: 1.75 to 39.0 Cam, 0.25 Cam apart. */
#define KADMIRE_PATTERN_POINTS 150

/** \brief Status codes of the functions of this interface. */
enum kadmire_status {
  KADMIRE_SUCCESS = 0,
  /** A setting refused: calibration, prefilter, discard range, end time, threads. */
  KADMIRE_ERROR_BAD_SETTINGS,
  /** A named file that does not exist: a coefficient file by its path, or a name not found in
   *  the data folders. */
  KADMIRE_ERROR_NOT_FOUND,
  /** A coefficient file that cannot be opened or read. */
  KADMIRE_ERROR_UNREADABLE_INPUT,
  /** Input laid out as the analysis does not take it. */
  KADMIRE_ERROR_UNSUPPORTED_LAYOUT,
  /** A file that cannot be written. */
  KADMIRE_ERROR_OUTPUT_FAILURE,
  /** Memory or threads that cannot be had. */
  KADMIRE_ERROR_NOMEM,
  /** A call against this interface's rules: a NULL argument, samples after
   *  kadmire_stream_finish(), the report before it, specific loudness not kept, a stream
   *  that failed before. */
  KADMIRE_ERROR_INVALID_CALL,
  /** A failure the library did not foresee (its message says what). */
  KADMIRE_ERROR_INTERNAL,
  /** A recording that is damaged: it holds less than it states, or its decoder reports
   *  damage (its message says how much can be read). Added after the others: the codes above
   *  keep their values. */
  KADMIRE_ERROR_DAMAGED_INPUT
};

/** \brief The settings of an analysis.
 *
 *  Fill it with kadmire_settings_init(), then change what differs: a later version of the
 *  library adds fields only at the end and gives them defaults there.
 */
typedef struct kadmire_settings {
  /** Sound pressure level in dB SPL that a full-scale 1 kHz sinusoid in each channel stands
   *  for (left, right). Default 100, 100; at most 200. */
  double calibration_db[2];
  /** The prefilter of each channel for the listening condition, named as every front end
   *  names it: "df.32k" (diffuse field, the default), "ff.32k" (frontal free field), "none"
   *  or NULL (no prefilter), or the path of a coefficient file. A bare name is looked up in
   *  the current folder, then in the library's data folders (KADMIRE_DATA_DIR in the
   *  environment replaces them). The strings are read by kadmire_stream_new() only. */
  const char* filter[2];
  /** Spectral components more than this many dB below each block's maximum are discarded.
   *  Default 60; finite and not negative. */
  double discard_db;
  /** When 0 or more, the analysis ends there: frames 0 .. end_ms - 1 at most. Default -1
   *  (the whole signal). */
  int64_t end_ms;
  /** Threads of the analysis; 0 (the default) uses every processor the process may run on.
   *  The frames are the same on any number of threads. */
  int threads;
  /** Nonzero: keep each ear's specific loudness per frame, for kadmire_stream_read().
   *  Default 0. */
  int keep_specific;
  /** Nonzero: every frame whose samples are all in is ready at once, rather than frames being
   *  analysed many at a time (for a live meter; about 10 % more work). Default 0. The frames
   *  are the same either way. */
  int low_latency;
} kadmire_settings;

/** \brief One ear's loudness in one frame, after the inhibition by the other ear.
 *
 *  The binaural sones are the sums of the two ears' sones; each ear's phons are those of its
 *  own sones (a silent ear is at the floor of the phon scale, -25 phons). */
typedef struct kadmire_ear_frame {
  double instantaneous_sone, instantaneous_phon;
  double short_term_sone, short_term_phon;
  double long_term_sone, long_term_phon;
} kadmire_ear_frame;

/** \brief One millisecond of the binaural loudness. */
typedef struct kadmire_frame {
  int64_t ms; /**< the frame's time: the sound at ms milliseconds */
  double instantaneous_sone, instantaneous_phon;
  double short_term_sone, short_term_phon; /**< attack 22 ms, release 30 ms */
  double long_term_sone, long_term_phon;   /**< attack 100 ms, release 750 ms */
  kadmire_ear_frame ear[2];                /**< left (0) and right (1) */
} kadmire_frame;

/** \brief A largest value and the frame it was first reached in (-100 and -1 for none). */
typedef struct kadmire_maximum {
  double value;
  int64_t ms;
} kadmire_maximum;

/** \brief Levels of one channel in dB re a full-scale sinusoid (the peak re full scale),
 *  -99999 for a channel without signal. The active level is that of ITU-T P.56 (method B);
 *  activity is the share of the signal counted active, in percent. */
typedef struct kadmire_levels {
  double peak_db, rms_db, active_db, activity_percent;
} kadmire_levels;

/** \brief Prefiltered samples beyond the 16-bit range, clipped to +-32767: counts and
 *  extremes (0 when there were none). */
typedef struct kadmire_clip_count {
  int64_t overflows, underflows;
  double largest, smallest;
} kadmire_clip_count;

/** \brief What the whole run gives, after kadmire_stream_finish(). */
typedef struct kadmire_report {
  int64_t frame_count; /**< frames of the whole run */
  kadmire_maximum short_term_sone, short_term_phon, long_term_sone, long_term_phon;
  /** The short-term loudness that at most 5 % (10 %) of the frames exceed, nearest rank, in
   *  sones and in phons; NaN for a run without frames. */
  double n5, n10, n5_phon, n10_phon;
  kadmire_levels levels[2];                /**< of the samples as added, before the prefilter */
  kadmire_clip_count prefilter_clipped[2]; /**< by each channel's prefilter */
  int64_t conversion_clipped[2];           /**< floating-point samples clipped to 16 bits */
} kadmire_report;

/** \brief An analysis in progress. */
typedef struct kadmire_stream kadmire_stream;

/** \brief The version of the library, as the command line prints it ("0.1.0"). */
const char* kadmire_version(void);

/** \brief A short English description of a status code ("success", "bad settings", ...). */
const char* kadmire_status_string(int status);

/** \brief Fill settings with the defaults.
 *
 *  Calibration 100 dB SPL in both channels, the diffuse-field prefilter "df.32k" in both,
 *  discard range 60 dB, the whole signal, every processor, no specific loudness, frames in
 *  batches.
 *
 *  @param settings the settings to fill.
 */
void kadmire_settings_init(kadmire_settings* settings);

/** \brief Start an analysis.
 *
 *  The settings are checked and the prefilters read; the settings and their strings are not
 *  used afterwards.
 *
 *  @param settings the settings (kadmire_settings_init() and changes).
 *  @param stream receives the new stream, or NULL on failure.
 *  @param message receives the failure's message (up to message_size - 1 characters and a
 *         terminating zero; an empty string on success); may be NULL.
 *  @param message_size size of message in bytes.
 *  @return KADMIRE_SUCCESS, KADMIRE_ERROR_BAD_SETTINGS (a setting refused),
 *          KADMIRE_ERROR_NOT_FOUND (a prefilter that is not there: the message names every
 *          folder looked in), KADMIRE_ERROR_UNREADABLE_INPUT (one that cannot be read),
 *          KADMIRE_ERROR_NOMEM, or
 *          KADMIRE_ERROR_INVALID_CALL (settings or stream NULL).
 */
int kadmire_stream_new(const kadmire_settings* settings, kadmire_stream** stream, char* message,
                       size_t message_size);

/** \brief End an analysis and free everything it holds.
 *
 *  @param stream the stream; *stream is set to NULL. NULL and a NULL *stream are accepted.
 */
void kadmire_stream_destroy(kadmire_stream** stream);

/** \brief The message of the stream's last failure ("" when none failed). Valid until the
 *  next call on the stream. */
const char* kadmire_stream_message(const kadmire_stream* stream);

/** \brief Add interleaved 16-bit samples: left, right, left, ...
 *
 *  @param stream the stream.
 *  @param samples 2 * frames samples.
 *  @param frames sample frames (one sample of each channel) to add.
 *  @return KADMIRE_SUCCESS, KADMIRE_ERROR_NOMEM, or KADMIRE_ERROR_INVALID_CALL (after
 *          kadmire_stream_finish(), samples NULL with frames > 0, or a stream that failed
 *          before). The same holds for every kadmire_stream_add_* function.
 */
int kadmire_stream_add_short(kadmire_stream* stream, const int16_t* samples, size_t frames);
/** \brief Add 16-bit samples of each channel held apart (frames of each). */
int kadmire_stream_add_short_planar(kadmire_stream* stream, const int16_t* left, const int16_t* right,
                                    size_t frames);
/** \brief Add interleaved floating-point samples (1.0 full scale; see the file's notes). */
int kadmire_stream_add_float(kadmire_stream* stream, const float* samples, size_t frames);
/** \brief Add floating-point samples of each channel held apart. */
int kadmire_stream_add_float_planar(kadmire_stream* stream, const float* left, const float* right,
                                    size_t frames);
/** \brief Add interleaved double-precision samples (1.0 full scale). */
int kadmire_stream_add_double(kadmire_stream* stream, const double* samples, size_t frames);
/** \brief Add double-precision samples of each channel held apart. */
int kadmire_stream_add_double_planar(kadmire_stream* stream, const double* left, const double* right,
                                     size_t frames);

/** \brief The frames complete and not yet read.
 *
 *  Frames lag the samples by the 32-ms look-ahead of the analysis and the prefilter's delay
 *  (and, unless low_latency is set, come in batches); kadmire_stream_finish() completes the
 *  rest.
 */
size_t kadmire_stream_frames_ready(const kadmire_stream* stream);

/** \brief Take frames that are ready, oldest first.
 *
 *  @param stream the stream.
 *  @param frames receives up to max_frames frames.
 *  @param specific NULL, or receives each frame's specific loudness before the inhibition by
 *         the other ear: max_frames * 2 * KADMIRE_PATTERN_POINTS values, frame by frame, in a
 *         frame the left ear's KADMIRE_PATTERN_POINTS values (sones per Cam, from 1.75 Cam
 *         up) then the right ear's. Needs keep_specific.
 *  @param specific_inhibited NULL, or the same after the inhibition: summed over the grid
 *         times 0.25, an ear's values give its instantaneous loudness. Needs keep_specific.
 *  @param max_frames room in frames (and in the specific arrays).
 *  @param count receives the number of frames taken (0 when none is ready).
 *  @return KADMIRE_SUCCESS or KADMIRE_ERROR_INVALID_CALL (a NULL frames or count, or specific
 *          loudness asked of a stream that does not keep it).
 */
int kadmire_stream_read(kadmire_stream* stream, kadmire_frame* frames, double* specific,
                        double* specific_inhibited, size_t max_frames, size_t* count);

/** \brief End the signal: the remaining frames become ready, and the report is made.
 *
 *  @return KADMIRE_SUCCESS, KADMIRE_ERROR_NOMEM, or KADMIRE_ERROR_INVALID_CALL (called twice,
 *          or on a stream that failed before).
 */
int kadmire_stream_finish(kadmire_stream* stream);

/** \brief The report of the whole run.
 *
 *  @param stream a stream after kadmire_stream_finish().
 *  @param report receives the report.
 *  @return KADMIRE_SUCCESS or KADMIRE_ERROR_INVALID_CALL (before kadmire_stream_finish()).
 */
int kadmire_stream_report(kadmire_stream* stream, kadmire_report* report);

#ifdef __cplusplus
}
#endif

#endif /* KADMIRE_C_H_ */
