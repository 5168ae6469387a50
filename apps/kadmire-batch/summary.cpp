// The summary of a batch as CSV and as JSON lines, and the reading back of summary.csv for
// --merge.
#include "apps/kadmire-batch/summary.h"

#include "report/text_out.h"

namespace batch {

namespace {

// Columns that hold text; all others hold a number or nothing.
bool is_text_column(std::size_t i)
{
  // This decides the quoting in JSON only: text columns are escaped as strings, the others are
  // written bare, so their fields must already hold valid JSON numbers.
  return i == file_column || i == status_column || i == error_column || summary_columns[i] == "calibration_source";
}

std::string csv_field(const std::string& field)
{
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string q = "\"";
  for (char c : field) {
    // A quote inside is doubled: a"b becomes "a""b" with its enclosing quotes.
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

// Fills the file, the status and the error; the remaining fields stay empty, so the number columns
// come out as null in JSON.
summary_row failed_row(const std::string& file, std::string_view message)
{
  summary_row row;
  row.fields[file_column] = file;
  row.fields[status_column] = "failed";
  std::string text(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == ' ')) ++start;
  text.erase(0, start);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  row.fields[error_column] = text;
  return row;
}

std::string csv_record(const std::vector<std::string>& fields)
{
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    line += csv_field(fields[i]);
  }
  return line;
}

void write_summary_csv(std::ostream& out, const std::vector<summary_row>& rows)
{
  out << csv_record(std::vector<std::string>(summary_columns.begin(), summary_columns.end())) << "\n";
  for (const summary_row& row : rows)
    out << csv_record(std::vector<std::string>(row.fields.begin(), row.fields.end())) << "\n";
}

void write_summary_json_lines(std::ostream& out, const std::vector<summary_row>& rows)
{
  for (const summary_row& row : rows) {
    out << "{";
    for (std::size_t i = 0; i < summary_column_count; ++i) {
      out << (i ? ", " : "") << "\"" << summary_columns[i] << "\": ";
      const std::string& v = row.fields[i];
      if (is_text_column(i)) out << json_string(v);
      else out << (v.empty() ? "null" : v);
    }
    out << "}\n";
  }
}

// Reads one record character by character and leaves the stream at the start of the next. Nothing
// is returned only at the end of input; an unclosed quote comes back in error with the fields read
// so far.
std::optional<csv_read_result> read_csv_record(std::istream& in)
{
  if (in.peek() == std::char_traits<char>::eof()) return std::nullopt;
  csv_read_result r;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (;;) {
    const int ch = in.get();
    if (ch == std::char_traits<char>::eof()) {
      if (quoted) r.error = "a quoted field is not closed";
      break;
    }
    const char c = static_cast<char>(ch);
    if (quoted) {
      if (c == '"') {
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
    // A quote opens a quoted field only as its first character. was_quoted is needed because after
    // "" the field is still empty, and a further quote would otherwise open it again.
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      r.fields.push_back(field);
      field.clear();
      was_quoted = false;
    } else if (c == '\n') {
      break;
    } else if (c != '\r') {
      // A carriage return outside quotes is dropped, so files with CRLF line ends read the same.
      field += c;
    }
  }
  // The last field has no comma after it. A blank line therefore yields one empty field, which
  // read_summary_csv skips.
  r.fields.push_back(field);
  return r;
}

// Returns nothing on success and the message otherwise. Rows are appended as they are read, so on
// a failure the good records before it are already in rows.
std::optional<std::string> read_summary_csv(std::istream& in, std::vector<summary_row>& rows)
{
  const auto header = read_csv_record(in);
  if (!header || header->fields != std::vector<std::string>(summary_columns.begin(), summary_columns.end()))
    return "line 1 is not the header of a kadmire-batch summary";
  int line = 1;
  while (auto record = read_csv_record(in)) {
    ++line;
    if (!record->error.empty()) return "record at line " + std::to_string(line) + ": " + record->error;
    if (record->fields.size() == 1 && record->fields[0].empty()) continue;  // a blank line
    if (record->fields.size() != summary_column_count)
      return "record at line " + std::to_string(line) + " has " + std::to_string(record->fields.size()) +
             " fields, not " + std::to_string(summary_column_count);
    summary_row row;
    for (std::size_t i = 0; i < summary_column_count; ++i) row.fields[i] = std::move(record->fields[i]);
    if (row.fields[status_column] != "ok" && row.fields[status_column] != "failed")
      return "record at line " + std::to_string(line) + " has the status \"" + row.fields[status_column] +
             "\" (ok or failed)";
    rows.push_back(std::move(row));
    for (char c : rows.back().file())
      if (c == '\n') ++line;
  }
  return std::nullopt;
}

}  // namespace batch
