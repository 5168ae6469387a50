// Reports and outputs made or parsed by the tests of the report's formats and of kadmire-table:
// reports written with the program's own printf formats, and readers of CSV, SVG and JSON
// independent of the code under test.
#pragma once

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

namespace report_fixtures {

// ---------------------------------------------------------------------------------------
// Reports made in the test with the program's own printf formats

struct fake_row {
  int ms = 0;
  double v[6] = {};  // inst sones, inst phons, short sones, short phons, long sones, long phons
};

inline std::string printf_text(const char* format, auto... args)
{
  // The buffer takes 511 characters and the terminator, and snprintf cuts longer text off there.
  // The compiler cannot check the arguments against a format passed in, so their types must fit
  // it: %ld needs 3L, not 3.
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// A smooth loudness curve with a few exact ties, rounded by the report's own formats.
inline std::vector<fake_row> fake_rows(int first_ms, int count)
{
  std::vector<fake_row> rows;
  for (int k = 0; k < count; ++k) {
    fake_row r;
    r.ms = first_ms + k;
    // The curve runs on the row's index, not on its ms, so first_ms changes the labels and leaves
    // the loudness values as they are.
    const double t = k / 1000.0;
    // The last term adds a jagged step of 0.0 to 1.0 that repeats every 11 rows: k = 1, 2, 3 give
    // 0.4, 0.8, 0.1. The sum stays at 4 or above, which keeps the log2 below defined.
    r.v[0] = 10.0 + 6.0 * std::sin(2 * M_PI * 3.1 * t) + ((k * 37) % 11) * 0.1;
    // One sone is 40 phons and each doubling adds 10, so 16 sones give 80 phons.
    r.v[1] = 40.0 + 10.0 * std::log2(r.v[0]);
    r.v[2] = 9.0 + 4.0 * std::sin(2 * M_PI * 2.3 * t);
    r.v[3] = 40.0 + 10.0 * std::log2(r.v[2]);
    r.v[4] = 8.0 + std::sin(2 * M_PI * 0.4 * t);
    r.v[5] = 40.0 + 10.0 * std::log2(r.v[4]);
    rows.push_back(r);
  }
  return rows;
}

inline std::string row_line(const fake_row& r)
{
  // The phons of average 1 have two decimals, the other phons one. The first row of fake_rows(200,
  // n) prints as "  200:   10.00    73.2 |     9.00   71.70 |    8.00    70.0".
  return printf_text("%5d: %7.2f  %6.1f |  %7.2f  %6.2f | %7.2f  %6.1f\n", r.ms, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4],
                     r.v[5]);
}

const char* const table_top =
    "\n\nBOTH CHANNELS (STEREO)\n\n"
    "  Time   instantaneous |      average 1   |     average 2\n"
    "   ms    sones   phons |    sones   phons |   sones   phons\n";
const char* const table_bottom =
    "                       |                  |                \n"
    "         instantaneous |      average 1   |     average 2\n"
    "                       |                  |                \n"
    "                       |    sones   phons |   sones   phons\n";

// The lines before the table, as a run with calibration 100/90, the left channel filtered
// (clipping 3 times) and the right channel unfiltered prints them; `verbose_noise` adds
// lines of the kind a -v run mixes in.
inline std::string preamble(bool verbose_noise)
{
  std::string s;
  if (verbose_noise) s += "(df.32k,none)\n\nATTACK1  0.0450 RELEASE1   0.0330 ATTACK2  0.0100 RELEASE2  0.0013\n\n";
  // The name holds a space, a comma and brackets, and its 100 and 90 agree with the calibration
  // lines further down.
  s += "\nINPUT SIGNAL FILE: in dir/tone CdB(100,90).wav\n";
  if (verbose_noise) s += "in fir_filenames:  firnames is (df.32k,none)\ntotal_ms = 300.0\n";
  s += "\n\n";
  s += "The following levels are relative to a full scale sinusoid and do not\n"
       "take any account of the channel calibration levels\n";
  s += "\nStereo left  channel:\n";
  s += printf_text("SIG InstPeakLevelMeasure   %6.1f dB\n", -6.02);
  s += printf_text("SIG RMSLevelMeasure        %6.1f dB\n", -9.03);
  s += printf_text("SIG P56LevelMeasure        %6.1f dB\n", -6.58);
  s += "\nStereo right channel:\n";
  // This value needs 8 characters in a field of 6, so printf widens the field and "dB" moves two
  // places to the right of where the left channel has it.
  s += printf_text("SIG InstPeakLevelMeasure   %6.1f dB\n", -99999.0);
  s += printf_text("SIG RMSLevelMeasure        %6.1f dB\n", -99999.0);
  s += printf_text("SIG P56LevelMeasure        %6.1f dB\n", -99999.0);
  s += "\nSignal calibration levels used are:\n";
  s += printf_text("Left  channel: %4d dB\n", 100);
  s += printf_text("Right channel: %4d dB\n", 90);
  s += printf_text("FIR filtering left  channel using %s coeffts\n", "df.32k");
  if (verbose_noise) s += "\nfir_sub1: Input  file: mono_left.wav\n   16384\n     200\n200\nsig_start 0 = 44\n";
  // The figures agree with each other: 20 log10(40000 / 32768) = 1.73 dB.
  s += printf_text("\nfir_sub (fir_sub1) :  %7ld overflows,  maximum %7.1f = %6.2f dB\n", 3L, 40000.0, 1.73);
  if (verbose_noise) s += "Max spectral component is   70.00 dB at 1000.0 Hz\n\t\t\t\t\t\tTotal dB = 70.0 dB\n";
  return s;
}

// The table with its maxima, computed as the program does: from -100, over the rows.
inline std::string table(const std::vector<fake_row>& rows)
{
  std::string s = table_top;
  // With no rows these starting values reach the maximum line unchanged, which then shows -100 in
  // all four places.
  double m[4] = {-100.0, -100.0, -100.0, -100.0};
  for (const auto& r : rows) {
    s += row_line(r);
    // Only the two averages have maxima, so m[0] to m[3] follow v[2] to v[5] and the instantaneous
    // columns are left out.
    m[0] = std::max(m[0], r.v[2]);
    m[1] = std::max(m[1], r.v[3]);
    m[2] = std::max(m[2], r.v[4]);
    m[3] = std::max(m[3], r.v[5]);
  }
  s += table_bottom;
  // The maxima are taken before rounding, and average 1 phons get one decimal here against two in
  // the rows: 71.70 in a row appears as 71.7.
  s += printf_text("maximum:               |  %7.2f %7.1f | %7.2f %7.1f \n", m[0], m[1], m[2], m[3]);
  return s + "\n";
}

inline std::string full_report(const std::vector<fake_row>& rows, bool verbose_noise = false)
{
  return preamble(verbose_noise) + table(rows);
}

inline std::string listing(int count)
{
  std::string s = "200\n";
  // The index starts at 400 whatever the count, and the values swing between 30 and 70; the first
  // line is "  400,  30.01".
  for (int i = 400; i < 400 + count; ++i) s += printf_text("%5d, %6.2f\n", i, 50.0 + 20.0 * std::sin(i / 17.0));
  return s;
}

inline std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the very end adds no empty line, while empty lines inside the text are kept, so
  // positions in the result match line numbers less one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 1-based number of the first line that begins with `start`.
inline int line_number_of(const std::string& text, const std::string& start)
{
  const auto lines = lines_of(text);
  // Searching backwards from position 0 can match at the start of the line and nowhere else, so
  // the same words further along do not count.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(start, 0) == 0) return static_cast<int>(i) + 1;
  return -1;
}

// The numbers of every table row of a report, read with sscanf: a reading independent of
// the code under test.
struct scanned_rows {
  // The three lists grow together, one entry per row, so one index serves them all.
  std::vector<int> ms;
  std::vector<std::vector<double>> v;  // v[row][column 0..5]
  // The six numbers as printed, in the column order of v, for comparing digits and decimals that a
  // double no longer shows.
  std::vector<std::vector<std::string>> text;
};
inline scanned_rows scan_rows(const std::string& report)
{
  scanned_rows s;
  for (const auto& line : lines_of(report)) {
    int ms = 0;
    double a[6];
    // A row must yield all seven numbers. Headings and the maximum line fail at the first %d, and
    // a bare number such as "200" fails for want of the colon.
    if (std::sscanf(line.c_str(), "%d: %lf %lf | %lf %lf | %lf %lf", &ms, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 7)
      continue;
    s.ms.push_back(ms);
    s.v.emplace_back(a, a + 6);
    std::vector<std::string> words;
    std::istringstream w(line);
    for (std::string word; w >> word;)
      if (word != "|") words.push_back(word);
    // The first word is the time with its colon, "200:", and is dropped; the bars were skipped
    // above, which leaves the six values.
    s.text.emplace_back(words.begin() + 1, words.end());
  }
  return s;
}

inline std::optional<report_error> read_text(const std::string& text, kadmire_report& report)
{
  std::istringstream in(text);
  return read_report(in, report);
}

inline kadmire_report read_ok(const std::string& text)
{
  kadmire_report report;
  const auto error = read_text(text, report);
  // The message is evaluated only when the check fails, that is when error holds a value, so
  // reading error->line is valid there. EXPECT is used because ASSERT cannot stand in a function
  // that returns a value; after a failure the caller still receives the report.
  EXPECT_FALSE(error) << "line " << error->line << ": " << error->message;
  return report;
}

// ---------------------------------------------------------------------------------------
// Small independent checkers for the outputs

// Splits CSV text into its comment lines and its records (fields split at commas).
struct csv_text {
  std::vector<std::string> comments;
  std::vector<std::vector<std::string>> records;
};
inline csv_text parse_csv(const std::string& text)
{
  csv_text c;
  for (const auto& line : lines_of(text)) {
    // A '#' marks a comment in the first column only. An empty line is a record with one empty
    // field.
    if (!line.empty() && line[0] == '#') {
      c.comments.push_back(line);
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      // Each record has one field more than it has commas: "a,,b" gives "a", "" and "b", and a
      // comma at the end gives a last empty field. Quotes have no special meaning, so a quoted
      // comma splits too.
      const std::size_t comma = line.find(',', start);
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
  std::map<std::string, std::string> attrs;
  std::string text;  // character data directly inside the element
};
struct xml_check {
  bool ok = true;
  std::string why;
  // In the order of their start tags, so a parent comes before its children.
  std::vector<xml_element> elements;
};
inline bool valid_entity_at(const std::string& s, std::size_t i)
{
  // These are the five names XML predefines; numeric references such as "&#176;" are refused. Near
  // the end of the text compare sees a shorter piece and simply does not match.
  for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    if (s.compare(i, std::strlen(e), e) == 0) return true;
  return false;
}
inline xml_check check_xml(const std::string& s)
{
  xml_check r;
  // The first fault ends the check. The copy returned keeps the elements collected up to that
  // point.
  const auto bad = [&](const std::string& why) {
    r.ok = false;
    r.why = why;
    return r;
  };
  // Indexes stay valid when elements grows, where pointers or references into it could dangle.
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
      // Text goes to the innermost open element, with entities left as written: in
      // <a>x<b>y</b>z</a>, a gets "xz" and b gets "y".
      if (!open.empty()) r.elements[open.back()].text += s[i];
      ++i;
      continue;
    }
    // Comments and end tags must be recognised before start tags, since all three begin with '<'.
    // What a comment holds is not examined.
    if (s.compare(i, 4, "<!--") == 0) {
      const std::size_t e = s.find("-->", i);
      if (e == std::string::npos) return bad("unterminated comment");
      i = e + 3;
      continue;
    }
    if (s.compare(i, 2, "</") == 0) {
      const std::size_t e = s.find('>', i);
      if (e == std::string::npos) return bad("unterminated end tag");
      // The name is everything up to '>', so "</g >" does not match an open g.
      const std::string name = s.substr(i + 2, e - i - 2);
      if (open.empty() || r.elements[open.back()].name != name) return bad("unbalanced </" + name + ">");
      open.pop_back();
      i = e + 1;
      continue;
    }
    ++i;
    xml_element el;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == ':')) el.name += s[i++];
    // Anything else that begins with '<', such as a DOCTYPE or a later "<?", ends here, because
    // '!' and '?' cannot be part of a name.
    if (el.name.empty()) return bad("tag without a name");
    for (;;) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= s.size()) return bad("unterminated tag <" + el.name);
      // The loop leaves i on the '>' or the '/', which decides below whether the element stays
      // open.
      if (s[i] == '>' || s.compare(i, 2, "/>") == 0) break;
      std::string an;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == ':')) an += s[i++];
      if (an.empty() || i >= s.size() || s[i] != '=') return bad("malformed attribute in <" + el.name);
      ++i;
      if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return bad("unquoted attribute " + an);
      // The value ends at the same kind of quote that began it, so the other kind may stand
      // inside.
      const char q = s[i++];
      const std::size_t e = s.find(q, i);
      if (e == std::string::npos) return bad("unterminated attribute " + an);
      const std::string value = s.substr(i, e - i);
      for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '<') return bad("< in attribute " + an);
        if (value[k] == '&' && !valid_entity_at(value, k)) return bad("bare & in attribute " + an);
      }
      // Checked before storing, as the map would silently replace the earlier value.
      if (el.attrs.count(an)) return bad("repeated attribute " + an);
      el.attrs[an] = value;
      i = e + 1;
    }
    // An element that starts while nothing is open is a root, so this must come before the element
    // itself is pushed onto open.
    if (open.empty() && ++roots > 1) return bad("more than one root");
    r.elements.push_back(el);
    if (s[i] == '>') {
      open.push_back(r.elements.size() - 1);
      i += 1;
    } else {
      // An element ended by "/>" is complete and is not pushed onto open, since no end tag will
      // follow to take it off.
      i += 2;
    }
  }
  if (!open.empty()) return bad("unclosed <" + r.elements[open.back()].name + ">");
  // A second root has already been refused, so what is caught here is a text with no element at
  // all, such as an empty string.
  if (roots != 1) return bad("no root element");
  return r;
}

inline std::vector<xml_element> polylines_of(const xml_check& x)
{
  std::vector<xml_element> p;
  for (const auto& e : x.elements)
    if (e.name == "polyline") p.push_back(e);
  return p;
}

inline std::vector<std::pair<double, double>> points_of(const xml_element& polyline)
{
  std::vector<std::pair<double, double>> pts;
  // A polyline without a points attribute makes at() throw std::out_of_range.
  std::istringstream in(polyline.attrs.at("points"));
  // Pairs are parted by white space and must have none around the comma: "10,20 30,40" gives two
  // points.
  for (std::string pair; in >> pair;) {
    const auto comma = pair.find(',');
    pts.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
  }
  return pts;
}

// A minimal JSON reader: enough to check that the output parses and to look values up.
struct json {
  enum kind_t { null_v, bool_v, number_v, string_v, array_v, object_v } kind = null_v;
  double number = 0;
  std::string text;
  std::vector<json> items;
  // An object's members as two lists side by side (a pair holding the incomplete json would
  // not build with every standard library).
  std::vector<std::string> member_names;
  std::vector<json> member_values;

  const json& operator[](const std::string& key) const
  {
    // Names are searched in the order written, so the first of two equal names is found.
    for (std::size_t m = 0; m < member_names.size(); ++m)
      if (member_names[m] == key) return member_values[m];
    throw std::runtime_error("no member " + key);
  }
};
struct json_reader {
  // A reference, so the text must outlive the reader.
  const std::string& s;
  std::size_t i = 0;
  void ws() { while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i; }
  // Skips white space before looking, so callers need not do so, and throws if the character is
  // absent or the text has ended.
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
      if (s[i] == '\\') {
        // Stepping over the backslash makes an escaped quote part of the text instead of its end.
        // Escapes are checked but not decoded: \n leaves the letter n.
        ++i;
        if (i >= s.size() || std::string("\"\\/bfnrtu").find(s[i]) == std::string::npos)
          throw std::runtime_error("bad escape");
      }
      out += s[i++];
    }
    expect('"');
    return out;
  }
  // Leaves i just past the value, so that nested values can call it in turn; what follows is for
  // the caller to check.
  json value()
  {
    ws();
    json v;
    if (i >= s.size()) throw std::runtime_error("unexpected end");
    if (s[i] == '{') {
      v.kind = json::object_v;
      ++i;
      ws();
      // The empty object is handled first because the loop requires a member name. At the end of
      // the text s[i] is the null character, which matches nothing and lets the next expect throw.
      if (s[i] == '}') { ++i; return v; }
      for (;;) {
        std::string key = string_value();
        expect(':');
        v.member_names.push_back(key);
        v.member_values.push_back(value());
        ws();
        // A comma must be followed by another member, so {"a":1,} throws when the next name is
        // looked for.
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
        // After a comma another value is required, so [1,] throws on the bracket.
        v.items.push_back(value());
        ws();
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
        // Only the kind is kept, so true and false come out alike.
        v.kind = word[0] == 'n' ? json::null_v : json::bool_v;
        return v;
      }
    }
    // Number, as JSON writes it: -?digits(.digits)?
    const std::size_t start = i;
    if (s[i] == '-') ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) throw std::runtime_error("bad value at " + std::to_string(start));
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) throw std::runtime_error("bad fraction");
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    v.kind = json::number_v;
    // An exponent is not part of the number: "1e5" stops after the 1, and the caller then refuses
    // the 'e'.
    v.number = std::stod(s.substr(start, i - start));
    return v;
  }
};
inline json parse_json(const std::string& s)
{
  json_reader r{s};
  json v = r.value();
  r.ws();
  // White space after the value is allowed, anything else is an error.
  if (r.i != s.size()) throw std::runtime_error("text after the JSON value");
  return v;
}

// Nearest-rank exceedance percentile straight from its definition: the smallest value v
// of the rows such that at most percent % of the rows are greater than v.
inline double brute_exceeded(const std::vector<double>& values, int percent)
{
  // Stays infinite for an empty list. Otherwise, for a percent of 0 or more, the largest value
  // qualifies, as nothing is above it.
  double best = INFINITY;
  for (double v : values) {
    const auto above = std::count_if(values.begin(), values.end(), [&](double x) { return x > v; });
    // Multiplying both sides keeps the test in whole numbers, free of rounding. For 1, 2, 3, 4 at
    // 50 percent, 1 has three above (300 > 200) and 2 has two (200 <= 200), so the result is 2.
    if (above * 100 <= static_cast<long>(percent) * static_cast<long>(values.size())) best = std::min(best, v);
  }
  return best;
}

// ---------------------------------------------------------------------------------------
// Running the companion command

inline run_result run_table(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdin_text = "")
{
  return run_command(KADMIRE_TABLE_EXE, args, cwd, stdin_text);
}

}  // namespace report_fixtures
