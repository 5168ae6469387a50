// kadmire-table: reading reports, statistics, CSV and SVG output, and the command as a user runs it.
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report/csv_out.h"
#include "report/report.h"
#include "report/statistics.h"
#include "report/svg_plot.h"
#include "tests/run_program.h"

namespace {

// ---------------------------------------------------------------------------------------
// Reports made in the test with the program's own printf formats

struct fake_row {
  // Time of the row; fake_rows counts it up by one from row to row.
  int ms = 0;
  // The array index is the report's value column less one, because the reader's value columns
  // start at 1.
  double v[6] = {};  // inst sones, inst phons, short sones, short phons, long sones, long phons
};

// Formats through a fixed buffer, so a result longer than 511 characters is cut. The arguments go
// straight to snprintf: they must match the format exactly, and a std::string has to be passed as
// c_str().
std::string printf_text(const char* format, auto... args)
{
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// A smooth loudness curve with a few exact ties, rounded by the report's own formats.
std::vector<fake_row> fake_rows(int first_ms, int count)
{
  // The row number k drives the curves and first_ms only shifts the times, so two calls with
  // different starts give the same values.
  std::vector<fake_row> rows;
  for (int k = 0; k < count; ++k) {
    fake_row r;
    r.ms = first_ms + k;
    const double t = k / 1000.0;
    // The sine swings between 4 and 16 sones, and the last term adds 0.0 to 1.0 in steps of 0.1
    // that jump from row to row, so neighbouring instantaneous values are not smooth.
    r.v[0] = 10.0 + 6.0 * std::sin(2 * M_PI * 3.1 * t) + ((k * 37) % 11) * 0.1;
    // Phons follow from sones as 40 + 10 log2(sones), which needs a value above zero; the three
    // sone curves stay at 4 or more. Row 0 has 10, 9 and 8 sones and so prints 73.2, 71.70 and
    // 70.0 phons.
    r.v[1] = 40.0 + 10.0 * std::log2(r.v[0]);
    r.v[2] = 9.0 + 4.0 * std::sin(2 * M_PI * 2.3 * t);
    r.v[3] = 40.0 + 10.0 * std::log2(r.v[2]);
    r.v[4] = 8.0 + std::sin(2 * M_PI * 0.4 * t);
    r.v[5] = 40.0 + 10.0 * std::log2(r.v[4]);
    rows.push_back(r);
  }
  return rows;
}

// The rounding of the values happens here. The short-term phons get two decimals and the other
// phons one, and this difference must stay, since the reader and the digit-for-digit CSV checks
// depend on it.
std::string row_line(const fake_row& r)
{
  return printf_text("%5d: %7.2f  %6.1f |  %7.2f  %6.2f | %7.2f  %6.1f\n", r.ms, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4],
                     r.v[5]);
}

// The empty line after the title puts the first heading line two lines below it; the case with
// damaged headings counts on this distance.
const char* const table_top =
    "\n\nBOTH CHANNELS (STEREO)\n\n"
    "  Time   instantaneous |      average 1   |     average 2\n"
    "   ms    sones   phons |    sones   phons |   sones   phons\n";
// These four lines stand between the last row and the line of maxima, so a text cut anywhere among
// the rows lacks them.
const char* const table_bottom =
    "                       |                  |                \n"
    "         instantaneous |      average 1   |     average 2\n"
    "                       |                  |                \n"
    "                       |    sones   phons |   sones   phons\n";

// The lines before the table, as a run with calibration 100/90, the left channel filtered
// (clipping 3 times) and the right channel unfiltered prints them; `verbose_noise` adds
// lines of the kind a -v run mixes in.
std::string preamble(bool verbose_noise)
{
  // The order of the parts matters: each level line belongs to the channel heading printed above
  // it, because the level lines themselves do not name a channel.
  std::string s;
  if (verbose_noise) s += "(df.32k,none)\n\nATTACK1  0.0450 RELEASE1   0.0330 ATTACK2  0.0100 RELEASE2  0.0013\n\n";
  s += "\nINPUT SIGNAL FILE: in dir/tone CdB(100,90).wav\n";
  if (verbose_noise) s += "in fir_filenames:  firnames is (df.32k,none)\ntotal_ms = 300.0\n";
  s += "\n\n";
  s += "The following levels are relative to a full scale sinusoid and do not\n"
       "take any account of the channel calibration levels\n";
  s += "\nStereo left  channel:\n";
  // The values carry more digits than the format prints: -6.02, -9.03 and -6.58 become -6.0, -9.0
  // and -6.6, the texts the tests look for.
  s += printf_text("SIG InstPeakLevelMeasure   %6.1f dB\n", -6.02);
  s += printf_text("SIG RMSLevelMeasure        %6.1f dB\n", -9.03);
  s += printf_text("SIG P56LevelMeasure        %6.1f dB\n", -6.58);
  s += "\nStereo right channel:\n";
  // The width of 6 is only a minimum, so this prints all eight characters of -99999.0. The reader
  // therefore cannot rely on fixed columns here.
  s += printf_text("SIG InstPeakLevelMeasure   %6.1f dB\n", -99999.0);
  s += printf_text("SIG RMSLevelMeasure        %6.1f dB\n", -99999.0);
  s += printf_text("SIG P56LevelMeasure        %6.1f dB\n", -99999.0);
  s += "\nSignal calibration levels used are:\n";
  s += printf_text("Left  channel: %4d dB\n", 100);
  s += printf_text("Right channel: %4d dB\n", 90);
  // Only the left channel gets a filter line; the right filter is expected to be read as an empty
  // name.
  s += printf_text("FIR filtering left  channel using %s coeffts\n", "df.32k");
  // Among these lines is a bare 200, the same text that opens the fixed listing. The reader must
  // not take a verbose report for a listing because of it.
  if (verbose_noise) s += "\nfir_sub1: Input  file: mono_left.wav\n   16384\n     200\n200\nsig_start 0 = 44\n";
  // The level agrees with the maximum: 20 log10(40000 / 32768) is 1.73 dB.
  s += printf_text("\nfir_sub (fir_sub1) :  %7ld overflows,  maximum %7.1f = %6.2f dB\n", 3L, 40000.0, 1.73);
  if (verbose_noise) s += "Max spectral component is   70.00 dB at 1000.0 Hz\n\t\t\t\t\t\tTotal dB = 70.0 dB\n";
  return s;
}

// The table with its maxima, computed as the program does: from -100, over the rows.
std::string table(const std::vector<fake_row>& rows)
{
  std::string s = table_top;
  // In order: short-term sones and phons, then long-term sones and phons. A table without rows
  // prints the starting value of -100 in all four places, and the reader has to accept that.
  double m[4] = {-100.0, -100.0, -100.0, -100.0};
  for (const auto& r : rows) {
    s += row_line(r);
    m[0] = std::max(m[0], r.v[2]);
    m[1] = std::max(m[1], r.v[3]);
    m[2] = std::max(m[2], r.v[4]);
    m[3] = std::max(m[3], r.v[5]);
  }
  s += table_bottom;
  // The short-term phons have one decimal here but two in the rows, so a largest row value of
  // 71.70 appears as 71.7. A check of the maximum against the rows has to allow for this.
  s += printf_text("maximum:               |  %7.2f %7.1f | %7.2f %7.1f \n", m[0], m[1], m[2], m[3]);
  return s + "\n";
}

// The default of no verbose lines gives the plain form; the table part is the same either way.
std::string full_report(const std::vector<fake_row>& rows, bool verbose_noise = false)
{
  return preamble(verbose_noise) + table(rows);
}

// The heading is 200 whatever count is, so listing(150) makes a listing that announces more rows
// than it holds. The rows start at 400 ms, and the level is a sine of the time itself, between 30
// and 70 phons.
std::string listing(int count)
{
  std::string s = "200\n";
  for (int i = 400; i < 400 + count; ++i) s += printf_text("%5d, %6.2f\n", i, 50.0 + 20.0 * std::sin(i / 17.0));
  return s;
}

// getline removes the line feed but keeps a carriage return. A final line feed adds no empty last
// entry, and a last line without one still counts.
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 1-based number of the first line that begins with `start`.
int line_number_of(const std::string& text, const std::string& start)
{
  const auto lines = lines_of(text);
  // rfind with position 0 matches only at the start of a line, so text further along a line is not
  // found. The leading spaces in a search such as "    5:" are therefore part of the match.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(start, 0) == 0) return static_cast<int>(i) + 1;
  // A result of -1 must not go on to with_line_replaced, which uses the number as an index.
  return -1;
}

// The numbers of every table row of a report, read with sscanf: a reading independent of
// the code under test.
struct scanned_rows {
  // The three vectors run in step: entry k of each belongs to the same table row.
  std::vector<int> ms;
  std::vector<std::vector<double>> v;  // v[row][column 0..5]
  // The six values as printed, for the tests that compare digits and not only numbers.
  std::vector<std::vector<std::string>> text;
};
// Keeps a line only if all seven numbers and the separators between them match. Headings, the line
// of maxima and the rows of the fixed listing drop out this way, and so would a damaged table row,
// which is why callers check the row count first.
scanned_rows scan_rows(const std::string& report)
{
  scanned_rows s;
  for (const auto& line : lines_of(report)) {
    int ms = 0;
    double a[6];
    if (std::sscanf(line.c_str(), "%d: %lf %lf | %lf %lf | %lf %lf", &ms, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 7)
      continue;
    s.ms.push_back(ms);
    s.v.emplace_back(a, a + 6);
    std::vector<std::string> words;
    std::istringstream w(line);
    // A row splits into the time with its colon, six numbers and two bars. Without the bars and
    // the first word, the six numbers are left.
    for (std::string word; w >> word;)
      if (word != "|") words.push_back(word);
    s.text.emplace_back(words.begin() + 1, words.end());
  }
  return s;
}

// Gives the reader a stream over the text. An empty result means success; the report is filled in
// place.
std::optional<report_error> read_text(const std::string& text, kadmire_report& report)
{
  std::istringstream in(text);
  return read_report(in, report);
}

// For texts that must be accepted. The error is dereferenced only if the expectation fails, as the
// streamed message is not evaluated otherwise. A failure does not stop the caller, which then gets
// whatever was read so far.
kadmire_report read_ok(const std::string& text)
{
  kadmire_report report;
  const auto error = read_text(text, report);
  EXPECT_FALSE(error) << "line " << error->line << ": " << error->message;
  return report;
}

// ---------------------------------------------------------------------------------------
// Small independent checkers for the outputs

// Splits CSV text into its comment lines and its records (fields split at commas).
struct csv_text {
  // Whole lines, with the leading # still in place.
  std::vector<std::string> comments;
  std::vector<std::vector<std::string>> records;
};
// Knows no quoting, so a quoted field with a comma in it would be split in two. Lines that start
// with # count as comments wherever they stand, and an empty line becomes a record of one empty
// field.
csv_text parse_csv(const std::string& text)
{
  csv_text c;
  for (const auto& line : lines_of(text)) {
    if (!line.empty() && line[0] == '#') {
      c.comments.push_back(line);
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      // The last field runs to the end of the line. After a trailing comma this is an empty field,
      // so "400,,,,50.00,," gives seven.
      fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    c.records.push_back(fields);
  }
  return c;
}

// A minimal well-formedness check of XML: balanced tags, quoted attributes, '&' only in
// entities, no raw '<' in text or attributes, one root. Collects the elements' attributes.
struct xml_element {
  std::string name;
  // Values are stored as written, with their entities not decoded.
  std::map<std::string, std::string> attrs;
  std::string text;  // character data directly inside the element
};
struct xml_check {
  bool ok = true;
  std::string why;
  // In the order of their start tags, so a parent comes before its children and polylines keep the
  // order in which they were drawn.
  std::vector<xml_element> elements;
};
// Accepts only the five named entities. A numeric one such as &#39; is reported as a bare &.
bool valid_entity_at(const std::string& s, std::size_t i)
{
  for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    if (s.compare(i, std::strlen(e), e) == 0) return true;
  return false;
}
// Walks the text once with index i; each pass of the loop takes one character of text, one
// comment, one end tag or one start tag with its attributes. The first violation ends the check
// with its reason in why. It knows no DOCTYPE and no CDATA, which fail as a tag without a name.
xml_check check_xml(const std::string& s)
{
  xml_check r;
  // Returns a copy of r by value, so each failure can be reported and returned in one statement.
  const auto bad = [&](const std::string& why) {
    r.ok = false;
    r.why = why;
    return r;
  };
  // Holds the nesting, innermost element last. Indexes are used because elements grows while
  // parents are still open, and growing would invalidate pointers into it.
  std::vector<std::size_t> open;  // indexes into elements
  std::size_t i = 0;
  int roots = 0;
  if (s.rfind("<?xml", 0) == 0) {
    i = s.find("?>");
    if (i == std::string::npos) return bad("unterminated declaration");
    i += 2;
  }
  while (i < s.size()) {
    if (s[i] != '<') {
      if (s[i] == '&' && !valid_entity_at(s, i)) return bad("bare & in text");
      if (s[i] == '>') return bad("bare > in text");
      if (open.empty() && !std::isspace(static_cast<unsigned char>(s[i]))) return bad("text outside the root");
      // Text goes to the innermost open element only; a parent does not collect the text of its
      // children.
      if (!open.empty()) r.elements[open.back()].text += s[i];
      ++i;
      continue;
    }
    if (s.compare(i, 4, "<!--") == 0) {
      const std::size_t e = s.find("-->", i);
      if (e == std::string::npos) return bad("unterminated comment");
      i = e + 3;
      continue;
    }
    if (s.compare(i, 2, "</") == 0) {
      const std::size_t e = s.find('>', i);
      if (e == std::string::npos) return bad("unterminated end tag");
      const std::string name = s.substr(i + 2, e - i - 2);
      // The name must equal that of the innermost open element, which finds crossed tags such as
      // <a><b></a></b>.
      if (open.empty() || r.elements[open.back()].name != name) return bad("unbalanced </" + name + ">");
      open.pop_back();
      i = e + 1;
      continue;
    }
    ++i;
    xml_element el;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == ':')) el.name += s[i++];
    if (el.name.empty()) return bad("tag without a name");
    for (;;) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= s.size()) return bad("unterminated tag <" + el.name);
      // The only way out of the attribute loop without an error, so after it s[i] is either the >
      // or the slash of />.
      if (s[i] == '>' || s.compare(i, 2, "/>") == 0) break;
      std::string an;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == ':')) an += s[i++];
      if (an.empty() || i >= s.size() || s[i] != '=') return bad("malformed attribute in <" + el.name);
      ++i;
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return bad("unquoted attribute " + an);
      const char q = s[i++];
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      const std::size_t e = s.find(q, i);
      if (e == std::string::npos) return bad("unterminated attribute " + an);
      const std::string value = s.substr(i, e - i);
      for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '<') return bad("< in attribute " + an);
        if (value[k] == '&' && !valid_entity_at(value, k)) return bad("bare & in attribute " + an);
      }
      if (el.attrs.count(an)) return bad("repeated attribute " + an);
      el.attrs[an] = value;
      i = e + 1;
    }
    // A tag met while nothing is open is a root. The second one is refused here, and a text
    // without any is refused at the end.
    if (open.empty() && ++roots > 1) return bad("more than one root");
    r.elements.push_back(el);
    // Only a tag that is not closed in itself opens a level. One ending in /> is complete, and its
    // two closing characters are skipped.
    if (s[i] == '>') {
      open.push_back(r.elements.size() - 1);
      i += 1;
    } else {
      i += 2;
    }
  }
  if (!open.empty()) return bad("unclosed <" + r.elements[open.back()].name + ">");
  if (roots != 1) return bad("no root element");
  return r;
}

// Copies the elements in document order, which lets the tests take entry 0 as instantaneous, 1 as
// short-term and 2 as long-term.
std::vector<xml_element> polylines_of(const xml_check& x)
{
  std::vector<xml_element> p;
  for (const auto& e : x.elements)
    if (e.name == "polyline") p.push_back(e);
  return p;
}

std::vector<std::pair<double, double>> points_of(const xml_element& polyline)
{
  std::vector<std::pair<double, double>> pts;
  // The attribute holds pairs "x,y" separated by white space. A polyline without the attribute
  // throws from at(), while an empty one gives no points.
  std::istringstream in(polyline.attrs.at("points"));
  for (std::string pair; in >> pair;) {
    const auto comma = pair.find(',');
    pts.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
  }
  return pts;
}

// A minimal JSON reader: enough to check that the output parses and to look values up.
struct json {
  // Tells which of the other members is filled. true and false both become bool_v, and which of
  // the two it was is not kept.
  enum kind_t { null_v, bool_v, number_v, string_v, array_v, object_v } kind = null_v;
  double number = 0;
  std::string text;
  std::vector<json> items;
  // An object's members as two lists side by side (a pair holding the incomplete json would
  // not build with every standard library).
  std::vector<std::string> member_names;
  std::vector<json> member_values;

  // Returns the first member of that name and throws if there is none. A value that is not an
  // object has no names and throws as well, so a chain such as j["N5"]["short_term_sone"] stops at
  // the first wrong step and the test fails.
  const json& operator[](const std::string& key) const
  {
    for (std::size_t m = 0; m < member_names.size(); ++m)
      if (member_names[m] == key) return member_values[m];
    throw std::runtime_error("no member " + key);
  }
};
// A recursive descent over s, with i at the next unread character. s is a reference, so the text
// has to outlive the reader; parse_json keeps both within one call.
struct json_reader {
  const std::string& s;
  std::size_t i = 0;
  void ws() { while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i; }
  // Skips white space first, then requires c and moves past it. At the end of the text it throws
  // instead of reading on.
  void expect(char c)
  {
    ws();
    if (i >= s.size() || s[i] != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i));
    ++i;
  }
  std::string string_value()
  {
    expect('"');
    std::string out;
    while (i < s.size() && s[i] != '"') {
      if (static_cast<unsigned char>(s[i]) < 0x20) throw std::runtime_error("control character in string");
      // Only checks that an escape is one JSON allows; it is not decoded. The backslash is dropped
      // and the next character kept, so \" gives a quote but \n gives the letter n.
      if (s[i] == '\\') {
        ++i;
        if (i >= s.size() || std::string("\"\\/bfnrtu").find(s[i]) == std::string::npos)
          throw std::runtime_error("bad escape");
      }
      out += s[i++];
    }
    expect('"');
    return out;
  }
  // Reads one value of any kind and leaves i just behind it; arrays and objects call it again for
  // their parts. What may follow a value is left to the caller to check.
  json value()
  {
    ws();
    json v;
    if (i >= s.size()) throw std::runtime_error("unexpected end");
    if (s[i] == '{') {
      v.kind = json::object_v;
      ++i;
      ws();
      // If the text ends here, s[i] is the terminating zero, which a const string allows to be
      // read; the expect calls further on then report the end.
      if (s[i] == '}') { ++i; return v; }
      for (;;) {
        std::string key = string_value();
        expect(':');
        v.member_names.push_back(key);
        v.member_values.push_back(value());
        ws();
        // After a comma another member has to follow: in {"a":1,} the next call finds } where a
        // quote is needed and throws.
        if (s[i] == ',') { ++i; continue; }
        expect('}');
        return v;
      }
    }
    if (s[i] == '[') {
      v.kind = json::array_v;
      ++i;
      ws();
      if (s[i] == ']') { ++i; return v; }
      for (;;) {
        v.items.push_back(value());
        ws();
        // A comma before the closing bracket fails here too, since value() then starts at ] and
        // finds no digit.
        if (s[i] == ',') { ++i; continue; }
        expect(']');
        return v;
      }
    }
    if (s[i] == '"') {
      v.kind = json::string_v;
      v.text = string_value();
      return v;
    }
    for (const char* word : {"null", "true", "false"}) {
      if (s.compare(i, std::strlen(word), word) == 0) {
        i += std::strlen(word);
        v.kind = word[0] == 'n' ? json::null_v : json::bool_v;
        return v;
      }
    }
    // Number, as JSON writes it: -?digits(.digits)?
    const std::size_t start = i;
    // Exponents are not read. In 1e5 the number ends after the 1, and the e is then refused by
    // whoever expects a comma, a bracket or the end.
    if (s[i] == '-') ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) throw std::runtime_error("bad value at " + std::to_string(start));
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) throw std::runtime_error("bad fraction");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    v.kind = json::number_v;
    v.number = std::stod(s.substr(start, i - start));
    return v;
  }
};
json parse_json(const std::string& s)
{
  json_reader r{s};
  json v = r.value();
  r.ws();
  // Refuses anything after the first value, so a notice printed to standard output after the JSON
  // would be found.
  if (r.i != s.size()) throw std::runtime_error("text after the JSON value");
  return v;
}

// Nearest-rank exceedance percentile straight from its definition: the smallest value v
// of the rows such that at most percent % of the rows are greater than v.
double brute_exceeded(const std::vector<double>& values, int percent)
{
  // An empty list leaves this infinity. Otherwise the largest value always qualifies, having none
  // above it, so the result is one of the values.
  double best = INFINITY;
  for (double v : values) {
    const auto above = std::count_if(values.begin(), values.end(), [&](double x) { return x > v; });
    // Compares whole numbers, count times 100 against percent times size, so no rounding can shift
    // the limit. For 1 to 20 at 5 %, 19 has one value above it and 100 <= 100 holds, while 18 has
    // two and 200 <= 100 does not.
    if (above * 100 <= static_cast<long>(percent) * static_cast<long>(values.size())) best = std::min(best, v);
  }
  return best;
}

// ---------------------------------------------------------------------------------------
// Running the companion command

run_result run_table(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdin_text = "")
{
  // Runs the built command in cwd, so the relative file names in the tests refer to that test's
  // scratch directory.
  return run_command(KADMIRE_TABLE_EXE, args, cwd, stdin_text);
}

// ---------------------------------------------------------------------------------------
// Reading reports

TEST(companion_reader, reads_every_row_and_the_settings_before_the_table)
{
  // The verbose pass adds lines such as the fir_filenames line, which also name filters. The
  // settings must be the same with them and without.
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "with verbose lines" : "plain");
    const std::string text = full_report(fake_rows(17, 250), noise);
    const kadmire_report r = read_ok(text);
    const scanned_rows expected = scan_rows(text);
    // A count of zero would leave the loop below with nothing to compare.
    ASSERT_EQ(expected.ms.size(), 250u);
    EXPECT_EQ(r.form, report_form::table);
    ASSERT_EQ(r.row_count(), 250u);
    EXPECT_EQ(r.first_ms, 17);
    EXPECT_EQ(r.last_ms(), 266);
    for (std::size_t k = 0; k < expected.ms.size(); ++k)
      for (int col = 1; col < column_count; ++col)
        ASSERT_EQ(r.series(col)[k], expected.v[k][static_cast<std::size_t>(col - 1)]) << "row " << k << " column " << col;
    ASSERT_TRUE(r.input_file);
    EXPECT_EQ(*r.input_file, "in dir/tone CdB(100,90).wav");
    EXPECT_EQ(r.calibration_db[0], 100);
    EXPECT_EQ(r.calibration_db[1], 90);
    EXPECT_EQ(r.peak_db[0], "-6.0");
    EXPECT_EQ(r.rms_db[0], "-9.0");
    EXPECT_EQ(r.active_db[0], "-6.6");
    // The right channel's level is printed wider than its field, and the whole text has to be
    // kept.
    EXPECT_EQ(r.peak_db[1], "-99999.0");
    EXPECT_EQ(r.filter_name[0], "df.32k");
    EXPECT_EQ(r.filter_name[1], "");
    ASSERT_EQ(r.clipping_lines[0].size(), 1u);
    // Begins at the count, after the padding that %7ld puts before it.
    EXPECT_NE(r.clipping_lines[0][0].find("3 overflows,  maximum 40000.0 =   1.73 dB"), std::string::npos);
    EXPECT_TRUE(r.clipping_lines[1].empty());
  }
}

TEST(companion_reader, reads_a_report_without_rows_and_a_table_cut_from_its_report)
{
  const kadmire_report empty = read_ok(full_report({}));
  // The table's maxima are all -100 here, as no row raised them; the reader must not refuse them.
  EXPECT_EQ(empty.row_count(), 0u);
  // The settings come from the lines before the table, so they are known even without rows.
  EXPECT_EQ(empty.calibration_db[1], 90);

  // The table alone, with Windows line ends: the settings are then unknown.
  std::string crlf;
  // table() starts with two empty lines, which arrive here as lone carriage returns and have to
  // pass as blank.
  for (const auto& line : lines_of(table(fake_rows(0, 5)))) crlf += line + "\r\n";
  const kadmire_report alone = read_ok(crlf);
  EXPECT_EQ(alone.row_count(), 5u);
  EXPECT_FALSE(alone.input_file);
  EXPECT_FALSE(alone.calibration_db[0]);
}

TEST(companion_reader, reads_the_fixed_listing_as_short_term_levels_only)
{
  const std::string text = "(df.32k,df.32k)\nFIR filtering left  channel using df.32k coeffts\n"
                           "FIR filtering right channel using df.32k coeffts\n" + listing(200);
  const kadmire_report r = read_ok(text);
  EXPECT_EQ(r.form, report_form::fixed_listing);
  // The row count must equal the 200 that the listing announces in its first line.
  ASSERT_EQ(r.row_count(), 200u);
  EXPECT_EQ(r.first_ms, 400);
  EXPECT_EQ(r.last_ms(), 599);
  // has_column separates a column the report form does not have from one that is there but has no
  // rows.
  EXPECT_TRUE(r.has_column(short_phon_col));
  EXPECT_FALSE(r.has_column(short_sone_col));
  EXPECT_FALSE(r.has_column(long_phon_col));
  EXPECT_NEAR(r.series(short_phon_col)[0], 50.0 + 20.0 * std::sin(400 / 17.0), 0.005);
  EXPECT_EQ(r.filter_name[1], "df.32k");
}

struct refusal_case {
  const char* name;
  std::string text;
  int line;             // expected line of the fault; 0: not tied to a line
  const char* message;  // expected part of the message
};

std::string with_line_replaced(const std::string& text, int line_no, const std::string& replacement)
{
  // The entry for line_no is at index line_no - 1. A final line feed is added even if the text had
  // none.
  auto lines = lines_of(text);
  lines[static_cast<std::size_t>(line_no - 1)] = replacement;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(companion_reader, refuses_what_is_not_a_whole_report_and_names_the_line)
{
  const std::string good = full_report(fake_rows(0, 40));
  const int row5 = line_number_of(good, "    5:");
  const int max_line = line_number_of(good, "maximum:");
  const int title_line = line_number_of(good, "BOTH CHANNELS");
  const int rms_line = line_number_of(good, "SIG RMSLevelMeasure");
  // "   20:" includes the padding of %5d and so matches the start of a row. The text kept ends
  // with the line feed of row 19.
  const std::string cut_mid_table = good.substr(0, good.find("   20:"));
  std::string row6 = row_line(fake_rows(0, 7)[6]);
  // with_line_replaced adds a line feed to each line, so the one from row_line would leave an
  // empty line in the table.
  row6.pop_back();  // its line feed
  const std::string lost_row = with_line_replaced(good, row5, row6);
  const std::vector<refusal_case> cases = {
      {"empty input", "", 0, "the input is empty"},
      {"blank lines only", "\n\n  \n", 0, "the input is empty"},
      {"a CSV file", "time,sone\n1,2\n", 1, "not a KADMIRE report: cannot read \"time,sone\""},
      {"a WAV file", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + "\n", 1, "not a KADMIRE report: cannot read \"RIFF$???WAVEfmt"},
      {"text after blank lines", "\n\nhello\n", 3, "cannot read \"hello\""},
      {"run stopped before the table", good.substr(0, good.find("\n\nBOTH")), 0, "before its loudness table"},
      {"output cut inside the table", cut_mid_table, 0, "inside its loudness table"},
      {"damaged number", with_line_replaced(good, row5, "    5:   10.00  abc |    9.00   71.70 |    8.00   70.0"), row5,
       "cannot read this line as a row of the loudness table: \"    5:   10.00  abc"},
      {"wrong precision", with_line_replaced(good, row5, "    5:   10.0   73.2 |    9.00   71.70 |    8.00   70.0"), row5,
       "cannot read this line as a row"},
      {"a row missing", lost_row, row5, "the row for 6 ms follows the row for 4 ms"},
      {"time beyond the range of the program's times",
       with_line_replaced(good, row5, "2147483648:   10.00   73.2 |    9.00   71.70 |    8.00   70.0"), row5,
       "cannot read this line as a row"},
      {"edited maximum", with_line_replaced(good, max_line, "maximum:               |    99.00    99.0 |    9.00    71.7 "),
       max_line, "the maximum of the short-term sones (99.00) is not the largest value of its rows"},
      {"text after the report", good + "extra\n", static_cast<int>(lines_of(good).size()) + 1, "text after the end of the report"},
      {"damaged level line", with_line_replaced(good, rms_line, "SIG RMSLevelMeasure        loud dB"), rms_line,
       "cannot read the level"},
      {"damaged headings", with_line_replaced(good, title_line + 2, "   Time  sones"), title_line + 2,
       "expected the column headings"},
      {"two reports, the first without its table", "\nINPUT SIGNAL FILE: a.wav\n" + good, line_number_of(good, "INPUT") + 2,
       "a second report begins here"},
      {"listing cut short", listing(150), 0, "150 of its 200 rows"},
      {"listing from another start", "200\n  401,  50.00\n", 2, "must start at 400 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kadmire_report r;
    // The return value alone tells of the refusal; the contents of r are not looked at.
    const auto error = read_text(c.text, r);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->line, c.line) << error->message;
    EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
  }
}

// ---------------------------------------------------------------------------------------
// Statistics

TEST(companion_statistics, percentiles_follow_their_definition)
{
  // Closed form: over the values 1..100 exactly 5 exceed 95 and 10 exceed 90; over 1..20
  // one exceeds 19 (5 %) and two exceed 18 (10 %); over 19 values 5 % is less than a row.
  std::vector<double> hundred;
  // Counting k down and multiplying by 37 mixes the order, so a function that took the list as
  // sorted would give other values.
  for (int k = 100; k >= 1; --k) hundred.push_back((k * 37) % 101);  // 1..100 shuffled
  EXPECT_EQ(exceeded_percentile(hundred, 5), 95.0);
  EXPECT_EQ(exceeded_percentile(hundred, 10), 90.0);
  std::vector<double> twenty;
  for (int k = 1; k <= 20; ++k) twenty.push_back(k);
  EXPECT_EQ(exceeded_percentile(twenty, 5), 19.0);
  EXPECT_EQ(exceeded_percentile(twenty, 10), 18.0);
  twenty.pop_back();
  // The result is the same as with 20 values, but for another reason: there one value lay above
  // 19, here none does.
  EXPECT_EQ(exceeded_percentile(twenty, 5), 19.0);
  EXPECT_EQ(exceeded_percentile(std::vector<double>{7.5}, 5), 7.5);

  // A sweep of sizes with many ties, against the definition itself.
  unsigned seed = 12345;
  for (std::size_t n = 1; n <= 70; ++n) {
    std::vector<double> v;
    for (std::size_t k = 0; k < n; ++k) {
      // The low bits of such a generator repeat quickly, so the next line uses the bits from 16
      // upwards.
      seed = seed * 1103515245u + 12345u;
      v.push_back(static_cast<double>((seed >> 16) % 9) * 0.5);
    }
    for (int p : {0, 5, 10, 50, 95, 100})
      ASSERT_EQ(exceeded_percentile(v, p), brute_exceeded(v, p)) << "n " << n << " p " << p;
  }
}

TEST(companion_statistics, maxima_and_percentiles_over_the_rows_present)
{
  std::vector<fake_row> rows = fake_rows(200, 300);
  // The curve itself stays at or below 13 sones, so 30.0 is certain to be the maximum and the tie
  // decides its time.
  rows[150].v[2] = rows[40].v[2] = 30.0;  // a tie: the first row counts
  const std::string text = full_report(rows);
  const kadmire_report r = read_ok(text);
  const loudness_statistics s = compute_statistics(r);
  const scanned_rows scanned = scan_rows(text);
  EXPECT_EQ(s.rows, 300u);
  EXPECT_EQ(s.first_ms, 200);
  EXPECT_EQ(s.last_ms, 499);
  const int cols[4] = {short_sone_col, short_phon_col, long_sone_col, long_phon_col};
  // Finds the expected maximum and its time from the printed rows, in time order, for each of the
  // four columns that get one.
  for (int col : cols) {
    double best = -1e300;
    int at = -1;
    for (std::size_t k = 0; k < scanned.ms.size(); ++k) {
      if (scanned.v[k][static_cast<std::size_t>(col - 1)] > best) {
        best = scanned.v[k][static_cast<std::size_t>(col - 1)];
        at = scanned.ms[k];
      }
    }
    ASSERT_TRUE(s.maximum[static_cast<std::size_t>(col)]);
    EXPECT_EQ(s.maximum[static_cast<std::size_t>(col)]->value, best) << col;
    EXPECT_EQ(s.maximum[static_cast<std::size_t>(col)]->time_ms, at) << col;
  }
  // Row 40 of a report that starts at 200 ms lies at 240 ms; the equal row at 350 ms must not win.
  EXPECT_EQ(s.maximum[short_sone_col]->time_ms, 240);
  for (int col : {short_sone_col, short_phon_col}) {
    std::vector<double> column;
    for (const auto& v : scanned.v) column.push_back(v[static_cast<std::size_t>(col - 1)]);
    EXPECT_EQ(*s.n5[static_cast<std::size_t>(col)], brute_exceeded(column, 5));
    EXPECT_EQ(*s.n10[static_cast<std::size_t>(col)], brute_exceeded(column, 10));
  }
  // Left unset although fake_rows fills this column: only short-term and long-term values get a
  // maximum.
  EXPECT_FALSE(s.maximum[inst_sone_col]);

  const loudness_statistics none = compute_statistics(read_ok(full_report({})));
  EXPECT_EQ(none.rows, 0u);
  EXPECT_FALSE(none.maximum[short_sone_col]);
  EXPECT_FALSE(none.n5[short_sone_col]);
}

// ---------------------------------------------------------------------------------------
// CSV

TEST(companion_csv, parses_back_to_the_numbers_of_the_report)
{
  const std::string text = full_report(fake_rows(3, 120));
  std::ostringstream out;
  write_csv(out, read_ok(text), "tone.wav");
  const csv_text csv = parse_csv(out.str());
  const scanned_rows expected = scan_rows(text);

  ASSERT_EQ(csv.records.size(), 121u);
  EXPECT_EQ(csv.records[0], (std::vector<std::string>{"time_ms", "instantaneous_sone", "instantaneous_phon",
                                                      "short_term_sone", "short_term_phon", "long_term_sone",
                                                      "long_term_phon"}));
  for (std::size_t k = 0; k < expected.ms.size(); ++k) {
    const auto& rec = csv.records[k + 1];
    ASSERT_EQ(rec.size(), 7u);
    EXPECT_EQ(std::stoi(rec[0]), expected.ms[k]);
    for (std::size_t c = 0; c < 6; ++c) {
      // Text is compared as well as value, since 9.00 written as 9 would still be the same number.
      EXPECT_EQ(rec[c + 1], expected.text[k][c]) << "row " << k;  // the report's digits, no more, no fewer
      EXPECT_EQ(std::stod(rec[c + 1]), expected.v[k][c]);
    }
  }
  const std::string all_comments = [&] {
    std::string s;
    for (const auto& c : csv.comments) s += c + "\n";
    return s;
  }();
  for (const char* expected_line : {"# input_file: in dir/tone CdB(100,90).wav\n", "# calibration_left_db: 100\n",
                                    "# calibration_right_db: 90\n", "# left_peak_db: -6.0\n", "# left_rms_db: -9.0\n",
                                    "# left_active_db: -6.6\n", "# right_active_db: -99999.0\n",
                                    "# filter_left: df.32k\n", "# filter_right: none", "# rows: 120, 3 ms to 122 ms\n",
                                    "# version: kadmire-table "})
    EXPECT_NE(all_comments.find(expected_line), std::string::npos) << expected_line << "\n" << all_comments;
  // Keeps the padding before the count, so the clipping line has to be copied as the program
  // printed it.
  EXPECT_NE(all_comments.find("# fir_clipping_left: fir_sub (fir_sub1) :        3 overflows"), std::string::npos);
}

TEST(companion_csv, listing_leaves_the_columns_it_lacks_empty_and_names_stay_one_line)
{
  kadmire_report r = read_ok(listing(200));
  r.input_file = std::string("bad\nname.wav");  // a name can hold a line feed: the comment must not break
  std::ostringstream out;
  write_csv(out, r, "x");
  const csv_text csv = parse_csv(out.str());
  ASSERT_EQ(csv.records.size(), 201u);
  // The expected level goes through the listing's own rounding to two decimals before it is
  // compared.
  EXPECT_EQ(csv.records[1], (std::vector<std::string>{"400", "", "", "", printf_text("%.2f", 50.0 + 20.0 * std::sin(400 / 17.0)), "", ""}));
  bool found = false;
  for (const auto& c : csv.comments) found = found || c == "# input_file: bad?name.wav";
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------------------
// SVG

TEST(companion_svg, well_formed_with_one_polyline_per_series_holding_every_row)
{
  const std::string text = full_report(fake_rows(0, 100));
  for (bool phons : {false, true}) {
    SCOPED_TRACE(phons ? "phons" : "sones");
    std::ostringstream out;
    // The escape \xff ends at the dot because that is no hexadecimal digit; a letter from a to f
    // after it would be read as part of the byte.
    write_svg_plot(out, read_ok(text), phons, "a&b <c> \"d\" 'e' \xff.wav");
    const xml_check x = check_xml(out.str());
    ASSERT_TRUE(x.ok) << x.why;
    const auto lines = polylines_of(x);
    ASSERT_EQ(lines.size(), 3u);
    const scanned_rows rows = scan_rows(text);
    for (std::size_t s = 0; s < 3; ++s) {
      const auto pts = points_of(lines[s]);
      EXPECT_EQ(pts.size(), 100u);
      // The number of points is also written as an attribute, and it has to agree with the points
      // drawn.
      EXPECT_EQ(lines[s].attrs.at("data-points"), "100");
      // Time runs left to right, and a larger value is drawn higher (smaller y).
      const std::size_t col = (phons ? 1 : 0) + 2 * s;
      for (std::size_t k = 1; k < pts.size(); ++k) {
        EXPECT_GT(pts[k].first, pts[k - 1].first);
        if (rows.v[k][col] > rows.v[k - 1][col]) {
          EXPECT_LE(pts[k].second, pts[k - 1].second);
        }
      }
    }
    bool title = false;
    bool axis = false;
    for (const auto& e : x.elements) {
      // Both flags gather over all elements, so the order of title and axis label in the file does
      // not matter.
      title = title || (e.name == "title" && e.text.find("a&amp;b &lt;c&gt; &quot;d&quot; &apos;e&apos; ?.wav") == 0);
      axis = axis || (e.name == "text" && e.text == (phons ? "loudness level (phon)" : "loudness (sone)"));
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(axis);
  }
}

TEST(companion_svg, ten_minutes_are_thinned_for_drawing_without_losing_peaks)
{
  kadmire_report r;
  const std::size_t n = 600000;
  // A steady 5.0 in each column, so the two changed rows are the only features the plot can show.
  for (auto& v : r.values) v.assign(n, 5.0);
  r.values[short_sone_col - 1][123457] = 40.0;  // one millisecond spike
  r.values[short_sone_col - 1][400001] = 0.5;   // and one dip
  std::ostringstream out;
  write_svg_plot(out, r, false, "ten minutes");
  EXPECT_LT(out.str().size(), 300000u);
  const xml_check x = check_xml(out.str());
  ASSERT_TRUE(x.ok) << x.why;
  const auto lines = polylines_of(x);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    const auto pts = points_of(l);
    EXPECT_LE(pts.size(), max_drawn_points);
    // The attribute gives the points drawn after thinning, not the rows of the report.
    EXPECT_EQ(std::to_string(pts.size()), l.attrs.at("data-points"));
  }
  const auto pts = points_of(lines[1]);
  const auto [lo, hi] = std::minmax_element(pts.begin(), pts.end(), [](auto a, auto b) { return a.second < b.second; });
  // The first point lies on the steady line and serves as the reference height. Smaller y is
  // higher, so the spike must be at least 100 units less.
  EXPECT_LT(lo->second, pts[0].second - 100.0);  // the spike is drawn, far above the steady line
  EXPECT_GT(hi->second, pts[0].second);          // and the dip below it

  // The thinning itself: indexes ascending, both ends kept, every isolated extreme kept.
  for (std::size_t size : {1u, 10u, 2000u, 2001u, 7919u, 600000u}) {
    std::vector<double> v(size, 1.0);
    const std::size_t spike = size * 2 / 3;
    v[spike] = 9.0;
    const auto keep = decimate_min_max(v, max_drawn_points);
    // Stops the test for an empty result's sake only in its upper bound; front and back below need
    // at least one index, which each size of 1 or more has to give.
    ASSERT_LE(keep.size(), std::min(size, max_drawn_points));
    EXPECT_EQ(keep.front(), 0u);
    EXPECT_EQ(keep.back(), size - 1);
    EXPECT_TRUE(std::is_sorted(keep.begin(), keep.end()));
    EXPECT_EQ(std::adjacent_find(keep.begin(), keep.end()), keep.end());
    EXPECT_NE(std::find(keep.begin(), keep.end(), spike), keep.end()) << size;
    if (size <= max_drawn_points) {
      // A series that is short enough must be left whole, not merely within the limit.
      EXPECT_EQ(keep.size(), size);
    }
  }
}

TEST(companion_svg, axis_steps_are_one_two_or_five_times_a_power_of_ten)
{
  const struct {
    double low, high;
    bool widen;
    double step, out_low, out_high;
  } cases[] = {
      {0.0, 2.999, false, 0.5, 0.0, 2.999}, {0.0, 0.099, false, 0.01, 0.0, 0.099}, {0.0, 599.999, false, 100.0, 0.0, 599.999},
      {0.0, 13.0, true, 2.0, 0.0, 14.0},    {63.2, 79.1, true, 2.0, 62.0, 80.0},   {-25.0, -25.0, true, 0.2, -25.6, -24.4},
  };
  for (const auto& c : cases) {
    // The third argument, 6 or 8, guides how fine the step is: 0 to 2.999 with 8 gives a step of
    // 0.5, and 0 to 13 with 6 gives 2, which the widening then rounds out to 14.
    const axis_scale a = nice_axis(c.low, c.high, c.widen ? 6 : 8, c.widen);
    EXPECT_DOUBLE_EQ(a.step, c.step) << c.low << " " << c.high;
    // The ends are multiples of steps such as 0.2, which binary fractions cannot hold exactly, so
    // a small tolerance is allowed.
    EXPECT_NEAR(a.low, c.out_low, 1e-9);
    EXPECT_NEAR(a.high, c.out_high, 1e-9);
  }
}

// ---------------------------------------------------------------------------------------
// The command as a user runs it

TEST(companion_command, help_and_usage_errors)
{
  const std::string dir = scratch_dir("table_usage");
  const run_result help = run_table({"-h"}, dir);
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 gives 0 only if the output begins with the text.
  EXPECT_EQ(help.out.rfind("Usage: kadmire-table [--csv FILE] [--svg FILE] [--html FILE] [--phons] [--json] [REPORT | -]\n", 0),
            0u);
  EXPECT_NE(help.out.find("Exit status: 0 success, 1 unreadable input or not a KADMIRE report, 2 usage error."),
            std::string::npos);

  // Has to exist before the cases run, because some of them name it both as the report and as an
  // output.
  write_file(dir + "/r.txt", full_report(fake_rows(0, 3)));
  // Each of these must be refused from the arguments alone, before any output is written. The case
  // ./r.txt shows that comparing the names as text is not enough to recognise the report itself.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "kadmire-table: unknown option '--bogus'\n"},
      {{"a.txt", "b.txt"}, "kadmire-table: one report at a time: 'a.txt' and 'b.txt' given\n"},
      {{"--csv"}, "kadmire-table: option --csv needs a file name\n"},
      {{"--svg", "-", "r.txt"}, "kadmire-table: option --svg needs a file name: standard output carries the statistics\n"},
      {{"--csv", "x", "--svg", "x", "r.txt"}, "kadmire-table: --csv and --svg name the same file 'x'\n"},
      {{"--html", "x", "--svg", "x", "r.txt"}, "kadmire-table: --svg and --html name the same file 'x'\n"},
      {{"--html", "r.txt", "r.txt"}, "kadmire-table: 'r.txt' is the report itself: choose another output file\n"},
      {{"--csv", "./r.txt", "r.txt"}, "kadmire-table: './r.txt' is the report itself: choose another output file\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run_table(c.args, dir);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Usage: kadmire-table"), std::string::npos);
    // Standard output must stay empty on a usage error, so a program reading it never takes the
    // usage text for statistics.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir + "/r.txt"), full_report(fake_rows(0, 3)));  // the report was not overwritten
}

TEST(companion_command, refuses_bad_input_on_standard_error_with_status_1)
{
  const std::string dir = scratch_dir("table_bad");
  write_file(dir + "/notes.txt", "some notes\nmore\n");
  // The option stands after the report's name, so the order of the two is also covered.
  const run_result bad = run_table({"notes.txt", "--csv", "out.csv"}, dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "kadmire-table: notes.txt, line 1: not a KADMIRE report: cannot read \"some notes\" (a report holds "
                     "a \"BOTH CHANNELS (STEREO)\" loudness table or the fixed listing)\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.csv"));  // nothing written from a refused report

  // Without arguments the report is read from standard input, and the message must say so in place
  // of a file name.
  const run_result cut = run_table({}, dir, [] {
    const std::string whole = full_report(fake_rows(0, 30));
    return whole.substr(0, whole.find("   20:"));
  }());
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.rfind("kadmire-table: standard input: the report ends after line ", 0), 0u) << cut.err;

  // A good report is needed here, so that the failure comes from creating the output and not from
  // reading.
  write_file(dir + "/r.txt", full_report(fake_rows(0, 3)));
  const run_result unwritable = run_table({"r.txt", "--csv", "no/such/dir/x.csv"}, dir);
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "kadmire-table: cannot create no/such/dir/x.csv: No such file or directory\n");

  const run_result missing = run_table({"nothing.txt"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kadmire-table: cannot open nothing.txt: No such file or directory\n");

  const run_result directory = run_table({"."}, dir);
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "kadmire-table: .: is a directory, not a report\n");
}

TEST(companion_command, writes_csv_svg_and_json_statistics_from_standard_input)
{
  const std::string dir = scratch_dir("table_outputs");
  const std::string text = full_report(fake_rows(0, 500), true);
  // Covers both ways to give a file name, as the next argument and after an equals sign, and "-"
  // for standard input.
  const run_result r = run_table({"--csv", "t.csv", "--svg=t.svg", "--json", "-"}, dir, text);
  ASSERT_EQ(r.status, 0) << r.err;
  // An ordinary run prints no notices, unlike the runs on an empty report or a listing.
  EXPECT_EQ(r.err, "");
  const json j = parse_json(r.out);
  const scanned_rows rows = scan_rows(text);
  std::vector<double> short_sone, short_phon;
  for (const auto& v : rows.v) {
    short_sone.push_back(v[2]);
    short_phon.push_back(v[3]);
  }
  EXPECT_EQ(j["input_file"].text, "in dir/tone CdB(100,90).wav");
  // The reader's left and right entries appear as named members in the JSON.
  EXPECT_EQ(j["calibration_db"]["right"].number, 90.0);
  EXPECT_EQ(j["filters"]["right"].text, "none");
  EXPECT_EQ(j["levels_db"]["left"]["active"].number, -6.6);
  EXPECT_EQ(j["window"]["rows"].number, 500.0);
  EXPECT_EQ(j["window"]["last_ms"].number, 499.0);
  EXPECT_DOUBLE_EQ(j["N5"]["short_term_sone"].number, brute_exceeded(short_sone, 5));
  EXPECT_DOUBLE_EQ(j["N10"]["short_term_sone"].number, brute_exceeded(short_sone, 10));
  EXPECT_DOUBLE_EQ(j["N5"]["short_term_phon"].number, brute_exceeded(short_phon, 5));
  // max_element returns the first of equal values, in line with the rule that the first row
  // counts.
  const auto top = std::max_element(short_sone.begin(), short_sone.end());
  EXPECT_DOUBLE_EQ(j["maximum"]["short_term_sone"]["value"].number, *top);
  // The rows start at 0 ms, so the index of a row is also its time.
  EXPECT_EQ(j["maximum"]["short_term_sone"]["time_ms"].number, static_cast<double>(top - short_sone.begin()));
  EXPECT_NE(j["percentile_definition"].text.find("nearest rank"), std::string::npos);

  // 500 rows and the line of column names.
  EXPECT_EQ(parse_csv(read_file(dir + "/t.csv")).records.size(), 501u);
  const xml_check x = check_xml(read_file(dir + "/t.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  EXPECT_EQ(polylines_of(x).size(), 3u);

  // The table form names the window and the definition.
  const run_result t = run_table({}, dir, text);
  ASSERT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("window: 0 ms to 499 ms, 500 rows of 1 ms (0.500 s)\n"), std::string::npos) << t.out;
  // The inner text is a temporary whose characters stay valid until the whole expression ends, so
  // passing its c_str() on is allowed. The dash stands in the time column, as a percentile belongs
  // to no single row.
  EXPECT_NE(t.out.find(printf_text("%-10s %-11s %9s  %-4s  %8s\n", "N5", "short-term",
                                   printf_text("%.2f", brute_exceeded(short_sone, 5)).c_str(), "sone", "-")),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("N5 (N10): the smallest short-term value that at most 5 % (10 %) of the rows exceed"),
            std::string::npos);
}

TEST(companion_command, a_report_without_rows_is_read_and_said_to_be_empty)
{
  const std::string dir = scratch_dir("table_empty");
  write_file(dir + "/r.txt", full_report({}));
  const run_result r = run_table({"r.txt", "--json", "--csv", "e.csv", "--svg", "e.svg"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The notice goes to standard error with status 0, which leaves standard output as JSON that
  // parses.
  EXPECT_NE(r.err.find("the report has no rows"), std::string::npos);
  const json j = parse_json(r.out);
  EXPECT_EQ(j["window"]["rows"].number, 0.0);
  // null and not 0, because 0 would read as a measured loudness.
  EXPECT_EQ(j["N5"]["short_term_sone"].kind, json::null_v);
  EXPECT_EQ(j["maximum"]["long_term_phon"].kind, json::null_v);
  EXPECT_EQ(parse_csv(read_file(dir + "/e.csv")).records.size(), 1u);  // the column names only
  const xml_check x = check_xml(read_file(dir + "/e.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  // The polylines may be there without points, but the plot still has to be well formed.
  for (const auto& l : polylines_of(x)) EXPECT_EQ(l.attrs.at("data-points"), "0");

  const run_result t = run_table({"r.txt"}, dir);
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("window: the report has no rows"), std::string::npos);
}

TEST(companion_command, the_fixed_listing_gives_short_term_levels_and_a_phon_plot)
{
  const std::string dir = scratch_dir("table_listing");
  write_file(dir + "/l.txt", listing(200));
  const run_result r = run_table({"l.txt", "--svg", "l.svg", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The listing has no sones, which the plot would show by default, so the command changes to
  // phons and says so.
  EXPECT_NE(r.err.find("the plot shows phons"), std::string::npos);
  const json j = parse_json(r.out);
  EXPECT_EQ(j["report_form"].text, "fixed_listing");
  EXPECT_EQ(j["window"]["first_ms"].number, 400.0);
  EXPECT_EQ(j["N5"]["short_term_sone"].kind, json::null_v);
  EXPECT_EQ(j["N5"]["short_term_phon"].kind, json::number_v);
  const xml_check x = check_xml(read_file(dir + "/l.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  // One series only, since a listing has neither instantaneous nor long-term levels.
  ASSERT_EQ(polylines_of(x).size(), 1u);
  EXPECT_EQ(points_of(polylines_of(x)[0]).size(), 200u);
}

// ---------------------------------------------------------------------------------------
// On the reports the program prints

// 620 ms of stereo sound: 100 ms of silence, then a 1 kHz tone on the left and a 500 Hz
// tone on the right, both swelling and fading four times a second, so that the loudness
// varies and N5, N10 and the maxima differ.
std::string swelling_tones_wav()
{
  std::vector<int16_t> samples;
  // 32000 * 62 / 100 is 19840 sample pairs, or 620 ms. Multiplying before dividing keeps the
  // whole-number result exact.
  for (int i = 0; i < 32000 * 62 / 100; ++i) {
    const double t = i / 32000.0;
    // After the silence the envelope starts at 0.10, reaches 1.0 at 0.225 s and repeats every 0.25
    // s, so the left peak is 6000.
    const double envelope = t < 0.1 ? 0.0 : 0.55 - 0.45 * std::cos(2 * M_PI * 4.0 * (t - 0.1));
    // The channels alternate, left before right; exchanging the two lines would exchange the
    // tones.
    samples.push_back(static_cast<int16_t>(std::lround(6000.0 * envelope * std::sin(2 * M_PI * 1000.0 * t))));
    samples.push_back(static_cast<int16_t>(std::lround(3000.0 * envelope * std::sin(2 * M_PI * 500.0 * t))));
  }
  return wav_bytes(2, 32000, samples);
}

// The program's report of tone.wav with these extra options, or nothing when it printed
// no loudness table (or, with -4, no fixed listing).
std::optional<std::string> program_report(const std::string& dir, std::vector<std::string> extra)
{
  std::vector<std::string> args = {"-i", "tone.wav", "-F", "(none,none)", "-c", "(90,80)"};
  args.insert(args.end(), extra.begin(), extra.end());
  const run_result r = run_kadmire(args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // With -4 the program prints the listing instead of the table, so another text shows that the
  // output is there. It takes in the heading 200 and the first row at 400 ms, which a stray 200 in
  // the output would not match.
  const bool fixed = std::find(extra.begin(), extra.end(), "-4") != extra.end();
  // An empty result lets the caller stop with its own message instead of failing later on an
  // unsuitable text.
  if (r.out.find(fixed ? "\n200\n  400, " : "BOTH CHANNELS (STEREO)") == std::string::npos) return std::nullopt;
  return r.out;
}

// col counts from 0 and leaves out the time, so 2 is the short-term sones.
std::vector<double> column_of_rows(const scanned_rows& rows, std::size_t col)
{
  std::vector<double> v;
  for (const auto& r : rows.v) v.push_back(r[col]);
  return v;
}

TEST(companion_on_program_output, csv_statistics_and_plot_agree_with_the_report)
{
  const std::string dir = scratch_dir("table_program");
  write_file(dir + "/tone.wav", swelling_tones_wav());
  const auto report = program_report(dir, {"-e", "300"});
  ASSERT_TRUE(report) << "the program printed no loudness table";
  write_file(dir + "/run.txt", *report);

  const run_result r = run_table({"run.txt", "--csv", "run.csv", "--svg", "run.svg", "--json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const scanned_rows rows = scan_rows(*report);
  // The indexing and front() below rely on this count.
  ASSERT_EQ(rows.ms.size(), 300u);  // -e 300: rows 0 to 299
  ASSERT_EQ(rows.ms.front(), 0);

  // CSV: the report's numbers, digit for digit.
  const csv_text csv = parse_csv(read_file(dir + "/run.csv"));
  ASSERT_EQ(csv.records.size(), rows.ms.size() + 1);
  for (std::size_t k = 0; k < rows.ms.size(); ++k) {
    EXPECT_EQ(csv.records[k + 1][0], std::to_string(rows.ms[k]));
    // The time is field 0 of a record, so value c is found in field c + 1.
    for (std::size_t c = 0; c < 6; ++c) ASSERT_EQ(csv.records[k + 1][c + 1], rows.text[k][c]) << "row " << k;
  }

  // Statistics, against the rows read here.
  const json j = parse_json(r.out);
  EXPECT_EQ(j["input_file"].text, "tone.wav");
  EXPECT_EQ(j["calibration_db"]["left"].number, 90.0);
  EXPECT_EQ(j["calibration_db"]["right"].number, 80.0);
  EXPECT_EQ(j["filters"]["left"].text, "none");
  double peak_left = 0;
  // The first such line belongs to the left channel, which is printed first.
  ASSERT_EQ(std::sscanf(report->c_str() + report->find("SIG InstPeakLevelMeasure"), "SIG InstPeakLevelMeasure %lf",
                        &peak_left), 1);
  // Both numbers come from the same printed digits, so exact equality is right here.
  EXPECT_EQ(j["levels_db"]["left"]["peak"].number, peak_left);
  // The left tone peaks at 6000, and 20 log10(6000 / 32768) is about -14.75 dB. The tolerance
  // covers the rounding to one decimal.
  EXPECT_NEAR(peak_left, 20 * std::log10(6000.0 / 32768.0), 0.1);
  EXPECT_EQ(j["window"]["rows"].number, static_cast<double>(rows.ms.size()));
  // In the order of cols, short-term names first, so that the percentile loop can use the first
  // two entries only.
  const char* names[4] = {"short_term_sone", "short_term_phon", "long_term_sone", "long_term_phon"};
  const std::size_t cols[4] = {2, 3, 4, 5};
  for (int k = 0; k < 4; ++k) {
    const std::vector<double> v = column_of_rows(rows, cols[k]);
    const auto top = std::max_element(v.begin(), v.end());
    EXPECT_EQ(j["maximum"][names[k]]["value"].number, *top) << names[k];
    EXPECT_EQ(j["maximum"][names[k]]["time_ms"].number, static_cast<double>(rows.ms[static_cast<std::size_t>(top - v.begin())]));
  }
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> v = column_of_rows(rows, cols[k]);
    EXPECT_EQ(j["N5"][names[k]].number, brute_exceeded(v, 5)) << names[k];
    EXPECT_EQ(j["N10"][names[k]].number, brute_exceeded(v, 10)) << names[k];
  }
  // With a constant sound the maximum, N5 and N10 would be equal, and the checks above could not
  // tell them apart.
  EXPECT_GT(j["maximum"]["short_term_sone"]["value"].number, j["N10"]["short_term_sone"].number);  // the sound varies

  // SVG: one polyline per series, one point per row.
  const xml_check x = check_xml(read_file(dir + "/run.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  const auto lines = polylines_of(x);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(points_of(l).size(), rows.ms.size());

  // The same report on standard input, as in kadmire -i x.wav | kadmire-table.
  const run_result piped = run_table({"--json"}, dir, *report);
  EXPECT_EQ(piped.status, 0);
  // Equal output means that the JSON must not depend on whether the report came from a file or
  // from standard input.
  EXPECT_EQ(piped.out, r.out);

  // A verbose run prints many more lines before the table, and the same table.
  const auto verbose = program_report(dir, {"-e", "300", "-v"});
  ASSERT_TRUE(verbose);
  const run_result v = run_table({"--json"}, dir, *verbose);
  ASSERT_EQ(v.status, 0) << v.err;
  // Compared with the plain run's output as a whole, so a setting misread from a verbose line
  // would show even where no check names it.
  EXPECT_EQ(v.out, r.out);
}

TEST(companion_on_program_output, no_rows_and_the_fixed_listing)
{
  const std::string dir = scratch_dir("table_program_forms");
  write_file(dir + "/tone.wav", swelling_tones_wav());
  // -e 0 makes the program print its table without rows, which shows what the real output looks
  // like in that case.
  const auto empty = program_report(dir, {"-e", "0"});
  ASSERT_TRUE(empty) << "the program printed no loudness table";
  const run_result e = run_table({"--json"}, dir, *empty);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.err.find("the report has no rows"), std::string::npos);
  EXPECT_EQ(parse_json(e.out)["window"]["rows"].number, 0.0);

  // The listing runs to 599 ms, so the run has to reach 600 ms; the sound lasts 620 ms.
  const auto fixed = program_report(dir, {"-4", "-e", "600"});
  ASSERT_TRUE(fixed);
  const run_result f = run_table({"--json", "--svg", "f.svg"}, dir, *fixed);
  ASSERT_EQ(f.status, 0) << f.err;
  std::vector<double> levels;
  for (const auto& line : lines_of(*fixed)) {
    int ms = 0;
    double phon = 0;
    // Takes only lines with both a time and a level. The heading 200 gives one number and is left
    // out.
    if (std::sscanf(line.c_str(), "%d, %lf", &ms, &phon) == 2) levels.push_back(phon);
  }
  // Without this check an empty list would make max_element below return end(), which must not be
  // dereferenced.
  ASSERT_EQ(levels.size(), 200u);
  const json j = parse_json(f.out);
  EXPECT_EQ(j["report_form"].text, "fixed_listing");
  EXPECT_EQ(j["N5"]["short_term_phon"].number, brute_exceeded(levels, 5));
  EXPECT_EQ(j["N10"]["short_term_phon"].number, brute_exceeded(levels, 10));
  EXPECT_EQ(j["maximum"]["short_term_phon"]["value"].number, *std::max_element(levels.begin(), levels.end()));
  const xml_check x = check_xml(read_file(dir + "/f.svg"));
  ASSERT_TRUE(x.ok) << x.why;
  ASSERT_EQ(polylines_of(x).size(), 1u);
  EXPECT_EQ(points_of(polylines_of(x)[0]).size(), 200u);
}

}  // namespace
