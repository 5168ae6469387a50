// The interactive page of a recording's loudness, and the page of a corpus that links to them:
// one self-contained HTML file each (the charting library and the data inlined), for any
// browser, offline. kadmire-table, kadmire-batch and the Python module all write them here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One loudness series of every frame: its kind ("instantaneous", "short-term", "long-term"),
// whose it is ("both ears", "left ear", "right ear"), its unit ("sone" or "phon") and the
// decimals it is shown with (the page keeps the values rounded to them, as the CSV prints them).
struct page_series {
  std::string kind, who, unit;
  int decimals = 2;
  std::vector<double> values;
};

// The decimals kadmire-table's CSV gives a series of this kind ("instantaneous", "short-term",
// "long-term") and unit ("sone", "phon").
int csv_decimals(const std::string& kind, const std::string& unit);
// Those of the six series of one ear or both, in their order (instantaneous, short-term and
// long-term, each in sones then in phons: kadmire::series_names): the live page's values are
// sent with them, and the page is told them.
std::array<int, 6> series_csv_decimals();

// The resolution of a page's loudness series, the same from every program that writes pages: a
// recording of up to page_full_frames frames keeps every frame; a longer one keeps, for each
// stretch of page_stretch_frames(frames) consecutive frames (the last one may be shorter), the
// smallest and the largest value of every series, so that no peak is hidden, and at most
// page_full_frames values a series: the page's size and the time it takes to open stop
// growing with the recording. The page says so; the CSV keeps every frame.
constexpr std::size_t page_full_frames = 600000;  // 10 minutes
// 1 up to page_full_frames frames, else the fewest frames a stretch that keep the stretches at
// most page_full_frames / 2.
std::size_t page_stretch_frames(std::size_t frames);

// The smallest and the largest value of a stretch of consecutive frames of one series: what a
// page keeps of each stretch at a reduced resolution, so that no peak is hidden (the offline
// pages, and kadmire-live's history of a long session). Two stretches side by side make one
// whose range is the range of both.
template <typename T>
struct stretch_range {
  T lo{}, hi{};
  bool empty = true;
  void take(T v)
  {
    if (empty) {
      lo = hi = v;
      empty = false;
    } else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  void take(const stretch_range& other)
  {
    if (!other.empty) {
      take(other.lo);
      take(other.hi);
    }
  }
};

class page_series_store;

// One ear's specific loudness in sones per Cam, as columns of the heat map (grid points
// row by row): each column the largest value at each point over a run of frames_per_column
// frames (the last run may be shorter).
// A difference of two patterns (A minus B) is signed: each of its columns holds the value of
// the largest magnitude over its run (add_difference_frame), and the page draws it on a colour
// scale centred on zero.
struct page_pattern {
  std::string who;
  std::vector<float> columns;
  bool difference = false;
};

// The frames per column of a recording of `frames` frames: 1 up to max_pattern_columns
// frames, else as many as keep the columns at most max_pattern_columns.
constexpr std::size_t max_pattern_columns = 6000;
std::size_t pattern_frames_per_column(std::size_t frames);
// Takes frame `frame`'s pattern (one value per grid point) into the columns (grown as needed).
void add_pattern_frame(std::vector<float>& columns, std::size_t frame, std::span<const double> values,
                       std::size_t frames_per_column);
// Takes a frame of a difference into its columns: each point the value farthest from zero.
void add_difference_frame(std::vector<float>& columns, std::size_t frame, std::span<const double> values,
                          std::size_t frames_per_column);
// The columns of `from` frames each (of `points` grid points) merged into columns of `to`
// frames, a multiple of `from`: each the largest of those it takes in. For an analysis that
// chose the columns by the length a recording's header states, when more frames come.
void merge_pattern_columns(std::vector<float>& columns, std::size_t points, std::size_t from, std::size_t to);

// The recording a page plays: an audio element, with a cursor that follows it over the plot
// and the heat map. Either linked, by its path relative to the page's folder ('/' between
// folders, names of any bytes), or put inside the page whole (a data: URL).
struct page_audio {
  std::string path;   // the link (empty when embedded)
  std::string bytes;  // the whole file (empty when linked)
  std::string type;   // its media type, e.g. "audio/wav" (empty: the browser's guess)
};

// The media type of a recording by its name's extension ("audio/wav", "audio/flac", ...;
// empty for an extension browsers have no type for).
std::string audio_media_type(const std::filesystem::path& recording);

// The largest recording that a page takes inside it (--embed-audio): 16 MiB, about a minute and a
// half of 16-bit stereo at 44100 Hz.
constexpr std::uintmax_t max_embedded_audio_bytes = std::uintmax_t{16} << 20;

// The audio of a page written to `page` for the recording `recording` (both paths as the
// program was given them): the file inside the page when `embed` and it is at most
// max_embedded_audio_bytes, else a link to it. Nothing when the recording is not a file that
// is there; `note` then (and when a file is too large to embed) says why, for the program to
// print.
std::optional<page_audio> recording_audio(const std::filesystem::path& recording, const std::filesystem::path& page,
                                          bool embed, std::string& note);

struct page_row {
  std::string label, value;
};

struct recording_page {
  std::string title;                                // the input file's name
  std::vector<page_row> settings;                   // file, calibration and its source, prefilters, version
  std::vector<std::array<std::string, 4>> levels;   // channel, peak, RMS and active level (dB)
  std::int64_t first_ms = 0;                        // time of the first frame
  std::vector<page_series> series;                  // all of the same length
  // Or the series gathered in a store as an analysis went (`series` then empty).
  const page_series_store* stored = nullptr;
  // The specific loudness (none for a page made from a text report): the grid and each ear.
  std::vector<double> cams, hz;
  std::string pattern_stage;                        // e.g. "after the inhibition by the other ear"
  std::size_t frames_per_column = 1;
  std::vector<page_pattern> patterns;
  // Why the page has no heat map where a reader looks for one (a comparison of analyses that
  // do not both carry the specific loudness); empty for none.
  std::string patterns_note;
  // What the reader should be warned of (clipping, a default calibration, audio lost by a live
  // run), one sentence each, in a banner at the top of the page.
  std::vector<std::string> warnings;
  // The page of the corpus this recording belongs to (its path relative to this page's folder,
  // '/' between folders; empty for none): a link back to it at the top.
  std::string index;
  std::optional<page_audio> audio;
};

// The series of a page gathered frame by frame as an analysis goes, in memory that does not grow
// with the recording: each value, as the page keeps it (a whole number of units of the last
// decimal its unit is shown with), goes to an unnamed temporary file, in blocks of each series'
// values so that one series is read back alone; the maxima and the percentiles the page states
// are counted as the values come (the percentiles by shown value, so bounded by the range of
// the loudness). write_recording_page reads it back at the page's resolution.
class page_series_store {
 public:
  // series: the kind, whose, unit and decimals of each (their values empty); folder: where the
  // temporary file is made (empty: the temporary folder, TMPDIR else /tmp).
  page_series_store(std::vector<page_series> series, std::filesystem::path folder);
  ~page_series_store();
  page_series_store(const page_series_store&) = delete;
  page_series_store& operator=(const page_series_store&) = delete;

  // One frame: a value of each series, in their order. Throws std::runtime_error when the
  // temporary file cannot be made or written (a full disk), or a value is too large for a page.
  void add(std::span<const double> values);
  std::size_t frames() const { return frames_; }

  struct tally;
  // What write_recording_page reads (report/html_page.cpp).
  const std::vector<page_series>& series() const { return series_; }
  const std::vector<int>& decimals() const { return decimals_; }
  const std::vector<tally>& tallies() const;
  // Calls each(units) for consecutive pieces of series k's units, in order.
  void read(std::size_t k, const std::function<void(std::span<const std::int32_t>)>& each) const;

 private:
  void flush();

  std::vector<page_series> series_;
  std::vector<int> decimals_;  // those each series is kept with: the most of its unit's
  std::unique_ptr<std::vector<tally>> tallies_;
  std::filesystem::path folder_;
  std::vector<std::int32_t> block_;  // the frames not yet in the file, series after series
  std::size_t in_block_ = 0, frames_ = 0;
  int fd_ = -1;
};

// Writes the page: a heading (the title, or "Loudness" for none), the warnings, the settings
// and levels; the maxima of the binaural short-term and
// long-term loudness with their times and N5 and N10 of the short-term loudness, computed from
// every frame of the series; the loudness against time (zoom, pan, a read-out of every series at the cursor)
// and the heat map of the specific loudness under it on the same time axis, the series at the
// page's resolution (page_stretch_frames). Long views are drawn at a reduced resolution that
// keeps every minimum and maximum until zoomed in. The
// series of one unit are all kept, drawn and read out with the most decimals any of them has
// (so that equal values are drawn equal).
void write_recording_page(std::ostream& out, const recording_page& page);

// A table of recordings: column names, rows of texts (numbers sort as numbers), and for each
// row the page it links to: its path relative to the table's page, folders separated by '/',
// names of any bytes (empty for none). The page writes each as a relative URL (relative_url).
// Each row may carry warnings (the page marks the row, lists them and filters by them); a row
// whose "status" column is not "ok" is marked as failed, with its "error" column beside it.
// The summary's figures are shown rounded: summary is the table's file of full values
// (relative to the page, e.g. "summary.csv"), each rounded cell giving its full value.
struct corpus_page {
  std::string title;
  std::vector<page_row> settings;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> links;
  std::vector<std::vector<std::string>> warnings;  // per row (none, or fewer rows, for none)
  std::string summary;
  // A table of other columns than the summary's (the index of a comparison): each column's
  // heading (none: the summary's headings) and the columns shown first, in their order (none:
  // the summary's first columns); the others are behind "more columns".
  std::vector<std::string> headings;
  std::vector<std::string> first_columns;
  // Statuses of rows that are no failure though not "ok" (a comparison's files found in one run
  // only): marked and counted apart from the failed ones, and not shown by the failure filter.
  std::vector<std::string> unmatched_statuses;
};

// The relative URL of a relative path ('/' between its segments): each segment's bytes
// percent-encoded but for the unreserved characters (A-Z a-z 0-9 - . _ ~), so that no name can
// become a scheme (javascript:), a query, a fragment or another host, and each link leads to
// the file of that name. "a b/x:y?.wav.html" is "a%20b/x%3Ay%3F.wav.html".
std::string relative_url(std::string_view relative_path);

// Writes the corpus page: the columns read first (file, status, duration, the loudness maxima,
// N5, N10, clipped samples) at the page's precision and the others behind "more columns"; the
// table sorts by any column (a click on its heading), filters by name and by warnings or
// failure, each row linking to its recording's page.
void write_corpus_page(std::ostream& out, const corpus_page& page);

// The live page of kadmire-live --serve: the same page, its data the settings of the run; the
// loudness comes after it, from the stream of updates at "events" beside the page (which its
// Content-Security-Policy lets it connect to, and nothing else), and a reset is posted to
// "reset". The page draws the last history_s seconds at most.
struct live_page {
  std::string title;
  std::vector<page_row> settings;
  std::vector<double> cams, hz;    // the grid of the specific loudness
  std::int64_t frame_step_ms = 10;  // the frames' spacing in the updates
  std::int64_t column_ms = 40;      // the heat map's columns' length
  double history_s = 600;
};
void write_live_page(std::ostream& out, const live_page& page);

// The data of a page is compressed when the library was built with zlib.
bool page_data_compressed();
