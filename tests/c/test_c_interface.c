/* The C interface as a C program sees it (compiled as C99, linked with libkadmire.so only).
 *
 * On the bundled example (a 1-kHz tone at 70 dB SPL in both channels, calibration 100 dB,
 * diffuse field) the short-term maximum is 8.54 sones, 71.2 phons, as the README states; the
 * same samples added interleaved or planar, as 16-bit, float or double samples, and in pieces
 * of other sizes give the same frames bit for bit; the report's N5 and N10 are those of the
 * frames' short-term series by nearest rank, computed here; each refusal comes with its code
 * and a message.
 *
 * usage: test_c_interface EXAMPLE_WAV
 */
#include <kadmire/kadmire_c.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* CHECK adds to this and main turns it into the exit status, so a failed check does not end the
   test. Its address also serves check_refusal as a pointer that is not NULL. */
static int failures = 0;

/* The condition is evaluated once and in every build, so calls with side effects, such as
   kadmire_stream_finish, can stand inside it; the message arguments are evaluated only on failure.
   The do-while makes it a single statement, which lets it follow an if without braces. */
#define CHECK(condition, ...)                                 \
  do {                                                        \
    if (!(condition)) {                                       \
      fprintf(stderr, "%s:%d: FAIL: ", __FILE__, __LINE__);   \
      fprintf(stderr, __VA_ARGS__);                           \
      fputc('\n', stderr);                                    \
      ++failures;                                             \
    }                                                         \
  } while (0)

/* The samples of a canonical 16-bit stereo WAV file (44-byte header, little-endian host). */
static int16_t* read_example(const char* path, size_t* frames)
{
  FILE* f = fopen(path, "rb");
  unsigned char header[44];
  long size;
  int16_t* samples;
  if (!f) return NULL;
  /* Byte 22 is the low byte of the channel count and byte 34 that of the bits per sample.
     Requiring "data" at byte 36 refuses a file with another chunk before the samples, whose bytes
     would otherwise be read as sound. */
  if (fread(header, 1, 44, f) != 44 || memcmp(header + 36, "data", 4) != 0 || header[22] != 2 || header[34] != 16) {
    fclose(f);
    return NULL;
  }
  fseek(f, 0, SEEK_END);
  /* The length is taken from the end of the file, not from the header's size field. A stereo frame
     is 4 bytes, so 128000 bytes after the header are 32000 frames. */
  size = ftell(f) - 44;
  fseek(f, 44, SEEK_SET);
  *frames = (size_t)size / 4;
  samples = malloc(*frames * 4);
  /* fread counts items of 4 bytes, so its result compares directly with the frame count. A short
     read gives NULL, as a failed open does, and the caller has one failure to test. */
  if (samples && fread(samples, 4, *frames, f) != *frames) {
    free(samples);
    samples = NULL;
  }
  fclose(f);
  return samples;
}

/* One run's frames and report. */
typedef struct run {
  /* Allocated by analyse and freed by main. */
  kadmire_frame* frames;
  /* Frames read so far, and so also the index at which take_ready writes the next one. */
  size_t count;
  /* Filled after kadmire_stream_finish, since the library refuses a report before that. */
  kadmire_report report;
} run;

enum layout { SHORT_INTERLEAVED, SHORT_PLANAR, FLOAT_INTERLEAVED, FLOAT_PLANAR, DOUBLE_INTERLEAVED, DOUBLE_PLANAR };

/* Appends the ready frames to r->frames, reading until a call delivers none or the array is full.
   The room offered shrinks by what is already stored, so a read cannot be asked to write past
   capacity. */
static void take_ready(kadmire_stream* stream, run* r, size_t capacity)
{
  size_t got = 0;
  do {
    int status = kadmire_stream_read(stream, r->frames + r->count, NULL, NULL, capacity - r->count, &got);
    CHECK(status == KADMIRE_SUCCESS, "kadmire_stream_read: %s", kadmire_stream_message(stream));
    r->count += got;
  } while (got > 0 && r->count < capacity);
}

/* Returns 0 if no stream could be made; r->frames is then not allocated and must not be freed.
   Otherwise it returns 1 and the caller owns r->frames, even if checks failed on the way, because
   those are counted in failures. */
static int analyse(const int16_t* samples, size_t frames, enum layout layout, size_t piece, int threads, run* r)
{
  kadmire_settings settings;
  kadmire_stream* stream = NULL;
  char message[1024];
  /* One frame comes from 32 samples per channel. The 2 spare places let surplus frames show up in
     the count instead of being cut off: 32000 samples should give 1000 frames, and there is room
     for 1002. */
  size_t capacity = frames / 32 + 2, at;
  int status;
  /* Each buffer holds one piece, and the interleaved ones hold two values per frame. They are
     refilled for each piece whichever layout is under test, so the switch below has just the call
     to choose. */
  float* left_f = malloc(piece * sizeof(float));
  float* right_f = malloc(piece * sizeof(float));
  float* both_f = malloc(2 * piece * sizeof(float));
  double* left_d = malloc(piece * sizeof(double));
  double* right_d = malloc(piece * sizeof(double));
  double* both_d = malloc(2 * piece * sizeof(double));
  int16_t* left_s = malloc(piece * sizeof(int16_t));
  int16_t* right_s = malloc(piece * sizeof(int16_t));

  kadmire_settings_init(&settings);
  settings.threads = threads;
  status = kadmire_stream_new(&settings, &stream, message, sizeof message);
  CHECK(status == KADMIRE_SUCCESS && stream != NULL && message[0] == '\0', "kadmire_stream_new: %s", message);
  if (status != KADMIRE_SUCCESS) return 0;
  r->frames = malloc(capacity * sizeof(kadmire_frame));
  r->count = 0;
  for (at = 0; at < frames; at += piece) {
    /* The last piece may be shorter: 32000 frames in pieces of 7 end with a piece of 3. */
    size_t n = frames - at < piece ? frames - at : piece, i;
    const int16_t* p = samples + 2 * at;
    for (i = 0; i < n; ++i) {
      left_s[i] = p[2 * i];
      right_s[i] = p[2 * i + 1];
      /* Dividing by 32768, a power of two, is exact for a 16-bit value even in float, so 16384
         becomes 0.5 and -32768 becomes -1.0. Without that exactness the frames could not be
         expected to match those of the 16-bit input bit for bit. */
      left_f[i] = (float)(p[2 * i] / 32768.0);
      right_f[i] = (float)(p[2 * i + 1] / 32768.0);
      both_f[2 * i] = left_f[i];
      both_f[2 * i + 1] = right_f[i];
      left_d[i] = p[2 * i] / 32768.0;
      right_d[i] = p[2 * i + 1] / 32768.0;
      both_d[2 * i] = left_d[i];
      both_d[2 * i + 1] = right_d[i];
    }
    switch (layout) {
      /* The count passed is in frames, not values, for interleaved and planar calls alike: n
         frames are 2 * n values of p. */
      case SHORT_INTERLEAVED: status = kadmire_stream_add_short(stream, p, n); break;
      case SHORT_PLANAR: status = kadmire_stream_add_short_planar(stream, left_s, right_s, n); break;
      case FLOAT_INTERLEAVED: status = kadmire_stream_add_float(stream, both_f, n); break;
      case FLOAT_PLANAR: status = kadmire_stream_add_float_planar(stream, left_f, right_f, n); break;
      case DOUBLE_INTERLEAVED: status = kadmire_stream_add_double(stream, both_d, n); break;
      case DOUBLE_PLANAR: status = kadmire_stream_add_double_planar(stream, left_d, right_d, n); break;
    }
    CHECK(status == KADMIRE_SUCCESS, "add (layout %d): %s", (int)layout, kadmire_stream_message(stream));
    /* Reading after each add also tests that frames taken while the signal is still arriving are
       the same as those of a run cut differently. */
    take_ready(stream, r, capacity);
  }
  status = kadmire_stream_finish(stream);
  CHECK(status == KADMIRE_SUCCESS, "finish: %s", kadmire_stream_message(stream));
  /* Finishing can release further frames, so they are collected before the check that none is
     left. */
  take_ready(stream, r, capacity);
  CHECK(kadmire_stream_frames_ready(stream) == 0, "frames left after reading them all");
  status = kadmire_stream_report(stream, &r->report);
  CHECK(status == KADMIRE_SUCCESS, "report: %s", kadmire_stream_message(stream));
  /* Nothing may be added after the end. */
  status = kadmire_stream_add_short(stream, samples, 1);
  /* The frame offered is an ordinary one from the example, so the refusal can only come from the
     stream being finished. */
  CHECK(status == KADMIRE_ERROR_INVALID_CALL && strstr(kadmire_stream_message(stream), "after") != NULL,
        "add after finish gives %d (%s)", status, kadmire_stream_message(stream));
  /* The call takes the address of the pointer so that it can clear it. The frames and the report
     in r are the caller's own memory and outlive the stream. */
  kadmire_stream_destroy(&stream);
  CHECK(stream == NULL, "kadmire_stream_destroy leaves the pointer set");
  free(left_f); free(right_f); free(both_f); free(left_d); free(right_d); free(both_d); free(left_s); free(right_s);
  return 1;
}

static int compare_doubles_descending(const void* a, const void* b)
{
  double x = *(const double*)a, y = *(const double*)b;
  /* Gives 1 when x is the smaller, which sorts the larger value first. Returning a difference
     would not do: 0.3 - 0.1 converted to int is 0, which would call the two equal. */
  return (x < y) - (x > y);
}

/* Nearest rank from the top: the value at 0-based rank floor(percent * n / 100) of the values
 * sorted from the largest down, the smallest when that rank is n. */
static double exceeded(const kadmire_frame* frames, size_t n, int percent, int phons)
{
  /* Sorting works on a copy, because the frames must stay in time order for the later comparisons.
     n must be at least 1. */
  double* v = malloc(n * sizeof(double));
  double result;
  /* The integer division is the floor: 5 percent of 1000 frames is rank 50, the 51st largest
     value, and 5 percent of 19 frames is rank 0, the largest. */
  size_t i, rank = (size_t)percent * n / 100;
  for (i = 0; i < n; ++i) v[i] = phons ? frames[i].short_term_phon : frames[i].short_term_sone;
  qsort(v, n, sizeof(double), compare_doubles_descending);
  result = v[rank < n ? rank : n - 1];
  free(v);
  return result;
}

/* Expects kadmire_stream_new to refuse the settings. Looking for in_message in the text, usually
   the offending value or field, shows that the refusal is for the intended reason and not for some
   other setting. */
static void check_refusal(const char* what, kadmire_settings* settings, int expected, const char* in_message)
{
  kadmire_stream* stream = (kadmire_stream*)&failures; /* set to NULL by the failing call */
  char message[1024];
  int status = kadmire_stream_new(settings, &stream, message, sizeof message);
  CHECK(status == expected, "%s: status %d (%s), expected %d", what, status, kadmire_status_string(status), expected);
  CHECK(stream == NULL, "%s: a stream was made", what);
  CHECK(strstr(message, in_message) != NULL, "%s: message \"%s\" does not say \"%s\"", what, message, in_message);
}

/* Exits with 2 if the arguments or the example file are unusable, with 1 if a check failed or the
   reference stream could not be made, and with 0 otherwise. The first run is the reference that
   the variants are compared with. */
int main(int argc, char** argv)
{
  size_t frames = 0, i;
  int16_t* samples;
  run reference, other;
  /* Pieces of 7 and 1 are shorter than the 32 samples of a frame, so a frame is put together from
     several calls; 1000 is not a multiple of 32, so frames straddle the pieces. */
  static const struct { enum layout layout; size_t piece; int threads; } variants[] = {
      {SHORT_PLANAR, 32000, 0},    {FLOAT_INTERLEAVED, 1000, 1}, {FLOAT_PLANAR, 7, 2},
      {DOUBLE_INTERLEAVED, 48000, 0}, {DOUBLE_PLANAR, 4096, 3}, {SHORT_INTERLEAVED, 1, 0},
  };
  kadmire_settings settings;
  char message[64];
  kadmire_stream* stream = NULL;

  if (argc != 2) {
    fprintf(stderr, "usage: test_c_interface EXAMPLE_WAV\n");
    return 2;
  }
  samples = read_example(argv[1], &frames);
  if (!samples) {
    fprintf(stderr, "cannot read %s as a canonical 16-bit stereo WAV file\n", argv[1]);
    return 2;
  }
  CHECK(strcmp(kadmire_version(), "") != 0, "no version");

  /* The README's figures for the example. */
  if (!analyse(samples, frames, SHORT_INTERLEAVED, 32000, 0, &reference)) return 1;
  CHECK(reference.report.frame_count == (int64_t)reference.count, "frame count %lld, frames read %zu",
        (long long)reference.report.frame_count, reference.count);
  /* An incomplete last millisecond gives no frame: 32010 samples make 1000 frames, and the last 10
     add none. */
  CHECK(reference.count == frames / 32, "%zu frames of %zu samples", reference.count, frames);
  /* The tolerance is half a unit of the last published digit, so the value must lie between 8.535
     and 8.545. */
  CHECK(fabs(reference.report.short_term_sone.value - 8.54) < 0.005, "short-term maximum %.4f sones, not 8.54",
        reference.report.short_term_sone.value);
  CHECK(fabs(reference.report.short_term_phon.value - 71.2) < 0.05, "short-term maximum %.3f phons, not 71.2",
        reference.report.short_term_phon.value);
  for (i = 0; i < reference.count; ++i) {
    const kadmire_frame* f = &reference.frames[i];
    if (f->ms != (int64_t)i) {
      /* The condition is already known to be false here; CHECK(0, ...) just reports and counts it.
         The break keeps one defect from printing a line for each later frame. */
      CHECK(0, "frame %zu has the time %lld ms", i, (long long)f->ms);
      break;
    }
    /* Identical channels: each ear has half the binaural loudness. */
    if (fabs(f->ear[0].short_term_sone - f->short_term_sone / 2) > 1e-12 * (1 + f->short_term_sone) ||
        f->ear[0].short_term_sone != f->ear[1].short_term_sone) {
      /* The half may be off by 1e-12 times 1 + loudness, about 9.5e-12 at 8.54 sones. The two ears
         get no tolerance against each other, since equal input must give equal results. */
      CHECK(0, "frame %zu: ears %.17g and %.17g of %.17g sones", i, f->ear[0].short_term_sone,
            f->ear[1].short_term_sone, f->short_term_sone);
      break;
    }
  }
  /* The maxima are those of the frames. */
  {
    /* Lies below any loudness in sones, so the first frame replaces it. The strict comparison in
       the loop then keeps the earliest of equal maxima, and the report must give that same time. */
    double largest = -100.0;
    int64_t at = -1;
    for (i = 0; i < reference.count; ++i)
      if (reference.frames[i].short_term_sone > largest) {
        largest = reference.frames[i].short_term_sone;
        at = reference.frames[i].ms;
      }
    CHECK(largest == reference.report.short_term_sone.value && at == reference.report.short_term_sone.ms,
          "maximum %.17g at %lld, frames give %.17g at %lld", reference.report.short_term_sone.value,
          (long long)reference.report.short_term_sone.ms, largest, (long long)at);
  }
  /* Compared without tolerance: the report must hold one of the frames' own values, picked by the
     same rank. */
  CHECK(reference.report.n5 == exceeded(reference.frames, reference.count, 5, 0), "N5 %.17g", reference.report.n5);
  CHECK(reference.report.n10 == exceeded(reference.frames, reference.count, 10, 0), "N10 %.17g", reference.report.n10);
  /* The phon figures are ranked on the phon series itself, not converted from the sone result. */
  CHECK(reference.report.n5_phon == exceeded(reference.frames, reference.count, 5, 1), "N5 %.17g phons",
        reference.report.n5_phon);
  CHECK(reference.report.n10_phon == exceeded(reference.frames, reference.count, 10, 1), "N10 %.17g phons",
        reference.report.n10_phon);
  /* The example's tone of 70 dB SPL at 100 dB for full scale peaks at -30 dB re full scale. */
  CHECK(fabs(reference.report.levels[0].peak_db + 30.0) < 0.05 && fabs(reference.report.levels[1].peak_db + 30.0) < 0.05,
        "peak levels %.2f and %.2f dB, not -30", reference.report.levels[0].peak_db, reference.report.levels[1].peak_db);
  CHECK(reference.report.conversion_clipped[0] == 0 && reference.report.conversion_clipped[1] == 0,
        "16-bit samples counted as clipped");

  /* Other layouts, sample types, pieces and thread counts: the same frames. */
  for (i = 0; i < sizeof variants / sizeof variants[0]; ++i) {
    /* A run without a stream has allocated no frames, so it is skipped before the comparison and
       the free; its failure is already counted. */
    if (!analyse(samples, frames, variants[i].layout, variants[i].piece, variants[i].threads, &other)) continue;
    CHECK(other.count == reference.count, "variant %zu: %zu frames, not %zu", i, other.count, reference.count);
    /* memcmp reads other.count frames from both arrays, so it may run only when the counts agree.
       It compares bytes, which is stricter than ==: 0.0 and -0.0 would differ. */
    if (other.count == reference.count)
      CHECK(memcmp(other.frames, reference.frames, other.count * sizeof(kadmire_frame)) == 0,
            "variant %zu: frames differ", i);
    CHECK(other.report.n5 == reference.report.n5 && other.report.short_term_sone.value == reference.report.short_term_sone.value,
          "variant %zu: report differs", i);
    free(other.frames);
  }

  /* Floating-point samples beyond full scale are clipped to 16 bits and counted. */
  {
    /* Four interleaved frames. On the right, -1.0 scales to -32768, which still fits in 16 bits,
       so that channel must count nothing. */
    static const float loud[8] = {1.5f, 0.0f, -2.0f, 0.25f, 1.0f, -1.0f, 0.0f, 0.0f};
    kadmire_report report;
    kadmire_settings_init(&settings);
    settings.filter[0] = settings.filter[1] = "none";
    /* A caller that wants no message may pass NULL with size 0. */
    CHECK(kadmire_stream_new(&settings, &stream, NULL, 0) == KADMIRE_SUCCESS, "no stream without prefilters");
    CHECK(kadmire_stream_add_float(stream, loud, 4) == KADMIRE_SUCCESS, "add_float");
    /* The refused report must leave the stream usable, as the finish after it has to succeed;
       likewise the refused second finish must not spoil the report that follows. */
    CHECK(kadmire_stream_report(stream, &report) == KADMIRE_ERROR_INVALID_CALL, "a report before the end");
    CHECK(kadmire_stream_finish(stream) == KADMIRE_SUCCESS, "finish");
    CHECK(kadmire_stream_finish(stream) == KADMIRE_ERROR_INVALID_CALL, "finish twice");
    CHECK(kadmire_stream_report(stream, &report) == KADMIRE_SUCCESS, "report");
    /* 1.5 and -2.0 in the left channel; 1.0 * 32768 is beyond 32767 in the left channel too. */
    CHECK(report.conversion_clipped[0] == 3 && report.conversion_clipped[1] == 0, "clipped %lld and %lld",
          (long long)report.conversion_clipped[0], (long long)report.conversion_clipped[1]);
    /* 4 samples are fewer than the 32 of a frame. With no values to rank, N5 is not a number
       instead of a zero that could pass for silence. */
    CHECK(report.frame_count == 0 && isnan(report.n5), "4 samples give %lld frames, N5 %g",
          (long long)report.frame_count, report.n5);
    {
      kadmire_frame f;
      double specific[2 * KADMIRE_PATTERN_POINTS];
      size_t count = 0;
      /* These settings do not ask for specific loudness, so handing over a buffer for it is the
         error; take_ready passes NULL there and is accepted. The stream has no frames, so the
         refusal has to come from the argument and not from the data. */
      CHECK(kadmire_stream_read(stream, &f, specific, NULL, 1, &count) == KADMIRE_ERROR_INVALID_CALL &&
                strstr(kadmire_stream_message(stream), "keep_specific") != NULL,
            "specific loudness of a stream that does not keep it: %s", kadmire_stream_message(stream));
    }
    kadmire_stream_destroy(&stream);
  }

  /* Refusals, each with its code and message. */
  kadmire_settings_init(&settings);
  settings.calibration_db[1] = 250.0;
  check_refusal("calibration 250 dB", &settings, KADMIRE_ERROR_BAD_SETTINGS, "250");
  kadmire_settings_init(&settings);
  settings.filter[0] = "xx.32k";
  check_refusal("a missing filter", &settings, KADMIRE_ERROR_NOT_FOUND, "xx.32k");
  kadmire_settings_init(&settings);
  settings.discard_db = -1.0;
  check_refusal("a negative discard range", &settings, KADMIRE_ERROR_BAD_SETTINGS, "");
  kadmire_settings_init(&settings);
  settings.threads = -2;
  check_refusal("-2 threads", &settings, KADMIRE_ERROR_BAD_SETTINGS, "threads");
  kadmire_settings_init(&settings);
  /* Fits the 64-bit field but exceeds 2147483647, the largest signed 32-bit value. The message
     must show the number whole, not wrapped round. */
  settings.end_ms = 3000000000LL;
  check_refusal("an end time beyond 32 bits", &settings, KADMIRE_ERROR_BAD_SETTINGS, "3000000000");
  /* Absent settings are a misuse of the call, so the code differs from that for settings with bad
     values. */
  CHECK(kadmire_stream_new(NULL, &stream, message, sizeof message) == KADMIRE_ERROR_INVALID_CALL && stream == NULL,
        "NULL settings");
  /* A message that does not fit is cut, and ends. */
  kadmire_settings_init(&settings);
  settings.filter[1] = "xx.32k";
  /* The library is told of 8 bytes although the array has 64: 7 characters and the terminating
     NUL. The status must be the same as with a full-length message. */
  CHECK(kadmire_stream_new(&settings, &stream, message, 8) == KADMIRE_ERROR_NOT_FOUND && strlen(message) == 7,
        "message cut to \"%s\"", message);
  {
    /* The codes are what callers compiled against: each keeps the value it was published with
     * (a new code only ever comes at the end), and each has its own words. */
    static const struct {
      /* code is the header's constant and value the number written out here, so renumbering the
         header makes the test fail. The last row is the first unused number; a new code would take
         it, and that row would have to move up. */
      int code, value;
      const char* words;
    } codes[] = {{KADMIRE_SUCCESS, 0, "success"},
                 {KADMIRE_ERROR_BAD_SETTINGS, 1, "bad settings"},
                 {KADMIRE_ERROR_NOT_FOUND, 2, "not found"},
                 {KADMIRE_ERROR_UNREADABLE_INPUT, 3, "unreadable input"},
                 {KADMIRE_ERROR_UNSUPPORTED_LAYOUT, 4, "unsupported layout"},
                 {KADMIRE_ERROR_OUTPUT_FAILURE, 5, "output failure"},
                 {KADMIRE_ERROR_NOMEM, 6, "out of memory or threads"},
                 {KADMIRE_ERROR_INVALID_CALL, 7, "invalid call"},
                 {KADMIRE_ERROR_INTERNAL, 8, "internal failure"},
                 {KADMIRE_ERROR_DAMAGED_INPUT, 9, "damaged input"},
                 {10, 10, "unknown status"}};
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
      CHECK(codes[i].code == codes[i].value && strcmp(kadmire_status_string(codes[i].code), codes[i].words) == 0,
            "status %d: value %d, words \"%s\"", codes[i].value, codes[i].code, kadmire_status_string(codes[i].code));
  }
  /* The refused calls above left stream NULL, so this tests destroying a pointer that holds NULL,
     and the next line passing no pointer at all. Both must be harmless. */
  kadmire_stream_destroy(&stream);
  kadmire_stream_destroy(NULL);

  free(reference.frames);
  free(samples);
  if (failures == 0)
    printf("C interface: %zu frames of the example, maximum %.2f sones, %.1f phons, N5 %.2f sones\n", reference.count,
           reference.report.short_term_sone.value, reference.report.short_term_phon.value, reference.report.n5);
  return failures == 0 ? 0 : 1;
}
