// The loudness time series of a report as CSV.
#include "report/csv_out.h"

#include "report/text_out.h"

#include <cstdio>

namespace {

// "# key: value", with outside text made printable so that it cannot end the comment.
void comment(std::ostream& out, const std::string& key, const std::string& value)
{
  out << "# " << key << ": " << printable_text(value) << "\n";
}

// A level the report lacks still gets its line in the header, so the set of keys stays the same
// from one CSV to the next.
std::string or_absent(const std::string& text) { return text.empty() ? "not in the report" : text; }

}  // namespace

std::string csv_comment(const std::string& key, const std::string& value)
{
  // No line feed here, unlike comment() above: write_csv_header ends each entry of notes itself.
  // Only the value is made printable, so the key must already be plain text.
  return "# " + key + ": " + printable_text(value);
}

std::string input_rate_text(int rate_hz, bool resampled)
{
  return std::to_string(rate_hz) + (resampled ? " (resampled to 32000 Hz, libsoxr very high quality)" : "");
}

std::string input_channels_text(int channels, bool mono, const std::array<int, 2>& picked)
{
  std::string text = std::to_string(channels);
  // The order of the tests matters: a one-channel input is settled first and names no channel
  // number. Two channels with picked {0, 1} give just "2", while picked {1, 0} gives "2 (channel 2
  // heard by the left ear, channel 1 by the right ear)". With more than two channels the pair is
  // named even when it is the first two.
  if (channels == 1) text += " (mono: heard by both ears)";
  else if (mono) text += " (channel " + std::to_string(picked[0] + 1) + " heard by both ears)";
  else if (channels > 2 || picked[0] != 0)
    text += " (channel " + std::to_string(picked[0] + 1) + " heard by the left ear, channel " +
            std::to_string(picked[1] + 1) + " by the right ear)";
  return text;
}

csv_header csv_header_of(const kadmire_report& report, const std::string& title)
{
  csv_header h;
  h.title = title;
  h.version = std::string("kadmire-table ") + kadmire_version() + ", built with kadmire " + kadmire_version() +
              " (the report itself names no version)";
  h.input_file = report.input_file ? *report.input_file : "not in the report";
  h.report_form = report.form == report_form::table
                      ? "table"
                      : "fixed listing (-4): short-term loudness level only, other columns empty";
  std::array<csv_header::levels_text, 2> levels;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // Left unset when the report names no level, which write_csv_header tells apart from a
    // calibration of 0 dB.
    if (const auto& c = report.calibration_db[ch]) h.calibration_db[ch] = *c;
    levels[ch] = {or_absent(report.peak_db[ch]), or_absent(report.rms_db[ch]), or_absent(report.active_db[ch])};
    h.filter[ch] = report.filter_name[ch].empty() ? no_filter_text : report.filter_name[ch];
    h.clipping_lines[ch] = report.clipping_lines[ch];
  }
  h.levels = levels;
  // Replaces the default of two, so a level of 70 is written "70" and not "70.00", a precision the
  // report never had.
  h.calibration_decimals = 0;  // the report's whole decibels
  if (report.row_count() == 0)
    h.rows = "0 (the report has no rows: the input is too short, or -b starts at or past its end)";
  else
    h.rows = std::to_string(report.row_count()) + ", " + std::to_string(report.first_ms) + " ms to " +
             std::to_string(report.last_ms()) + " ms";
  return h;
}

void write_csv_header(std::ostream& out, const csv_header& h)
{
  const char* side[2] = {"left", "right"};
  out << "# KADMIRE loudness time series of " << printable_text(h.title) << ", one row per millisecond\n";
  comment(out, "version", h.version);
  comment(out, "input_file", h.input_file);
  comment(out, "report_form", h.report_form);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const auto& db = h.calibration_db[ch];
    // Holds the fallback text until a calibration level overwrites it.
    char text[64] = "not in the report";
    if (db) std::snprintf(text, sizeof text, "%.*f", h.calibration_decimals, *db);
    comment(out, std::string("calibration_") + side[ch] + "_db", text);
  }
  if (h.levels) {
    out << "# levels in dB relative to a full-scale sinusoid, without the calibration"
           " (active level: ITU-T P.56):\n";
    for (std::size_t ch = 0; ch < 2; ++ch) {
      comment(out, std::string(side[ch]) + "_peak_db", (*h.levels)[ch].peak_db);
      comment(out, std::string(side[ch]) + "_rms_db", (*h.levels)[ch].rms_db);
      comment(out, std::string(side[ch]) + "_active_db", (*h.levels)[ch].active_db);
    }
  }
  for (std::size_t ch = 0; ch < 2; ++ch) {
    comment(out, std::string("filter_") + side[ch], h.filter[ch]);
    // The key repeats for each clipping line, so a reader must accept duplicates, and an ear
    // without such lines gets no key at all.
    for (const auto& line : h.clipping_lines[ch]) comment(out, std::string("fir_clipping_") + side[ch], line);
  }
  comment(out, "rows", h.rows);
  out << "# short_term is the report's \"average 1\", long_term its \"average 2\"; sone: loudness, "
         "phon: loudness level\n";
  // Notes are written as they are, without printable_text: each must already begin with '#' and
  // hold no line feed, or it would break the comment block.
  for (const std::string& line : h.notes) out << line << "\n";
  for (int col = 0; col < column_count; ++col) out << (col ? "," : "") << column_of(col).csv_name;
  out << "\n";
}

void write_csv(std::ostream& out, const kadmire_report& report, const std::string& title)
{
  write_csv_header(out, csv_header_of(report, title));
  std::string row;
  char buf[64];
  for (std::size_t r = 0; r < report.row_count(); ++r) {
    // Times are counted from the row index, one millisecond per row: with first_ms 400, r = 5
    // gives 405.
    row.assign(std::to_string(report.first_ms + static_cast<int>(r)));
    for (int col = 1; col < column_count; ++col) {
      row += ',';
      // The comma is already written, so a missing column keeps its place: a fixed listing row
      // reads "400,,,,63.25,,".
      if (!report.has_column(col)) continue;
      std::snprintf(buf, sizeof buf, "%.*f", column_of(col).decimals, report.series(col)[r]);
      row += buf;
    }
    row += '\n';
    out << row;
  }
}
