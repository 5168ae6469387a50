// Reading a KADMIRE report into a record: the settings printed before the table, the table
// rows (or the fixed listing) and the maxima, with the layout checked line by line.
#include "report/report.h"

#include "report/text_out.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------------------
// Fixed texts of the report

// The fixed texts are those of report/format.h; the reader compares lines without their
// trailing blanks.
constexpr std::string_view listing_count = "200";
static_assert(listing_rows == 200);

constexpr std::string_view without_trailing_blanks(std::string_view text)
{
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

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

// A position in one line of the report.
struct cursor {
  std::string_view text;
  std::size_t pos = 0;
};

bool at_end(const cursor& c) { return c.pos == c.text.size(); }

// Skips blanks; true when there was at least one.
bool skip_blanks(cursor& c)
{
  const std::size_t start = c.pos;
  while (c.pos < c.text.size() && is_blank(c.text[c.pos])) ++c.pos;
  return c.pos > start;
}

bool take(cursor& c, char ch)
{
  if (c.pos >= c.text.size() || c.text[c.pos] != ch) return false;
  ++c.pos;
  return true;
}

bool take(cursor& c, std::string_view word)
{
  if (c.text.substr(c.pos, word.size()) != word) return false;
  c.pos += word.size();
  return true;
}

std::size_t digits_at(const cursor& c, std::size_t p)
{
  std::size_t n = 0;
  while (p + n < c.text.size() && c.text[p + n] >= '0' && c.text[p + n] <= '9') ++n;
  return n;
}

// An optional '-' and decimal digits, as "%d" prints them; false for a number out of range.
bool read_int(cursor& c, int& value)
{
  const std::size_t start = c.pos;
  std::size_t p = c.pos + (c.pos < c.text.size() && c.text[c.pos] == '-' ? 1 : 0);
  const std::size_t n = digits_at(c, p);
  if (n == 0) return false;
  p += n;
  const auto r = std::from_chars(c.text.data() + start, c.text.data() + p, value);
  if (r.ec != std::errc() || r.ptr != c.text.data() + p) return false;
  c.pos = p;
  return true;
}

// A number as "%.<decimals>f" prints it: optional '-', digits, '.', exactly that many
// decimals. Its text goes to `number_text` when one is given.
bool read_fixed(cursor& c, int decimals, double& value, std::string* number_text = nullptr)
{
  const std::size_t start = c.pos;
  std::size_t p = c.pos + (c.pos < c.text.size() && c.text[c.pos] == '-' ? 1 : 0);
  const std::size_t whole = digits_at(c, p);
  if (whole == 0) return false;
  p += whole;
  if (p >= c.text.size() || c.text[p] != '.') return false;
  ++p;
  const std::size_t fraction = digits_at(c, p);
  if (fraction != static_cast<std::size_t>(decimals)) return false;
  p += fraction;
  const auto r = std::from_chars(c.text.data() + start, c.text.data() + p, value);
  if (r.ec != std::errc() || r.ptr != c.text.data() + p || !std::isfinite(value)) return false;
  if (number_text) number_text->assign(c.text.substr(start, p - start));
  c.pos = p;
  return true;
}

// Blanks, then a number: the report always separates its numbers by blanks.
bool read_field(cursor& c, int decimals, double& value) { return skip_blanks(c) && read_fixed(c, decimals, value); }

// "%5d: %7.2f  %6.1f |  %7.2f  %6.2f | %7.2f  %6.1f": the time and the six loudness values.
bool read_table_row(std::string_view line, int& ms, std::array<double, column_count - 1>& v)
{
  cursor c{line};
  skip_blanks(c);
  if (!read_int(c, ms) || !take(c, ':')) return false;
  if (!read_field(c, columns[inst_sone_col].decimals, v[0]) || !read_field(c, columns[inst_phon_col].decimals, v[1]))
    return false;
  skip_blanks(c);
  if (!take(c, '|')) return false;
  if (!read_field(c, columns[short_sone_col].decimals, v[2]) || !read_field(c, columns[short_phon_col].decimals, v[3]))
    return false;
  skip_blanks(c);
  if (!take(c, '|')) return false;
  if (!read_field(c, columns[long_sone_col].decimals, v[4]) || !read_field(c, columns[long_phon_col].decimals, v[5]))
    return false;
  skip_blanks(c);
  return at_end(c);
}

// "%5d, %6.2f": the time and the short-term loudness level of the fixed listing.
bool read_listing_row(std::string_view line, int& ms, double& phon)
{
  cursor c{line};
  skip_blanks(c);
  if (!read_int(c, ms) || !take(c, ',')) return false;
  if (!read_field(c, columns[short_phon_col].decimals, phon)) return false;
  skip_blanks(c);
  return at_end(c);
}

// "maximum:               |  %7.2f %7.1f | %7.2f %7.1f ": short-term sones and phons, then
// long-term sones and phons.
bool read_maximum_line(std::string_view line, std::array<double, 4>& m)
{
  cursor c{line};
  if (!take(c, maximum_prefix)) return false;
  skip_blanks(c);
  if (!take(c, '|')) return false;
  if (!read_field(c, maximum_decimals[0], m[0]) || !read_field(c, maximum_decimals[1], m[1])) return false;
  skip_blanks(c);
  if (!take(c, '|')) return false;
  if (!read_field(c, maximum_decimals[2], m[2]) || !read_field(c, maximum_decimals[3], m[3])) return false;
  skip_blanks(c);
  return at_end(c);
}

// The rest of a level line, "%6.1f dB"; the number's text goes to `number_text`.
bool read_level_value(cursor c, std::string& number_text)
{
  double value = 0;
  if (!skip_blanks(c) || !read_fixed(c, 1, value, &number_text)) return false;
  return skip_blanks(c) && take(c, "dB") && at_end(c);
}

// The rest of a calibration line, "%4d dB".
bool read_calibration_value(cursor c, int& db)
{
  return skip_blanks(c) && read_int(c, db) && skip_blanks(c) && take(c, "dB") && at_end(c);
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

// Where the reading stands, between two lines.
struct reader_state {
  kadmire_report* report = nullptr;
  stage at = stage::preamble;
  int line_no = 0;
  std::optional<report_error> error;

  // Before the table.
  int level_channel = -1;       // channel of the last "Stereo ... channel:" heading
  int filter_channel = -1;      // channel of the last "FIR filtering ..." line
  int input_line = 0;           // line of the "INPUT SIGNAL FILE:" line
  bool seen_report_line = false;
  int first_foreign_line = 0;   // first non-blank line that no report prints
  std::string first_foreign_text;
  int pending_count_line = 0;   // line of a "200" that may open the fixed listing

  // In the table.
  int heading_lines = 0;
  int footer_lines = 0;
  int64_t expected_ms = 0;  // wider than the times: the row after INT_MAX ms is not an overflow
};

// Keeps the first fault only: the reading stops there.
void fail(reader_state& r, std::string message)
{
  if (!r.error) r.error = report_error{r.line_no, std::move(message)};
}

void note_foreign(reader_state& r, int at_line, std::string text)
{
  if (!r.first_foreign_line) {
    r.first_foreign_line = at_line;
    r.first_foreign_text = std::move(text);
  }
}

// A time that must follow the previous row's by one millisecond.
bool check_consecutive(reader_state& r, int ms)
{
  if (r.report->row_count() == 0 || ms == r.expected_ms) {
    r.expected_ms = static_cast<int64_t>(ms) + 1;
    return true;
  }
  fail(r, "the row for " + std::to_string(ms) + " ms follows the row for " + std::to_string(r.expected_ms - 1) +
              " ms: the rows must be consecutive milliseconds");
  return false;
}

// A "200" line opens the fixed listing only when the first listing row follows it; a
// lone "200" is some other line.
bool opens_listing(reader_state& r, std::string_view line)
{
  int ms = 0;
  double phon = 0;
  if (!read_listing_row(line, ms, phon)) return false;
  if (ms != listing_first_ms) {
    fail(r, "the fixed listing must start at " + std::to_string(listing_first_ms) + " ms, not " +
                std::to_string(ms) + " ms");
    return true;
  }
  kadmire_report& report = *r.report;
  report.form = report_form::fixed_listing;
  report.first_ms = ms;
  report.values[short_phon_col - 1].push_back(phon);
  r.expected_ms = ms + 1;
  r.seen_report_line = true;
  r.at = stage::listing_rows;
  return true;
}

// The input file's name: the rest of the line after one blank; only the line end is
// removed, since a name may end in blanks.
void read_input_name(reader_state& r, std::string_view raw)
{
  if (r.input_line) {
    fail(r, "a second report begins here (the first began at line " + std::to_string(r.input_line) +
                " and has no loudness table)");
    return;
  }
  std::string_view name = raw.substr(input_prefix.size());
  if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
  if (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  r.report->input_file = std::string(name);
  r.input_line = r.line_no;
}

// A "SIG ...LevelMeasure" line; false when the line is none.
bool read_level_line(reader_state& r, std::string_view line, const std::string& raw)
{
  const std::string_view prefixes[3] = {peak_prefix, rms_prefix, active_prefix};
  std::array<std::string, 2>* fields[3] = {&r.report->peak_db, &r.report->rms_db, &r.report->active_db};
  for (int k = 0; k < 3; ++k) {
    cursor c{line};
    if (!take(c, prefixes[k]) || (!at_end(c) && !is_blank(line[c.pos]))) continue;
    if (r.level_channel < 0) {
      fail(r, "level line before its \"Stereo left  channel:\" or \"Stereo right channel:\" heading");
      return true;
    }
    std::string text;
    if (!read_level_value(c, text)) {
      fail(r, "cannot read the level in " + quote_line(raw) + " (expected a number with one decimal and \"dB\")");
      return true;
    }
    (*fields[k])[static_cast<std::size_t>(r.level_channel)] = text;
    return true;
  }
  return false;
}

// "Left  channel: %4d dB" or "Right channel: %4d dB"; false when the line is none.
bool read_calibration_line(reader_state& r, std::string_view line, const std::string& raw)
{
  for (int ch = 0; ch < 2; ++ch) {
    cursor c{line};
    if (!take(c, calibration_prefix[ch])) continue;
    int db = 0;
    if (!read_calibration_value(c, db)) fail(r, "cannot read the calibration level in " + quote_line(raw));
    else r.report->calibration_db[static_cast<std::size_t>(ch)] = db;
    return true;
  }
  return false;
}

// "FIR filtering ... channel using %s coeffts"; false when the line is none.
bool read_filter_line(reader_state& r, std::string_view line, const std::string& raw)
{
  for (int ch = 0; ch < 2; ++ch) {
    if (!starts_with(line, filter_prefix[ch])) continue;
    const std::string_view rest = line.substr(filter_prefix[ch].size());
    if (rest.size() < filter_suffix.size() || rest.substr(rest.size() - filter_suffix.size()) != filter_suffix) {
      fail(r, "filtering line does not end in \"coeffts\": " + quote_line(raw));
      return true;
    }
    r.report->filter_name[static_cast<std::size_t>(ch)] = std::string(rest.substr(0, rest.size() - filter_suffix.size()));
    r.filter_channel = ch;
    return true;
  }
  return false;
}

// One line before the table: a line the report prints is read (and must be readable);
// any other line is one of the many a verbose run prints, and is skipped.
void preamble_line(reader_state& r, const std::string& raw)
{
  const std::string_view line = trim_right(raw);
  if (r.pending_count_line) {
    const int count_line = r.pending_count_line;
    r.pending_count_line = 0;
    if (opens_listing(r, line)) return;
    note_foreign(r, count_line, std::string(listing_count));
  }
  if (line.empty()) return;

  const bool plain_heading = line == levels_intro[0] || line == levels_intro[1] || line == calibration_intro;
  if (plain_heading || read_level_line(r, line, raw) || read_calibration_line(r, line, raw) ||
      read_filter_line(r, line, raw)) {
    // Read (or refused) by the call that recognised it.
  } else if (starts_with(line, input_prefix)) {
    read_input_name(r, raw);
  } else if (line == channel_heading[0] || line == channel_heading[1]) {
    r.level_channel = line == channel_heading[0] ? 0 : 1;
  } else if (starts_with(line, clipping_prefix)) {
    // The filter reports its clipping after the filtering line of the same channel.
    if (r.filter_channel < 0) fail(r, "FIR clipping report before any \"FIR filtering\" line");
    else r.report->clipping_lines[static_cast<std::size_t>(r.filter_channel)].emplace_back(line);
  } else if (line == table_title) {
    r.at = stage::table_heading;
  } else if (line == listing_count) {
    r.pending_count_line = r.line_no;
    return;
  } else {
    note_foreign(r, r.line_no, raw);
    return;
  }
  r.seen_report_line = true;
}

void table_heading_line(reader_state& r, std::string_view line)
{
  if (line.empty() && r.heading_lines == 0) return;
  if (line != table_heading[r.heading_lines]) {
    fail(r, "expected the column headings of the loudness table, found " + quote_line(std::string(line)));
    return;
  }
  if (++r.heading_lines == 2) r.at = stage::table_rows;
}

void table_row_line(reader_state& r, std::string_view line)
{
  if (line == without_trailing_blanks(table_footer[0])) {
    r.footer_lines = 1;
    r.at = stage::table_footer;
    return;
  }
  int ms = 0;
  std::array<double, column_count - 1> v{};
  if (!read_table_row(line, ms, v)) {
    fail(r, "cannot read this line as a row of the loudness table: " + quote_line(std::string(line)));
    return;
  }
  if (!check_consecutive(r, ms)) return;
  if (r.report->row_count() == 0) r.report->first_ms = ms;
  for (std::size_t k = 0; k < v.size(); ++k) r.report->values[k].push_back(v[k]);
}

// The maxima line is printed from the same values as the rows: a mismatch means rows were
// removed or edited. The short-term phons are printed with one decimal there and two in
// the rows, so those two may differ by the second rounding.
void check_maxima(reader_state& r, const std::array<double, 4>& printed)
{
  const int cols[4] = {short_sone_col, short_phon_col, long_sone_col, long_phon_col};
  const double tolerance[4] = {1e-9, 0.05 + 1e-9, 1e-9, 1e-9};
  const char* names[4] = {"short-term sones", "short-term phons", "long-term sones", "long-term phons"};
  for (std::size_t k = 0; k < 4; ++k) {
    double rows_max = maximum_floor;
    for (double v : r.report->series(cols[k])) rows_max = std::max(rows_max, v);
    if (std::fabs(rows_max - printed[k]) > tolerance[k]) {
      fail(r, std::string("the maximum of the ") + names[k] + " (" + fixed_text(printed[k], maximum_decimals[k]) +
                  ") is not the largest value of its rows (" + fixed_text(rows_max, columns[cols[k]].decimals) +
                  "): the table was cut or edited");
      return;
    }
  }
}

void table_footer_line(reader_state& r, std::string_view line)
{
  if (r.footer_lines < 4) {
    if (line != without_trailing_blanks(table_footer[r.footer_lines])) {
      fail(r, "expected the closing headings of the loudness table, found " + quote_line(std::string(line)));
      return;
    }
    ++r.footer_lines;
    return;
  }
  std::array<double, 4> m{};
  if (!read_maximum_line(line, m)) {
    fail(r, "cannot read the \"maximum:\" line of the loudness table: " + quote_line(std::string(line)));
    return;
  }
  check_maxima(r, m);
  r.at = stage::finished;
}

void listing_row_line(reader_state& r, std::string_view line)
{
  int ms = 0;
  double phon = 0;
  if (!read_listing_row(line, ms, phon)) {
    fail(r, "cannot read this line as a row of the fixed listing (" + std::to_string(r.report->row_count()) + " of " +
                std::to_string(listing_rows) + " rows read): " + quote_line(std::string(line)));
    return;
  }
  if (!check_consecutive(r, ms)) return;
  r.report->values[short_phon_col - 1].push_back(phon);
  if (static_cast<int>(r.report->row_count()) == listing_rows) r.at = stage::finished;
}

void read_line(reader_state& r, const std::string& raw)
{
  ++r.line_no;
  const std::string_view trimmed = trim_right(raw);
  switch (r.at) {
    case stage::preamble: preamble_line(r, raw); break;
    case stage::table_heading: table_heading_line(r, trimmed); break;
    case stage::table_rows: table_row_line(r, trimmed); break;
    case stage::table_footer: table_footer_line(r, trimmed); break;
    case stage::listing_rows: listing_row_line(r, trimmed); break;
    case stage::finished:
      if (!trimmed.empty()) fail(r, "text after the end of the report: " + quote_line(raw));
      break;
  }
}

// The input has ended: anything but a finished report is a fault, which names the first
// foreign line when nothing of a report was seen.
void end_of_input(reader_state& r)
{
  if (r.error) return;
  if (r.pending_count_line) note_foreign(r, r.pending_count_line, std::string(listing_count));
  const int last = r.line_no;
  r.line_no = 0;
  switch (r.at) {
    case stage::finished: return;
    case stage::preamble:
      if (r.seen_report_line) {
        fail(r, "the report ends after line " + std::to_string(last) +
                    " before its loudness table: the run stopped early (its error output tells why)");
      } else if (r.first_foreign_line) {
        r.line_no = r.first_foreign_line;
        fail(r, "not a KADMIRE report: cannot read " + quote_line(r.first_foreign_text) +
                    " (a report holds a \"BOTH CHANNELS (STEREO)\" loudness table or the fixed listing)");
      } else {
        fail(r, "not a KADMIRE report: the input is empty");
      }
      return;
    case stage::table_heading:
    case stage::table_rows:
    case stage::table_footer:
      fail(r, "the report ends after line " + std::to_string(last) +
                  " inside its loudness table, before the \"maximum:\" line: the output was cut short");
      return;
    case stage::listing_rows:
      fail(r, "the fixed listing ends after line " + std::to_string(last) + " with " +
                  std::to_string(r.report->row_count()) + " of its " + std::to_string(listing_rows) +
                  " rows: the output was cut short");
      return;
  }
}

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
  reader_state r;
  r.report = &report;
  std::string raw;
  while (!r.error && std::getline(in, raw)) read_line(r, raw);
  if (!r.error && in.bad()) return report_error{r.line_no, "read error"};
  end_of_input(r);
  return r.error;
}
