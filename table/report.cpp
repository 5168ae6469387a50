// Reading a KADMIRE report into a record: the settings printed before the table, the table
// rows (or the fixed listing) and the maxima, with the layout checked line by line.
#include "table/report.h"

#include "table/text_out.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------------------
// Fixed texts of the report

const column_info columns[column_count] = {
    {"time_ms", 0},        {"instantaneous_sone", 2}, {"instantaneous_phon", 1}, {"short_term_sone", 2},
    {"short_term_phon", 2}, {"long_term_sone", 2},     {"long_term_phon", 1},
};

constexpr std::string_view input_prefix = "INPUT SIGNAL FILE:";
constexpr std::string_view levels_intro_1 = "The following levels are relative to a full scale sinusoid and do not";
constexpr std::string_view levels_intro_2 = "take any account of the channel calibration levels";
constexpr std::string_view channel_heading[2] = {"Stereo left  channel:", "Stereo right channel:"};
constexpr std::string_view peak_prefix = "SIG InstPeakLevelMeasure";
constexpr std::string_view rms_prefix = "SIG RMSLevelMeasure";
constexpr std::string_view active_prefix = "SIG P56LevelMeasure";
constexpr std::string_view calibration_intro = "Signal calibration levels used are:";
constexpr std::string_view calibration_prefix[2] = {"Left  channel:", "Right channel:"};
constexpr std::string_view filter_prefix[2] = {"FIR filtering left  channel using ", "FIR filtering right channel using "};
constexpr std::string_view filter_suffix = " coeffts";
constexpr std::string_view clipping_prefix = "fir_sub (fir_sub1) :";

constexpr std::string_view table_title = "BOTH CHANNELS (STEREO)";
constexpr std::string_view table_heading[2] = {
    "  Time   instantaneous |      average 1   |     average 2",
    "   ms    sones   phons |    sones   phons |   sones   phons",
};
// The lines between the last row and the maxima, trailing blanks removed.
constexpr std::string_view table_footer[4] = {
    "                       |                  |",
    "         instantaneous |      average 1   |     average 2",
    "                       |                  |",
    "                       |    sones   phons |   sones   phons",
};
constexpr std::string_view maximum_prefix = "maximum:";

constexpr std::string_view listing_count = "200";
constexpr int listing_rows = 200;
constexpr int listing_first_ms = 400;

// The maxima start at this value before the first row, so a report without rows prints it.
constexpr double maximum_floor = -100.0;

// ---------------------------------------------------------------------------------------
// Lexing of one line

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line without its trailing blanks and carriage return (a report saved on another
// system, or trimmed by an editor, reads the same).
std::string_view trim_right(std::string_view s)
{
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  // Skips blanks; true when there was at least one.
  bool skip_blanks()
  {
    const std::size_t start = pos;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    return pos > start;
  }
  bool take(char c)
  {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool take(std::string_view word)
  {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }
  std::size_t digits_from(std::size_t p) const
  {
    std::size_t n = 0;
    while (p + n < text.size() && text[p + n] >= '0' && text[p + n] <= '9') ++n;
    return n;
  }
  // An optional '-' and decimal digits, as "%d" prints them.
  bool read_int(int& value)
  {
    const std::size_t start = pos;
    std::size_t p = pos + (pos < text.size() && text[pos] == '-' ? 1 : 0);
    const std::size_t n = digits_from(p);
    if (n == 0) return false;
    p += n;
    const auto r = std::from_chars(text.data() + start, text.data() + p, value);
    if (r.ec != std::errc() || r.ptr != text.data() + p) return false;
    pos = p;
    return true;
  }
  // A number as "%.<decimals>f" prints it: optional '-', digits, '.', exactly that many
  // decimals. The text is kept in `number_text` when given.
  bool read_fixed(int decimals, double& value, std::string* number_text = nullptr)
  {
    const std::size_t start = pos;
    std::size_t p = pos + (pos < text.size() && text[pos] == '-' ? 1 : 0);
    const std::size_t whole = digits_from(p);
    if (whole == 0) return false;
    p += whole;
    if (p >= text.size() || text[p] != '.') return false;
    ++p;
    const std::size_t fraction = digits_from(p);
    if (fraction != static_cast<std::size_t>(decimals)) return false;
    p += fraction;
    const auto r = std::from_chars(text.data() + start, text.data() + p, value);
    if (r.ec != std::errc() || r.ptr != text.data() + p || !std::isfinite(value)) return false;
    if (number_text) number_text->assign(text.substr(start, p - start));
    pos = p;
    return true;
  }
  // Blanks, then a number: the report always separates its numbers by blanks.
  bool read_field(int decimals, double& value) { return skip_blanks() && read_fixed(decimals, value); }
};

// "%5d: %7.2f  %6.1f |  %7.2f  %6.2f | %7.2f  %6.1f": the time and the six loudness values.
bool read_table_row(std::string_view line, int& ms, std::array<double, column_count - 1>& v)
{
  cursor c{line};
  c.skip_blanks();
  if (!c.read_int(ms) || !c.take(':')) return false;
  if (!c.read_field(columns[inst_sone_col].decimals, v[0]) || !c.read_field(columns[inst_phon_col].decimals, v[1]))
    return false;
  c.skip_blanks();
  if (!c.take('|')) return false;
  if (!c.read_field(columns[short_sone_col].decimals, v[2]) || !c.read_field(columns[short_phon_col].decimals, v[3]))
    return false;
  c.skip_blanks();
  if (!c.take('|')) return false;
  if (!c.read_field(columns[long_sone_col].decimals, v[4]) || !c.read_field(columns[long_phon_col].decimals, v[5]))
    return false;
  c.skip_blanks();
  return c.at_end();
}

// "%5d, %6.2f": the time and the short-term loudness level of the fixed listing.
bool read_listing_row(std::string_view line, int& ms, double& phon)
{
  cursor c{line};
  c.skip_blanks();
  if (!c.read_int(ms) || !c.take(',')) return false;
  if (!c.read_field(columns[short_phon_col].decimals, phon)) return false;
  c.skip_blanks();
  return c.at_end();
}

// "maximum:               |  %7.2f %7.1f | %7.2f %7.1f ": short-term sones and phons, then
// long-term sones and phons.
bool read_maximum_line(std::string_view line, std::array<double, 4>& m)
{
  cursor c{line};
  if (!c.take(maximum_prefix)) return false;
  c.skip_blanks();
  if (!c.take('|')) return false;
  if (!c.read_field(2, m[0]) || !c.read_field(1, m[1])) return false;
  c.skip_blanks();
  if (!c.take('|')) return false;
  if (!c.read_field(2, m[2]) || !c.read_field(1, m[3])) return false;
  c.skip_blanks();
  return c.at_end();
}

// The rest of a level line, "%6.1f dB"; the number's text goes to `number_text`.
bool read_level_value(cursor c, std::string& number_text)
{
  double value = 0;
  if (!c.skip_blanks() || !c.read_fixed(1, value, &number_text)) return false;
  return c.skip_blanks() && c.take("dB") && c.at_end();
}

// The rest of a calibration line, "%4d dB".
bool read_calibration_value(cursor c, int& db)
{
  return c.skip_blanks() && c.read_int(db) && c.skip_blanks() && c.take("dB") && c.at_end();
}

// ---------------------------------------------------------------------------------------
// The reader

enum class stage {
  preamble,       // settings, levels, filtering lines and verbose lines, before the table
  table_heading,  // after "BOTH CHANNELS (STEREO)", before the column headings
  table_rows,     // rows, until the first footer line
  table_footer,   // footer lines, then the maxima
  listing_rows,   // after "200"
  finished,       // after the maxima or the last listing row: blank lines only
};

struct reader {
  explicit reader(kadmire_report& into) : report(into) {}

  kadmire_report& report;
  stage at = stage::preamble;
  int line_no = 0;
  std::optional<report_error> error;

  // Preamble bookkeeping.
  int level_channel = -1;       // channel of the last "Stereo ... channel:" heading
  int filter_channel = -1;      // channel of the last "FIR filtering ..." line
  int input_line = 0;           // line of the "INPUT SIGNAL FILE:" line
  bool seen_report_line = false;
  int first_foreign_line = 0;   // first non-blank line the report does not define
  std::string first_foreign_text;
  int pending_count_line = 0;   // line of a "200" that may open the fixed listing

  // Table bookkeeping.
  int heading_lines = 0;
  int footer_lines = 0;
  int64_t expected_ms = 0;  // wider than the times: the row after INT_MAX ms is not an overflow

  void fail(std::string message)
  {
    if (!error) error = report_error{line_no, std::move(message)};
  }

  void add_row(int ms, const std::array<double, column_count - 1>& v)
  {
    if (report.row_count() == 0) report.first_ms = ms;
    for (std::size_t k = 0; k < v.size(); ++k) report.values[k].push_back(v[k]);
    expected_ms = static_cast<int64_t>(ms) + 1;
  }

  void preamble_line(std::string_view raw)
  {
    const std::string_view line = trim_right(raw);
    if (pending_count_line) {
      int ms = 0;
      double phon = 0;
      const int count_line = pending_count_line;
      pending_count_line = 0;
      if (read_listing_row(line, ms, phon)) {
        if (ms != listing_first_ms) {
          fail("the fixed listing must start at " + std::to_string(listing_first_ms) + " ms, not " +
               std::to_string(ms) + " ms");
          return;
        }
        report.form = report_form::fixed_listing;
        report.values[short_phon_col - 1].push_back(phon);
        report.first_ms = ms;
        expected_ms = static_cast<int64_t>(ms) + 1;
        seen_report_line = true;
        at = stage::listing_rows;
        return;
      }
      note_foreign(count_line, std::string(listing_count));
    }
    if (line.empty()) return;

    if (starts_with(line, input_prefix)) {
      if (input_line) {
        fail("a second report begins here (the first began at line " + std::to_string(input_line) +
             " and has no loudness table)");
        return;
      }
      // The name is the rest of the line after one blank; only the line end is removed, a
      // name may end in blanks.
      std::string_view name = raw.substr(input_prefix.size());
      if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
      if (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      report.input_file = std::string(name);
      input_line = line_no;
      seen_report_line = true;
      return;
    }
    if (line == levels_intro_1 || line == levels_intro_2 || line == calibration_intro) {
      seen_report_line = true;
      return;
    }
    for (int ch = 0; ch < 2; ++ch) {
      if (line == channel_heading[ch]) {
        level_channel = ch;
        seen_report_line = true;
        return;
      }
    }
    const std::string_view level_prefixes[3] = {peak_prefix, rms_prefix, active_prefix};
    std::array<std::string, 2>* level_fields[3] = {&report.peak_db, &report.rms_db, &report.active_db};
    for (int k = 0; k < 3; ++k) {
      cursor c{line};
      if (!c.take(level_prefixes[k]) || (!c.at_end() && !is_blank(line[c.pos]))) continue;
      if (level_channel < 0) {
        fail("level line before its \"Stereo left  channel:\" or \"Stereo right channel:\" heading");
        return;
      }
      std::string text;
      if (!read_level_value(c, text)) {
        fail("cannot read the level in " + quote_line(std::string(raw)) + " (expected a number with one decimal and \"dB\")");
        return;
      }
      (*level_fields[k])[static_cast<std::size_t>(level_channel)] = text;
      seen_report_line = true;
      return;
    }
    for (int ch = 0; ch < 2; ++ch) {
      cursor c{line};
      if (!c.take(calibration_prefix[ch])) continue;
      int db = 0;
      if (!read_calibration_value(c, db)) {
        fail("cannot read the calibration level in " + quote_line(std::string(raw)));
        return;
      }
      report.calibration_db[static_cast<std::size_t>(ch)] = db;
      seen_report_line = true;
      return;
    }
    for (int ch = 0; ch < 2; ++ch) {
      if (!starts_with(line, filter_prefix[ch])) continue;
      const std::string_view rest = line.substr(filter_prefix[ch].size());
      if (rest.size() < filter_suffix.size() || rest.substr(rest.size() - filter_suffix.size()) != filter_suffix) {
        fail("filtering line does not end in \"coeffts\": " + quote_line(std::string(raw)));
        return;
      }
      report.filter_name[static_cast<std::size_t>(ch)] = std::string(rest.substr(0, rest.size() - filter_suffix.size()));
      filter_channel = ch;
      seen_report_line = true;
      return;
    }
    if (starts_with(line, clipping_prefix)) {
      // The filter reports its clipping after the filtering line of the same channel.
      if (filter_channel < 0) {
        fail("FIR clipping report before any \"FIR filtering\" line");
        return;
      }
      report.clipping_lines[static_cast<std::size_t>(filter_channel)].emplace_back(line);
      seen_report_line = true;
      return;
    }
    if (line == table_title) {
      seen_report_line = true;
      at = stage::table_heading;
      return;
    }
    if (line == listing_count) {
      pending_count_line = line_no;
      return;
    }
    note_foreign(line_no, std::string(raw));
  }

  void note_foreign(int at_line, std::string text)
  {
    if (!first_foreign_line) {
      first_foreign_line = at_line;
      first_foreign_text = std::move(text);
    }
  }

  void table_heading_line(std::string_view line)
  {
    if (line.empty() && heading_lines == 0) return;
    if (line != table_heading[heading_lines]) {
      fail("expected the column headings of the loudness table, found " + quote_line(std::string(line)));
      return;
    }
    if (++heading_lines == 2) at = stage::table_rows;
  }

  void table_row_line(std::string_view line)
  {
    if (line == table_footer[0]) {
      footer_lines = 1;
      at = stage::table_footer;
      return;
    }
    int ms = 0;
    std::array<double, column_count - 1> v{};
    if (!read_table_row(line, ms, v)) {
      fail("cannot read this line as a row of the loudness table: " + quote_line(std::string(line)));
      return;
    }
    if (report.row_count() > 0 && ms != expected_ms) {
      fail("the row for " + std::to_string(ms) + " ms follows the row for " + std::to_string(expected_ms - 1) +
           " ms: the rows must be consecutive milliseconds");
      return;
    }
    add_row(ms, v);
  }

  void table_footer_line(std::string_view line)
  {
    if (footer_lines < 4) {
      if (line != table_footer[footer_lines]) {
        fail("expected the closing headings of the loudness table, found " + quote_line(std::string(line)));
        return;
      }
      ++footer_lines;
      return;
    }
    std::array<double, 4> m{};
    if (!read_maximum_line(line, m)) {
      fail("cannot read the \"maximum:\" line of the loudness table: " + quote_line(std::string(line)));
      return;
    }
    check_maxima(m);
    at = stage::finished;
  }

  // The maxima line is printed from the same values as the rows: a mismatch means rows were
  // removed or edited. The short-term phons are printed with one decimal there and two in
  // the rows, so those two may differ by the second rounding.
  void check_maxima(const std::array<double, 4>& printed)
  {
    const int cols[4] = {short_sone_col, short_phon_col, long_sone_col, long_phon_col};
    const double tolerance[4] = {1e-9, 0.05 + 1e-9, 1e-9, 1e-9};
    const char* names[4] = {"short-term sones", "short-term phons", "long-term sones", "long-term phons"};
    for (int k = 0; k < 4; ++k) {
      double rows_max = maximum_floor;
      for (double v : report.series(cols[k])) rows_max = std::max(rows_max, v);
      if (std::fabs(rows_max - printed[static_cast<std::size_t>(k)]) > tolerance[k]) {
        fail(std::string("the maximum of the ") + names[k] + " (" +
             fixed_text(printed[static_cast<std::size_t>(k)], k % 2 ? 1 : 2) + ") is not the largest value of its rows (" +
             fixed_text(rows_max, columns[cols[k]].decimals) + "): the table was cut or edited");
        return;
      }
    }
  }

  void listing_row_line(std::string_view line)
  {
    int ms = 0;
    double phon = 0;
    if (!read_listing_row(line, ms, phon)) {
      fail("cannot read this line as a row of the fixed listing (" + std::to_string(report.row_count()) + " of " +
           std::to_string(listing_rows) + " rows read): " + quote_line(std::string(line)));
      return;
    }
    if (ms != expected_ms) {
      fail("the row for " + std::to_string(ms) + " ms follows the row for " + std::to_string(expected_ms - 1) +
           " ms: the rows must be consecutive milliseconds");
      return;
    }
    report.values[short_phon_col - 1].push_back(phon);
    expected_ms = static_cast<int64_t>(ms) + 1;
    if (static_cast<int>(report.row_count()) == listing_rows) at = stage::finished;
  }

  void line(const std::string& raw)
  {
    ++line_no;
    const std::string_view trimmed = trim_right(raw);
    switch (at) {
      case stage::preamble: preamble_line(raw); break;
      case stage::table_heading: table_heading_line(trimmed); break;
      case stage::table_rows: table_row_line(trimmed); break;
      case stage::table_footer: table_footer_line(trimmed); break;
      case stage::listing_rows: listing_row_line(trimmed); break;
      case stage::finished:
        if (!trimmed.empty()) fail("text after the end of the report: " + quote_line(raw));
        break;
    }
  }

  void end_of_input()
  {
    if (error) return;
    if (pending_count_line) note_foreign(pending_count_line, std::string(listing_count));
    const int last = line_no;
    line_no = 0;
    switch (at) {
      case stage::finished: return;
      case stage::preamble:
        if (seen_report_line) {
          fail("the report ends after line " + std::to_string(last) +
               " before its loudness table: the run stopped early (its error output tells why)");
        } else if (first_foreign_line) {
          line_no = first_foreign_line;
          fail("not a KADMIRE report: cannot read " + quote_line(first_foreign_text) +
               " (a report holds a \"BOTH CHANNELS (STEREO)\" loudness table or the fixed listing)");
        } else {
          fail("not a KADMIRE report: the input is empty");
        }
        return;
      case stage::table_heading:
      case stage::table_rows:
      case stage::table_footer:
        fail("the report ends after line " + std::to_string(last) +
             " inside its loudness table, before the \"maximum:\" line: the output was cut short");
        return;
      case stage::listing_rows:
        fail("the fixed listing ends after line " + std::to_string(last) + " with " +
             std::to_string(report.row_count()) + " of its " + std::to_string(listing_rows) +
             " rows: the output was cut short");
        return;
    }
  }
};

}  // namespace

const column_info& column_of(int col) { return columns[col]; }

std::string quote_line(const std::string& line, std::size_t max_chars)
{
  const std::string text = printable_text(line);
  std::size_t cut = 0;
  std::size_t chars = 0;
  while (cut < text.size() && chars < max_chars) {
    ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0u) == 0x80u) ++cut;  // whole UTF-8 characters
    ++chars;
  }
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
  std::string quoted = "\"";
  quoted.append(text, 0, cut).append(cut < text.size() ? "...\"" : "\"");
  return quoted;
}

std::optional<report_error> read_report(std::istream& in, kadmire_report& report)
{
  report = kadmire_report{};
  reader r(report);
  std::string raw;
  while (!r.error && std::getline(in, raw)) r.line(raw);
  if (!r.error && in.bad()) return report_error{r.line_no, "read error"};
  r.end_of_input();
  return r.error;
}
