/* kadmire_analyse: the binaural loudness of a two-channel signal for MATLAB and Octave, a MEX
 * function over the C interface (kadmire/kadmire_c.h, libkadmire.so.0).
 *
 *   r = kadmire_analyse(x, fs)
 *   r = kadmire_analyse(x, fs, 'calibration', [L R], 'filters', {'df.32k', 'ff.32k'}, ...)
 *
 * x: an n-by-2 matrix (left ear, right ear), or a vector heard by both ears; double or single
 * in units of full scale (1.0 is 16-bit full scale; rounded to 16 bits, clipped samples
 * counted in r.clipped_samples), or int16 as it is. fs: 32000 (the analysis's rate; resample
 * first, e.g. resample(x, 32000, 48000)).
 *
 * Options (name, value), as the other front ends name them:
 *   'calibration'  [L R] dB SPL of a full-scale sinusoid in each channel (default [100 100]),
 *                  or one level for both
 *   'filters'      {left, right} or one name for both: 'df.32k' (diffuse field, default),
 *                  'ff.32k' (frontal free field), 'none', or a coefficient file's path
 *   'discard_db'   spectral components this far below each block's maximum are dropped (60)
 *   'end_ms'       the analysis ends there (frames 0 .. end_ms - 1)
 *   'threads'      threads of the analysis, 0 (default) every processor
 *   'specific'     true: also r.specific and r.specific_inhibited, frames-by-150-by-2 arrays
 *                  (sones per Cam on the grid 1.75:0.25:39 Cam, left ear first)
 *
 * r: time_ms and the six binaural series (instantaneous_sone, instantaneous_phon,
 * short_term_sone, short_term_phon, long_term_sone, long_term_phon) as column vectors, one row
 * per millisecond; r.left and r.right with the same six of each ear; r.maxima (value and ms of
 * the short-term and long-term maxima in sones and phons); r.n5, r.n10 (sones), r.n5_phon,
 * r.n10_phon; r.levels (peak, RMS and P.56 active level of each channel, dB re a full-scale
 * sinusoid); r.clipped_samples; r.version.
 *
 * Failures raise an error with the identifier kadmire:<kind> (kadmire:badSettings,
 * kadmire:notFound, ...) and the library's message.
 */
#include <kadmire/kadmire_c.h>
#include <mex.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#define SERIES 6
static const char* series_names[SERIES] = {"instantaneous_sone", "instantaneous_phon", "short_term_sone",
                                           "short_term_phon",    "long_term_sone",     "long_term_phon"};

static double frame_value(const kadmire_frame* f, int which)
{
  switch (which) {
    case 0: return f->instantaneous_sone;
    case 1: return f->instantaneous_phon;
    case 2: return f->short_term_sone;
    case 3: return f->short_term_phon;
    case 4: return f->long_term_sone;
    default: return f->long_term_phon;
  }
}

static double ear_value(const kadmire_ear_frame* e, int which)
{
  switch (which) {
    case 0: return e->instantaneous_sone;
    case 1: return e->instantaneous_phon;
    case 2: return e->short_term_sone;
    case 3: return e->short_term_phon;
    case 4: return e->long_term_sone;
    default: return e->long_term_phon;
  }
}

static const char* status_id(int status)
{
  switch (status) {
    case KADMIRE_ERROR_BAD_SETTINGS: return "kadmire:badSettings";
    case KADMIRE_ERROR_NOT_FOUND: return "kadmire:notFound";
    case KADMIRE_ERROR_UNREADABLE_INPUT: return "kadmire:unreadableInput";
    case KADMIRE_ERROR_UNSUPPORTED_LAYOUT: return "kadmire:unsupportedLayout";
    case KADMIRE_ERROR_OUTPUT_FAILURE: return "kadmire:outputFailure";
    case KADMIRE_ERROR_NOMEM: return "kadmire:outOfMemory";
    case KADMIRE_ERROR_INVALID_CALL: return "kadmire:invalidCall";
    case KADMIRE_ERROR_DAMAGED_INPUT: return "kadmire:damagedInput";
    default: return "kadmire:internal";
  }
}

/* What the analysis holds while it runs; freed by finish_run on every way out. */
typedef struct run_state {
  kadmire_stream* stream;
  kadmire_frame* frames;
  double *specific, *inhibited;
  size_t count, capacity;
  char* filter_names[2];
} run_state;

static void free_run(run_state* r)
{
  kadmire_stream_destroy(&r->stream);
  mxFree(r->frames);
  mxFree(r->specific);
  mxFree(r->inhibited);
  mxFree(r->filter_names[0]);
  mxFree(r->filter_names[1]);
  memset(r, 0, sizeof *r);
}

static void fail(run_state* r, const char* id, const char* message)
{
  /* The message outlives the stream: copy it before the stream goes. */
  char text[2048];
  size_t n;
  strncpy(text, message, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  free_run(r);
  mexErrMsgIdAndTxt(id, "%s", text);
}

static void check(run_state* r, int status)
{
  if (status != KADMIRE_SUCCESS) fail(r, status_id(status), kadmire_stream_message(r->stream));
}

static int option_is(const mxArray* name, const char* wanted)
{
  char given[32];
  size_t i;
  if (!mxIsChar(name) || mxGetString(name, given, sizeof given) != 0) return 0;
  for (i = 0; given[i]; ++i) given[i] = (char)tolower((unsigned char)given[i]);
  return strcmp(given, wanted) == 0;
}

static double scalar_option(run_state* r, const mxArray* value, const char* name)
{
  if (!mxIsNumeric(value) && !mxIsLogical(value)) fail(r, "kadmire:badSettings", name);
  if (mxGetNumberOfElements(value) != 1) fail(r, "kadmire:badSettings", name);
  return mxGetScalar(value);
}

static void take_ready(run_state* r, int specific)
{
  size_t got;
  for (;;) {
    size_t ready = kadmire_stream_frames_ready(r->stream);
    if (ready == 0) return;
    if (r->count + ready > r->capacity) {
      size_t capacity = r->capacity * 2 > r->count + ready ? r->capacity * 2 : r->count + ready;
      r->frames = mxRealloc(r->frames, capacity * sizeof(kadmire_frame));
      if (specific) {
        r->specific = mxRealloc(r->specific, capacity * 2 * KADMIRE_PATTERN_POINTS * sizeof(double));
        r->inhibited = mxRealloc(r->inhibited, capacity * 2 * KADMIRE_PATTERN_POINTS * sizeof(double));
      }
      r->capacity = capacity;
    }
    check(r, kadmire_stream_read(r->stream, r->frames + r->count,
                                 specific ? r->specific + r->count * 2 * KADMIRE_PATTERN_POINTS : NULL,
                                 specific ? r->inhibited + r->count * 2 * KADMIRE_PATTERN_POINTS : NULL, ready, &got));
    r->count += got;
    if (got == 0) return;
  }
}

static mxArray* column(size_t n)
{
  return mxCreateDoubleMatrix((mwSize)n, 1, mxREAL);
}

static mxArray* maximum_struct(const kadmire_maximum* m)
{
  static const char* fields[] = {"value", "ms"};
  mxArray* s = mxCreateStructMatrix(1, 1, 2, fields);
  mxSetField(s, 0, "value", mxCreateDoubleScalar(m->value));
  mxSetField(s, 0, "ms", mxCreateDoubleScalar((double)m->ms));
  return s;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
  static const char* top_fields[] = {"time_ms", "instantaneous_sone", "instantaneous_phon", "short_term_sone",
                                     "short_term_phon", "long_term_sone", "long_term_phon", "left", "right",
                                     "maxima", "n5", "n10", "n5_phon", "n10_phon", "levels", "clipped_samples",
                                     "frame_count", "version"};
  static const char* maxima_fields[] = {"short_term_sone", "short_term_phon", "long_term_sone", "long_term_phon"};
  static const char* level_fields[] = {"peak_db", "rms_db", "active_db", "activity_percent"};
  run_state r;
  kadmire_settings settings;
  kadmire_report report;
  char message[2048];
  const mxArray* x;
  size_t n, channels, i, at;
  int specific = 0, a, status;
  const size_t piece = 32000;
  mxArray *result, *ears[2], *maxima, *levels;

  (void)nlhs;
  memset(&r, 0, sizeof r);
  if (nrhs < 2) mexErrMsgIdAndTxt("kadmire:usage", "usage: r = kadmire_analyse(x, fs, name, value, ...)");
  x = prhs[0];
  if (mxIsComplex(x) || mxGetNumberOfDimensions(x) != 2 ||
      !(mxIsDouble(x) || mxIsSingle(x) || mxIsInt16(x)))
    mexErrMsgIdAndTxt("kadmire:badInput", "x must be a real n-by-2 matrix (or a vector) of double, single or int16");
  n = mxGetM(x);
  channels = mxGetN(x);
  if (n == 1 && channels > 2) {  /* a row vector: one signal for both ears */
    n = channels;
    channels = 1;
  }
  if (channels != 1 && channels != 2)
    mexErrMsgIdAndTxt("kadmire:badInput", "x must have two columns (left ear, right ear), or be a vector");
  if (!mxIsNumeric(prhs[1]) || mxGetNumberOfElements(prhs[1]) != 1 || mxGetScalar(prhs[1]) != KADMIRE_SAMPLE_RATE)
    mexErrMsgIdAndTxt("kadmire:badSampleRate",
                      "fs must be 32000 Hz, the rate of the analysis: resample first, e.g. resample(x, 32000, fs)");
  if ((nrhs - 2) % 2 != 0) mexErrMsgIdAndTxt("kadmire:usage", "options come as name, value pairs");

  kadmire_settings_init(&settings);
  for (a = 2; a < nrhs; a += 2) {
    const mxArray* name = prhs[a];
    const mxArray* value = prhs[a + 1];
    if (option_is(name, "calibration")) {
      const size_t count = mxGetNumberOfElements(value);
      if (!mxIsDouble(value) || (count != 1 && count != 2))
        fail(&r, "kadmire:badSettings", "'calibration' takes [L R] or one level in dB SPL");
      settings.calibration_db[0] = mxGetPr(value)[0];
      settings.calibration_db[1] = mxGetPr(value)[count - 1];
    } else if (option_is(name, "filters")) {
      int ear;
      for (ear = 0; ear < 2; ++ear) {
        const mxArray* f = value;
        if (mxIsCell(value)) {
          const size_t count = mxGetNumberOfElements(value);
          if (count != 1 && count != 2) fail(&r, "kadmire:badSettings", "'filters' takes {left, right} or one name");
          f = mxGetCell(value, ear < (int)count ? (mwIndex)ear : 0);
        }
        if (!f || !mxIsChar(f)) fail(&r, "kadmire:badSettings", "'filters' takes names: 'df.32k', 'ff.32k', 'none' or a path");
        r.filter_names[ear] = mxArrayToString(f);
        settings.filter[ear] = r.filter_names[ear];
      }
    } else if (option_is(name, "discard_db")) {
      settings.discard_db = scalar_option(&r, value, "'discard_db' takes a number of dB");
    } else if (option_is(name, "end_ms")) {
      const double e = scalar_option(&r, value, "'end_ms' takes a whole number of ms");
      if (e < 0 || e != (double)(int64_t)e) fail(&r, "kadmire:badSettings", "'end_ms' takes a whole number of ms, not negative");
      settings.end_ms = (int64_t)e;
    } else if (option_is(name, "threads")) {
      settings.threads = (int)scalar_option(&r, value, "'threads' takes a count");
    } else if (option_is(name, "specific")) {
      specific = scalar_option(&r, value, "'specific' takes true or false") != 0;
    } else {
      fail(&r, "kadmire:usage",
           "unknown option: the options are 'calibration', 'filters', 'discard_db', 'end_ms', 'threads', 'specific'");
    }
  }
  settings.keep_specific = specific;

  status = kadmire_stream_new(&settings, &r.stream, message, sizeof message);
  if (status != KADMIRE_SUCCESS) fail(&r, status_id(status), message);

  /* Column-major: each column is one channel's samples, held apart. */
  for (at = 0; at < n; at += piece) {
    const size_t m = n - at < piece ? n - at : piece;
    const size_t right = channels == 2 ? n : 0;
    if (mxIsDouble(x)) {
      const double* p = mxGetPr(x);
      status = kadmire_stream_add_double_planar(r.stream, p + at, p + right + at, m);
    } else if (mxIsSingle(x)) {
      const float* p = (const float*)mxGetData(x);
      status = kadmire_stream_add_float_planar(r.stream, p + at, p + right + at, m);
    } else {
      const int16_t* p = (const int16_t*)mxGetData(x);
      status = kadmire_stream_add_short_planar(r.stream, p + at, p + right + at, m);
    }
    check(&r, status);
    take_ready(&r, specific);
  }
  check(&r, kadmire_stream_finish(r.stream));
  take_ready(&r, specific);
  check(&r, kadmire_stream_report(r.stream, &report));

  result = mxCreateStructMatrix(1, 1, sizeof top_fields / sizeof top_fields[0], top_fields);
  {
    mxArray* t = column(r.count);
    for (i = 0; i < r.count; ++i) mxGetPr(t)[i] = (double)r.frames[i].ms;
    mxSetField(result, 0, "time_ms", t);
  }
  for (a = 0; a < 2; ++a) ears[a] = mxCreateStructMatrix(1, 1, SERIES, series_names);
  for (a = 0; a < SERIES; ++a) {
    mxArray* both = column(r.count);
    mxArray* left = column(r.count);
    mxArray* right = column(r.count);
    for (i = 0; i < r.count; ++i) {
      mxGetPr(both)[i] = frame_value(&r.frames[i], a);
      mxGetPr(left)[i] = ear_value(&r.frames[i].ear[0], a);
      mxGetPr(right)[i] = ear_value(&r.frames[i].ear[1], a);
    }
    mxSetField(result, 0, series_names[a], both);
    mxSetField(ears[0], 0, series_names[a], left);
    mxSetField(ears[1], 0, series_names[a], right);
  }
  mxSetField(result, 0, "left", ears[0]);
  mxSetField(result, 0, "right", ears[1]);
  maxima = mxCreateStructMatrix(1, 1, 4, maxima_fields);
  mxSetField(maxima, 0, "short_term_sone", maximum_struct(&report.short_term_sone));
  mxSetField(maxima, 0, "short_term_phon", maximum_struct(&report.short_term_phon));
  mxSetField(maxima, 0, "long_term_sone", maximum_struct(&report.long_term_sone));
  mxSetField(maxima, 0, "long_term_phon", maximum_struct(&report.long_term_phon));
  mxSetField(result, 0, "maxima", maxima);
  mxSetField(result, 0, "n5", mxCreateDoubleScalar(report.n5));
  mxSetField(result, 0, "n10", mxCreateDoubleScalar(report.n10));
  mxSetField(result, 0, "n5_phon", mxCreateDoubleScalar(report.n5_phon));
  mxSetField(result, 0, "n10_phon", mxCreateDoubleScalar(report.n10_phon));
  levels = mxCreateStructMatrix(1, 2, 4, level_fields);
  for (a = 0; a < 2; ++a) {
    mxSetField(levels, a, "peak_db", mxCreateDoubleScalar(report.levels[a].peak_db));
    mxSetField(levels, a, "rms_db", mxCreateDoubleScalar(report.levels[a].rms_db));
    mxSetField(levels, a, "active_db", mxCreateDoubleScalar(report.levels[a].active_db));
    mxSetField(levels, a, "activity_percent", mxCreateDoubleScalar(report.levels[a].activity_percent));
  }
  mxSetField(result, 0, "levels", levels);
  {
    mxArray* c = mxCreateDoubleMatrix(1, 2, mxREAL);
    mxGetPr(c)[0] = (double)report.conversion_clipped[0];
    mxGetPr(c)[1] = (double)report.conversion_clipped[1];
    mxSetField(result, 0, "clipped_samples", c);
  }
  mxSetField(result, 0, "frame_count", mxCreateDoubleScalar((double)report.frame_count));
  mxSetField(result, 0, "version", mxCreateString(kadmire_version()));
  if (specific) {
    /* frames x 150 x 2 (column-major), from the C layout frame by frame, ear, point. */
    const mwSize dims[3] = {(mwSize)r.count, KADMIRE_PATTERN_POINTS, 2};
    mxArray* s = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    mxArray* si = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    size_t k, p;
    int ear;
    for (k = 0; k < r.count; ++k)
      for (ear = 0; ear < 2; ++ear)
        for (p = 0; p < KADMIRE_PATTERN_POINTS; ++p) {
          const size_t from = (k * 2 + (size_t)ear) * KADMIRE_PATTERN_POINTS + p;
          const size_t to = k + r.count * (p + KADMIRE_PATTERN_POINTS * (size_t)ear);
          mxGetPr(s)[to] = r.specific[from];
          mxGetPr(si)[to] = r.inhibited[from];
        }
    mxAddField(result, "specific");
    mxAddField(result, "specific_inhibited");
    mxSetField(result, 0, "specific", s);
    mxSetField(result, 0, "specific_inhibited", si);
  }
  free_run(&r);
  plhs[0] = result;
}
