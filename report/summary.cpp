// The summary of a batch as CSV and as JSON lines, and the reading back of summary.csv for
// --merge.
#include "report/summary.h"

#include "report/statistics.h"
#include "report/text_out.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace records {

namespace {

// The writers and the readers below share these keys. Changing one makes summaries already written
// unreadable, since read_note refuses a '#' line it does not know.
constexpr std::string_view title_line = "# kadmire-batch summary";
constexpr std::string_view list_key = "# list: ";
constexpr std::string_view shard_key = "# shard: ";
constexpr std::string_view skipped_key = "# skipped: ";
constexpr std::string_view summary_key = "# summary: ";
constexpr std::string_view setting_key = "# setting: ";

// A field is quoted when it holds a separator, a quote, a line break, or '#' (so that a reader
// told that '#' starts a comment, pandas.read_csv(..., comment="#") for one, keeps it whole).
std::string csv_field(const std::string& field)
{
  if (field.find_first_of(",\"\n\r#") == std::string::npos) return field;
  std::string q = "\"";
  // A quote inside is doubled, so a"b becomes "a""b"; read_csv_record turns the pair back into
  // one.
  for (char c : field) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// A measure as a field: nine significant digits (two decimals with report_digits), empty for
// none.
std::string optional_text(const std::optional<double>& v, bool report_digits)
{
  return v ? formatted(report_digits ? "%.2f" : "%.9g", *v) : std::string();
}

// The largest of the channels' peaks (a silent channel has none).
std::optional<double> largest(const std::vector<std::optional<double>>& peaks)
{
  // Peaks of -1.5, none and -0.3 give -0.3. With no peak at all the result stays empty, and so
  // does the field made from it.
  std::optional<double> top;
  for (const auto& p : peaks)
    if (p && (!top || *p > *top)) top = p;
  return top;
}

}  // namespace

std::string_view calibration_source_name(calibration_source source)
{
  switch (source) {
    case calibration_source::option: return "option";
    case calibration_source::name: return "name";
    case calibration_source::present_at_rms: return "present_at_rms";
    case calibration_source::present_at_p56: return "present_at_p56";
    case calibration_source::default_level: return "default";
  }
  // Reached only by a value outside the enumeration, as the switch covers the names it lists and
  // has no default.
  return "option";
}

// With 24000 frames of 48000 stated at 48000 Hz this gives "after 24000 of the 48000 sample frames
// the header states (0.500 of 1.000 s)". rate_hz must not be 0.
std::string ended_short_text(std::int64_t frames, std::int64_t stated, int rate_hz)
{
  return "after " + std::to_string(frames) + " of the " + std::to_string(stated) + " sample frames the header states (" +
         formatted("%.3f", static_cast<double>(frames) / rate_hz) + " of " +
         formatted("%.3f", static_cast<double>(stated) / rate_hz) + " s)";
}

// Works from the text fields alone, so a row read back from a summary gives the same warnings as
// one just measured. A damaged row always has its error as the first warning; an ok row has it
// only when there is one; with any other status the list is empty.
std::vector<std::string> summary_warnings(const summary_fields& f)
{
  std::vector<std::string> warnings;
  if (f.status == "damaged") warnings.push_back("damaged: " + f.error);
  else if (f.status != "ok") return warnings;
  else if (!f.error.empty()) warnings.push_back(f.error);
  // An empty field, as in a row without measures, counts as 0.
  const auto count = [](const std::string& field) { return field.empty() ? 0LL : std::atoll(field.c_str()); };
  // The pair "3", "1" gives "4 samples clipped by the prefilter (left 3, right 1)"; when both
  // counts are 0 nothing is added.
  const auto clipped = [&](const std::array<std::string, 2>& pair, const char* by) {
    const long long left = count(pair[0]), right = count(pair[1]);
    if (left + right == 0) return;
    warnings.push_back(std::to_string(left + right) + (left + right == 1 ? " sample" : " samples") + " clipped " + by +
                       " (left " + std::to_string(left) + ", right " + std::to_string(right) + ")");
  };
  clipped(f.clipped_conversion, "by the conversion to 16 bits");
  clipped(f.clipped_prefilter, "by the prefilter");
  if (f.calibration_source == calibration_source_name(calibration_source::default_level))
    warnings.push_back("the calibration is the default level (" + f.calibration_db[0] + ", " + f.calibration_db[1] +
                       " dB SPL), not given nor read from the file's name");
  return warnings;
}

std::vector<std::string> summary_column_names()
{
  std::vector<std::string> names;
  for (const summary_column& c : summary_columns) names.emplace_back(c.name);
  return names;
}

// Fills the measured fields and leaves file, status, error and the extra fields as they are, so
// those are the caller's to set. m.input_rate_hz must not be 0, since the duration is divided by
// it. report_digits acts on the levels and the broadcast measures here; the maxima and percentiles
// are taken as the series writer words them.
void fill_summary_row(summary_row& row, const summary_measures& m, const time_series_writer& series, bool report_digits)
{
  summary_fields& f = row.fields;
  f.duration_s = formatted("%.3f", static_cast<double>(m.input_frames) / m.input_rate_hz);
  f.input_rate_hz = std::to_string(m.input_rate_hz);
  f.input_channels = std::to_string(m.input_channels);
  const char* level_format = report_digits ? "%.2f" : "%.9g";
  f.calibration_source = calibration_source_name(m.calibration_from);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    f.calibration_db[ch] = formatted(level_format, m.calibration_db[ch]);
    // A level a channel does not have (a silent channel's, kadmire::no_signal_db) is an empty
    // field, as every value a file does not have.
    const auto level = [&](double db) { return level_exists(db) ? formatted(level_format, db) : std::string(); };
    f.peak_db[ch] = level(m.levels[ch].peak_db);
    f.rms_db[ch] = level(m.levels[ch].rms_db);
    f.active_db[ch] = level(m.levels[ch].active_db);
    f.clipped_conversion[ch] = std::to_string(m.clipped_conversion[ch]);
    f.clipped_prefilter[ch] = std::to_string(m.clipped_prefilter[ch]);
  }
  f.max_short_term_sone = series.maximum(short_sone_col);
  f.max_short_term_phon = series.maximum(short_phon_col);
  f.n5_sone = series.exceeded(short_sone_col, n5_percent);
  f.n5_phon = series.exceeded(short_phon_col, n5_percent);
  f.n10_sone = series.exceeded(short_sone_col, n10_percent);
  f.n10_phon = series.exceeded(short_phon_col, n10_percent);
  f.max_long_term_sone = series.maximum(long_sone_col);
  f.max_long_term_phon = series.maximum(long_phon_col);
  // Without a broadcast measurement these six fields are not touched. A row has one field for each
  // kind of peak, so the largest over the channels goes in, whereas broadcast_lines lists every
  // channel.
  if (const auto& b = m.broadcast) {
    f.integrated_lufs = optional_text(b->integrated_lufs, report_digits);
    f.loudness_range_lu = optional_text(b->loudness_range_lu, report_digits);
    f.max_momentary_lufs = optional_text(b->max_momentary_lufs, report_digits);
    f.max_short_term_lufs = optional_text(b->max_short_term_lufs, report_digits);
    f.true_peak_dbtp = optional_text(largest(b->true_peak_dbtp), report_digits);
    f.sample_peak_dbfs = optional_text(largest(b->sample_peak_dbfs), report_digits);
  }
}

std::vector<std::string> broadcast_lines(const std::optional<kadmire::broadcast_loudness>& m, bool report_digits)
{
  if (!m) return {};
  // A channel without a peak keeps its empty place between the commas, so that the position still
  // tells the channel.
  const auto each = [&](const std::vector<std::optional<double>>& peaks) {
    std::string text;
    for (std::size_t c = 0; c < peaks.size(); ++c) text += (c ? ", " : "") + optional_text(peaks[c], report_digits);
    return text;
  };
  return {"# integrated_lufs: " + optional_text(m->integrated_lufs, report_digits),
          "# loudness_range_lu: " + optional_text(m->loudness_range_lu, report_digits),
          "# max_momentary_lufs: " + optional_text(m->max_momentary_lufs, report_digits),
          "# max_short_term_lufs: " + optional_text(m->max_short_term_lufs, report_digits),
          "# true_peak_dbtp: " + each(m->true_peak_dbtp),
          "# sample_peak_dbfs: " + each(m->sample_peak_dbfs)};
}

// The percents 5 and 30 give n30_sone, n30_phon and mean_short_term_sone; 5 alone gives just the
// mean, and an empty list gives no columns. fill_percentile_fields must skip the same percents and
// keep the same order, because names and values are matched by position only.
std::vector<std::string> percentile_columns(const std::vector<int>& percents)
{
  std::vector<std::string> names;
  if (percents.empty()) return names;
  for (int p : percents) {
    if (p == n5_percent || p == n10_percent) continue;
    std::string name = "n";
    name += std::to_string(p);
    names.push_back(name);
    names.back() += "_sone";
    names.push_back(name);
    names.back() += "_phon";
  }
  names.push_back("mean_short_term_sone");
  return names;
}

void fill_percentile_fields(summary_row& row, const std::vector<int>& percents, const time_series_writer& series)
{
  // The old fields are cleared first, so filling a row twice does not append a second set.
  row.extra.clear();
  if (percents.empty()) return;
  for (int p : percents) {
    if (p == n5_percent || p == n10_percent) continue;
    row.extra.push_back(series.exceeded(short_sone_col, p));
    row.extra.push_back(series.exceeded(short_phon_col, p));
  }
  row.extra.push_back(series.mean(short_sone_col));
}

// Recognises the names percentile_columns makes, for checking the header of a summary read back. 5
// and 10 are refused because they have fixed columns of their own, and a second column for them
// would be a duplicate.
bool is_percentile_column(std::string_view name)
{
  if (name == "mean_short_term_sone") return true;
  if (name.size() < 2 || name[0] != 'n') return false;
  int p = -1;
  const char* end = name.data() + name.size();
  const auto r = std::from_chars(name.data() + 1, end, p);
  if (r.ec != std::errc() || r.ptr == name.data() + 1 || p < 0 || p > 100 || p == n5_percent || p == n10_percent) return false;
  // These two tests refuse leading zeros: "n07_sone" fails the first as p is 7, "n00_sone" fails
  // the second as two digits were read, and "n0_sone" passes both.
  if (name[1] == '0' && p != 0) return false;
  if (name[1] == '0' && r.ptr != name.data() + 2) return false;
  const std::string_view rest(r.ptr, static_cast<std::size_t>(end - r.ptr));
  return rest == "_sone" || rest == "_phon";
}

// The result has exactly the fixed columns plus extra_columns. Missing extra fields are filled
// with empty ones, as for a failed row that has none, and surplus ones are dropped, so each record
// matches its header.
std::vector<std::string> summary_record(const summary_row& row, std::size_t extra_columns)
{
  std::vector<std::string> v;
  for (const summary_column& c : summary_columns) v.push_back(c.of(row.fields));
  for (std::size_t i = 0; i < extra_columns; ++i) v.push_back(i < row.extra.size() ? row.extra[i] : std::string());
  return v;
}

summary_row failed_row(const std::string& file, std::string_view message)
{
  summary_row row;
  row.fields.file = file;
  row.fields.status = "failed";
  // The message is put on one line: blanks and line breaks at its end go, those at its start
  // likewise, and a break within becomes a blank. "bad header\nat byte 4\n" becomes "bad header at
  // byte 4".
  std::string text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == ' ')) ++start;
  text.erase(0, start);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  row.fields.error = text;
  return row;
}

// The row as one '#' line to stand in a file's own CSV. summary_from_comment reads it back and
// needs the number of extra fields to be the same. The erased field must be the file, so that
// column has to stay first in summary_columns.
std::string summary_comment(const summary_row& row)
{
  std::vector<std::string> v = summary_record(row, row.extra.size());
  v.erase(v.begin());  // the file: the CSV's own
  return std::string(summary_key) + csv_record(v);
}

// Gives nothing for a line that is not a summary comment, and also when the number of fields
// differs, as it does when the line was written with other percentiles than extra_columns stands
// for. The caller cannot tell the two cases apart.
std::optional<summary_row> summary_from_comment(const std::string& line, const std::string& file,
                                                std::size_t extra_columns)
{
  if (!line.starts_with(summary_key)) return std::nullopt;
  std::istringstream record(line.substr(summary_key.size()));
  const auto fields = read_csv_record(record);
  if (!fields || !fields->error.empty() || fields->fields.size() != summary_column_count - 1 + extra_columns)
    return std::nullopt;
  summary_row row;
  row.fields.file = file;
  // The comment has no file field, so column i is found at i - 1.
  for (std::size_t i = 1; i < summary_column_count; ++i) row.field(i) = fields->fields[i - 1];
  row.extra.assign(fields->fields.begin() + (summary_column_count - 1), fields->fields.end());
  return row;
}

// Adds no line end; the callers that write lines put it there.
std::string csv_record(const std::vector<std::string>& fields)
{
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += csv_field(fields[i]);
  }
  return line;
}

// The paths must come in the same order each time, since the hash (64-bit FNV-1a) depends on it.
std::string list_digest(const std::vector<std::string>& sorted_paths)
{
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto add = [&h](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  for (const std::string& path : sorted_paths) {
    for (char c : path) add(static_cast<unsigned char>(c));
    // The zero byte ends each path, so that "ab", "c" and "a", "bc" do not run together into the
    // same bytes.
    add(0);
  }
  // 16 hexadecimal digits and the terminating zero. The padding with zeros matters, because
  // read_note accepts a digest of 16 characters only.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, h);
  return text;
}

// All '#' lines must come before the column names, because read_summary_csv looks for notes only
// up to there. Each row is brought to the width of notes.extra_columns by summary_record.
void write_summary_csv(std::ostream& out, const summary_notes& notes, const std::vector<summary_row>& rows)
{
  out << title_line << "\n" << list_key << notes.list_files << " files, digest " << notes.list_digest << "\n";
  if (notes.shard)
    out << shard_key << notes.shard->part << "/" << notes.shard->parts << ", " << notes.shard->files << " files\n";
  for (const auto& [name, value] : notes.settings) out << setting_key << name << ": " << value << "\n";
  for (const std::string& s : notes.skipped) out << skipped_key << s << "\n";
  std::vector<std::string> header = summary_column_names();
  header.insert(header.end(), notes.extra_columns.begin(), notes.extra_columns.end());
  out << csv_record(header) << "\n";
  for (const summary_row& row : rows) out << csv_record(summary_record(row, notes.extra_columns.size())) << "\n";
}

void write_summary_json_lines(std::ostream& out, const std::vector<summary_row>& rows,
                              const std::vector<std::string>& extra_columns)
{
  for (const summary_row& row : rows) {
    out << "{";
    for (std::size_t i = 0; i < summary_column_count; ++i) {
      out << (i ? ", " : "") << "\"" << summary_columns[i].name << "\": ";
      const std::string& v = row.field(i);
      if (summary_columns[i].text) out << json_string(v);
      else out << (v.empty() ? "null" : v);
    }
    for (std::size_t i = 0; i < extra_columns.size(); ++i) {
      const std::string v = i < row.extra.size() ? row.extra[i] : std::string();
      out << ", \"" << extra_columns[i] << "\": " << (v.empty() ? "null" : v);
    }
    out << "}\n";
  }
}

// Reads one record, which may span several lines when a quoted field holds line breaks. Nothing is
// returned only when the stream is already at its end, so the line end after the last record does
// not make another one. a,"b ""c"", d" gives the two fields a and b "c", d. A blank line gives one
// empty field.
std::optional<csv_read_result> read_csv_record(std::istream& in)
{
  if (in.peek() == std::char_traits<char>::eof()) return std::nullopt;
  csv_read_result r;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (;;) {
    const int ch = in.get();
    if (ch == std::char_traits<char>::eof()) {
      // The loop ends here too, so the unfinished field is still added below; callers have to look
      // at error before they use the fields.
      if (quoted) r.error = "a quoted field is not closed";
      break;
    }
    const char c = static_cast<char>(ch);
    if (quoted) {
      if (c == '"') {
        // Within quotes, two quotes in a row stand for one, and a single one closes the field.
        if (in.peek() == '"') {
          field += '"';
          in.get();
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      r.fields.push_back(field);
      field.clear();
      was_quoted = false;
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      field += c;
    }
  }
  r.fields.push_back(field);
  return r;
}

namespace {

// "12 files" and the like: a whole number, a blank and the word.
bool read_count(std::string_view text, std::string_view word, std::size_t& n)
{
  // n is unsigned, so from_chars takes no minus sign. The rest after the single blank must be the
  // word exactly: "12 files" passes, "12  files" and "12 files more" do not.
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, n);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return false;
  return std::string_view(r.ptr + 1, static_cast<std::size_t>(end - r.ptr - 1)) == word;
}

// One '#' line into notes; false when it is not one of the summary's.
bool read_note(const std::string& line, summary_notes& notes)
{
  const std::string_view l(line);
  if (l == title_line) return true;
  if (l.starts_with(list_key)) {
    const std::string_view v = l.substr(list_key.size());
    const auto comma = v.find(", digest ");
    // For "12 files, digest " and 16 characters, the part before the comma goes to read_count and
    // the digest starts 9 characters after it, the length of ", digest ".
    if (comma == std::string_view::npos || !read_count(v.substr(0, comma), "files", notes.list_files)) return false;
    notes.list_digest = std::string(v.substr(comma + 9));
    return notes.list_digest.size() == 16;
  }
  if (l.starts_with(shard_key)) {
    const std::string_view v = l.substr(shard_key.size());
    // "2/8, 31 files" is read as part 2 of 8 with 31 files. s is stored in notes only after all
    // the checks, so a refused line leaves notes.shard as it was.
    shard_record s;
    const char* end = v.data() + v.size();
    auto r = std::from_chars(v.data(), end, s.part);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != '/') return false;
    r = std::from_chars(r.ptr + 1, end, s.parts);
    // The length is tested first, so that the two characters after the number may be looked at.
    if (r.ec != std::errc() || end - r.ptr < 2 || r.ptr[0] != ',' || r.ptr[1] != ' ') return false;
    if (!read_count(std::string_view(r.ptr + 2, static_cast<std::size_t>(end - r.ptr - 2)), "files", s.files)) return false;
    if (s.parts < 1 || s.part < 1 || s.part > s.parts) return false;
    notes.shard = s;
    return true;
  }
  if (l.starts_with(skipped_key)) {
    notes.skipped.emplace_back(l.substr(skipped_key.size()));
    return true;
  }
  if (l.starts_with(setting_key)) {
    const std::string_view v = l.substr(setting_key.size());
    // The first ": " divides name from value, so a value may hold ": " itself but a name may not.
    const auto colon = v.find(": ");
    if (colon == std::string_view::npos || colon == 0) return false;
    notes.settings.emplace_back(std::string(v.substr(0, colon)), std::string(v.substr(colon + 2)));
    return true;
  }
  return false;
}

}  // namespace

// Returns what was wrong, or nothing on success. notes and rows are added to, not cleared, so the
// caller should pass them empty; after a fault they hold what was read before it.
std::optional<std::string> read_summary_csv(std::istream& in, summary_notes& notes, std::vector<summary_row>& rows)
{
  int line = 0;
  std::string text;
  // Looking for '#' is enough to tell notes from records, as csv_field quotes a field that holds
  // one and a record therefore starts with a quote instead.
  while (in.peek() == '#') {
    ++line;
    std::getline(in, text);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!read_note(text, notes)) return "line " + std::to_string(line) + " is not a line of a kadmire-batch summary";
  }
  // The digest is set by the list line, so a summary without that line is refused even if its
  // other notes are good.
  if (line == 0 || notes.list_digest.empty()) return "line 1 is not the header of a kadmire-batch summary";
  const auto header = read_csv_record(in);
  const bool known_header = [&] {
    if (!header || header->fields.size() < summary_column_count) return false;
    for (std::size_t i = 0; i < header->fields.size(); ++i) {
      // The fixed columns must be there by name and in order, since the fields are assigned by
      // position below. Only percentile columns may follow them.
      if (i < summary_column_count ? header->fields[i] != summary_columns[i].name : !is_percentile_column(header->fields[i]))
        return false;
    }
    return true;
  }();
  if (!known_header) return "line " + std::to_string(line + 1) + " is not the header of a kadmire-batch summary";
  notes.extra_columns.assign(header->fields.begin() + summary_column_count, header->fields.end());
  const std::size_t columns = header->fields.size();
  ++line;
  while (auto record = read_csv_record(in)) {
    ++line;
    if (!record->error.empty()) return "record at line " + std::to_string(line) + ": " + record->error;
    // Must come before the count of fields, which would refuse the single empty field of a blank
    // line. The line has been counted already.
    if (record->fields.size() == 1 && record->fields[0].empty()) continue;  // a blank line
    if (record->fields.size() != columns)
      return "record at line " + std::to_string(line) + " has " + std::to_string(record->fields.size()) +
             " fields, not " + std::to_string(columns);
    summary_row row;
    for (std::size_t i = 0; i < summary_column_count; ++i) row.field(i) = std::move(record->fields[i]);
    row.extra.assign(record->fields.begin() + summary_column_count, record->fields.end());
    if (row.fields.status != "ok" && row.fields.status != "failed" && row.fields.status != "damaged")
      return "record at line " + std::to_string(line) + " has the status \"" + row.fields.status +
             "\" (ok, damaged or failed)";
    rows.push_back(std::move(row));
    for (char c : rows.back().file())
      if (c == '\n') ++line;
  }
  return std::nullopt;
}

}  // namespace records
