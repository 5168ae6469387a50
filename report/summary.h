// The summary of a batch: one row per file, as CSV (summary.csv) and as JSON lines.
#pragma once

#include "report/time_series.h"
#include "kadmire/kadmire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace records {

// One file's row: every field as the text written (numbers already formatted; an empty
// field is a value the file does not have, e.g. the loudness of a file that failed). A pair
// holds the left ear's field, then the right one's.
struct summary_fields {
  std::string file;
  std::string duration_s, input_rate_hz, input_channels;
  std::array<std::string, 2> calibration_db;
  std::string calibration_source;
  std::array<std::string, 2> peak_db, rms_db, active_db;
  std::string max_short_term_sone, max_short_term_phon, n5_sone, n5_phon, n10_sone, n10_phon;
  std::string max_long_term_sone, max_long_term_phon;
  std::array<std::string, 2> clipped_conversion, clipped_prefilter;
  std::string integrated_lufs, loudness_range_lu, max_momentary_lufs, max_short_term_lufs, true_peak_dbtp,
      sample_peak_dbfs;
  std::string status, error;

  bool operator==(const summary_fields&) const = default;
};

// A column of summary.csv: its name, its field (one of its own, or one ear's of a pair), and
// whether it holds text (a JSON string) or a number (a JSON number, or null when empty).
struct summary_column {
  std::string_view name;
  std::string summary_fields::*single = nullptr;
  std::array<std::string, 2> summary_fields::*pair = nullptr;
  std::size_t ear = 0;
  bool text = false;

  std::string& of(summary_fields& f) const { return single ? f.*single : (f.*pair)[ear]; }
  const std::string& of(const summary_fields& f) const { return single ? f.*single : (f.*pair)[ear]; }
};

namespace column_of_summary {
constexpr summary_column text(std::string_view name, std::string summary_fields::*field) { return {name, field, nullptr, 0, true}; }
constexpr summary_column number(std::string_view name, std::string summary_fields::*field) { return {name, field, nullptr, 0, false}; }
constexpr summary_column left(std::string_view name, std::array<std::string, 2> summary_fields::*pair) { return {name, nullptr, pair, 0, false}; }
constexpr summary_column right(std::string_view name, std::array<std::string, 2> summary_fields::*pair) { return {name, nullptr, pair, 1, false}; }
}  // namespace column_of_summary

// The columns of summary.csv, in order: the one table the writers, the reader and the pages
// take the names, the order and the kinds from.
inline constexpr auto summary_columns = [] {
  using namespace column_of_summary;
  using f = summary_fields;
  return std::to_array<summary_column>({
      text("file", &f::file),
      number("duration_s", &f::duration_s),
      number("input_rate_hz", &f::input_rate_hz),
      number("input_channels", &f::input_channels),
      left("calibration_left_db", &f::calibration_db),
      right("calibration_right_db", &f::calibration_db),
      text("calibration_source", &f::calibration_source),
      left("peak_left_db", &f::peak_db),
      left("rms_left_db", &f::rms_db),
      left("active_left_db", &f::active_db),
      right("peak_right_db", &f::peak_db),
      right("rms_right_db", &f::rms_db),
      right("active_right_db", &f::active_db),
      number("max_short_term_sone", &f::max_short_term_sone),
      number("max_short_term_phon", &f::max_short_term_phon),
      number("n5_sone", &f::n5_sone),
      number("n5_phon", &f::n5_phon),
      number("n10_sone", &f::n10_sone),
      number("n10_phon", &f::n10_phon),
      number("max_long_term_sone", &f::max_long_term_sone),
      number("max_long_term_phon", &f::max_long_term_phon),
      left("clipped_conversion_left", &f::clipped_conversion),
      right("clipped_conversion_right", &f::clipped_conversion),
      left("clipped_prefilter_left", &f::clipped_prefilter),
      right("clipped_prefilter_right", &f::clipped_prefilter),
      number("integrated_lufs", &f::integrated_lufs),
      number("loudness_range_lu", &f::loudness_range_lu),
      number("max_momentary_lufs", &f::max_momentary_lufs),
      number("max_short_term_lufs", &f::max_short_term_lufs),
      number("true_peak_dbtp", &f::true_peak_dbtp),
      number("sample_peak_dbfs", &f::sample_peak_dbfs),
      text("status", &f::status),
      text("error", &f::error),
  });
}();
inline constexpr std::size_t summary_column_count = summary_columns.size();

// The names of the columns, in order.
std::vector<std::string> summary_column_names();

struct summary_row {
  summary_fields fields;
  // The fields of the columns --percentiles adds (see percentile_columns), in their order;
  // fewer (none, for a failed file) are written as empty fields.
  std::vector<std::string> extra;

  const std::string& file() const { return fields.file; }
  bool ok() const { return fields.status == "ok"; }
  // Analysed: ok, or damaged and analysed as far as it can be read (--accept-damaged).
  bool analysed() const { return ok() || fields.status == "damaged"; }
  // The field of column i of summary_columns.
  std::string& field(std::size_t i) { return summary_columns[i].of(fields); }
  const std::string& field(std::size_t i) const { return summary_columns[i].of(fields); }
};

// Where a run's calibration came from, named alike in every output (the summary's
// calibration_source, the per-file CSV's line of that name, the pages): --calibration or
// calibration_db ("option"), the CdB(L,R) tag of the file's name ("name"), --present-at by
// RMS or active level ("present_at_rms", "present_at_p56"), or the library's default level
// ("default").
enum class calibration_source { option, name, present_at_rms, present_at_p56, default_level };
std::string_view calibration_source_name(calibration_source source);

// What one analysed file (or one live run) measured, for its summary row: the fields from
// duration_s to clipped_prefilter_right. The loudness statistics come from its time series.
struct summary_measures {
  std::int64_t input_frames = 0;  // the input's sample frames analysed, at input_rate_hz
  int input_rate_hz = 0;
  int input_channels = 0;
  std::array<double, 2> calibration_db{};
  calibration_source calibration_from = calibration_source::option;
  std::array<kadmire::channel_levels, 2> levels{};
  std::array<std::int64_t, 2> clipped_conversion{};  // by the conversion to 16 bits
  std::array<std::int64_t, 2> clipped_prefilter{};   // by each ear's prefilter
  // The broadcast loudness of the input (kadmire/broadcast.h), unless it was left out.
  std::optional<kadmire::broadcast_loudness> broadcast;
};

// The '#' lines a per-file CSV (or a live log) gives the broadcast measures, as the summary's
// fields of those names hold them but for the peaks, which are those of every channel of the
// input in its order, separated by ", "; none when the measures were left out.
//
//   # integrated_lufs: -23.0012
//   # true_peak_dbtp: -6.05, -7.2
std::vector<std::string> broadcast_lines(const std::optional<kadmire::broadcast_loudness>& m, bool report_digits);

// Writes the measured fields of row (duration_s .. sample_peak_dbfs); the file, status and
// error fields are the caller's. The duration has three decimals; the calibration, the levels
// and the broadcast measures nine significant digits, or with report_digits the report's two
// decimals; the loudness statistics are the series' own, as it prints them. The broadcast
// measures are empty when they were left out or where the input has none (the loudness of
// silence); their peaks are the largest of the input's channels.
void fill_summary_row(summary_row& row, const summary_measures& m, const time_series_writer& series, bool report_digits);

// What a reader of a file's row should be warned of, one sentence each, as the summary's page
// marks the row and the file's page shows them in its banner: samples clipped by the
// conversion to 16 bits or by a prefilter (the loudness of a clipped signal is not that of the
// recording), a calibration that is the library's default level rather than one given or
// read from the name, and a stream that ended short (the note of an ok row). None for a failed
// row (its error says what happened).
std::vector<std::string> summary_warnings(const summary_fields& f);

// A stream that ended before the frames its header states (a recorder stopped early: no
// failure), in the words of the log's "# ended_short:" line: "after 24960 of the 64000 sample
// frames the header states (0.780 of 2.000 s)".
std::string ended_short_text(std::int64_t frames, std::int64_t stated, int rate_hz);
// The row of such a stream stays "ok", its error field holding this note followed by
// ended_short_text: the one text an ok row's error may hold, which summary_warnings repeats.
inline constexpr std::string_view ended_short_note = "ended short: ";

// Whether a level in dB exists: a channel without signal has none (kadmire::no_signal_db, which
// the command line's report prints as it is). Every record of a run writes an absent level as
// nothing (an empty field, null in JSON), and the pages as "silent" (peak and RMS level) or
// "no activity" (active level).
inline bool level_exists(double db) { return db != kadmire::no_signal_db; }

// The columns --percentiles P,... adds after "error": "nP_sone" and "nP_phon" for each P in
// the order given, but for 5 and 10 (n5_* and n10_* are columns of every summary), then
// "mean_short_term_sone" (the mean short-term loudness). None for no percents.
std::vector<std::string> percentile_columns(const std::vector<int>& percents);
// Sets row.extra to those columns' values, from the series as it prints them.
void fill_percentile_fields(summary_row& row, const std::vector<int>& percents, const time_series_writer& series);
// Whether name is one of the columns percentile_columns gives.
bool is_percentile_column(std::string_view name);

// The '#' lines before a summary's header: what a summary says about the batch beside its rows.
//
//   # kadmire-batch summary
//   # list: N files, digest HHHHHHHHHHHHHHHH     the whole sorted file list of the run
//   # shard: I/N, K files                          a shard's summary only
//   # setting: NAME: VALUE                         a setting of the analysis (one line each)
//   # skipped: PATH: REASON                        a file a folder walk did not take (one line each)
//
// The digest is the 64-bit FNV-1a hash, in 16 lower-case hexadecimal digits, of the list's
// paths as the summary's "file" column writes them, in sorted order, each followed by a NUL
// byte: every shard of one run records the same list line, whatever its part. PATH and REASON
// are made printable (line feeds and control bytes escaped) as the per-file CSVs' lines are.
// The settings are those every row was analysed with, in this order: version (of the library),
// calibration, channels, prefilters, discard, digits, percentiles, broadcast loudness, damaged
// recordings (refused, or analysed as far as they can be read); summaries
// of one run have the same (--merge joins no others). A summary of an earlier version has none.
struct shard_record {
  int part = 0, parts = 0;   // I and N
  std::size_t files = 0;     // K: the rows of this shard
  bool operator==(const shard_record&) const = default;
};
struct summary_notes {
  std::size_t list_files = 0;
  std::string list_digest;
  std::optional<shard_record> shard;
  std::vector<std::string> skipped;  // "PATH: REASON", printable
  std::vector<std::string> extra_columns;  // after "error": percentile_columns(...), or none
  std::vector<std::pair<std::string, std::string>> settings;  // NAME, VALUE (printable)
};

// The digest of a sorted file list, as the list line records it.
std::string list_digest(const std::vector<std::string>& sorted_paths);

// A row for a file that failed: its name, status "failed" and the message (line feeds in it
// become blanks); every other field empty.
summary_row failed_row(const std::string& file, std::string_view message);

// The fields of a row as a summary of extra_columns more columns holds them: the row's own,
// then its extra ones, empty where it has fewer (a failed file's).
std::vector<std::string> summary_record(const summary_row& row, std::size_t extra_columns);

// The '#' lines of notes, the header line and the rows, in the order given.
void write_summary_csv(std::ostream& out, const summary_notes& notes, const std::vector<summary_row>& rows);
// One JSON object per line, with the columns as keys: numbers as numbers, an empty field as
// null.
void write_summary_json_lines(std::ostream& out, const std::vector<summary_row>& rows,
                              const std::vector<std::string>& extra_columns = {});

// The "# summary: " line of a per-file CSV: the row but its file, the --percentiles columns
// included, as one CSV record; what a rerun takes back instead of analysing the file again.
std::string summary_comment(const summary_row& row);
// The row of a per-file CSV's '#' line when it is the summary line with extra_columns
// --percentiles columns; nothing for any other line or a line that does not hold the row.
std::optional<summary_row> summary_from_comment(const std::string& line, const std::string& file,
                                                std::size_t extra_columns);

// The fields of one CSV record: separated by commas, a field in double quotes may hold
// commas, line feeds and doubled quotes.
std::string csv_record(const std::vector<std::string>& fields);
// Reads one CSV record (which may span lines inside quotes); nothing at the end of the input.
// A record that ends inside quotes is an error (reported as a message).
struct csv_read_result {
  std::vector<std::string> fields;
  std::string error;  // empty when the record was read
};
std::optional<csv_read_result> read_csv_record(std::istream& in);

// Reads a whole summary.csv: its '#' lines into notes, then the header, which must be the
// summary's, and rows that must have all columns. Returns the message of the first fault, or
// nothing.
std::optional<std::string> read_summary_csv(std::istream& in, summary_notes& notes, std::vector<summary_row>& rows);

}  // namespace records
