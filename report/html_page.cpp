// The interactive pages: the page template (report/page/page.html, the charting library put in
// by the build) with the data in its place. The data is JSON; long arrays travel as base64 of little-
// endian binary (the loudness series as differences of whole numbers in units of their last
// shown decimal, 16 or 32 bits each, the patterns as 32-bit floats), deflated when zlib is at hand: a browser
// inflates them itself (DecompressionStream), with no request to anything outside the page.
#include "report/html_page.h"

#include "kadmire/kadmire.h"

#include "report/page_assets.h"
#include "report/ranked_values.h"
#include "report/statistics.h"
#include "report/text_out.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <map>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

#ifdef KADMIRE_HAVE_ZLIB
#include <zlib.h>
#endif

#include <unistd.h>

namespace {

static_assert(std::endian::native == std::endian::little, "the page's binary arrays are little-endian");

// A JSON string literal as the JSON outputs write names (exact bytes, the same escapes), with
// '<', '>' and '&' escaped too, so that no text closes the script element the data sits in.
std::string script_json_string(std::string_view s)
{
  std::string out;
  for (const char c : json_string(s)) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json_number(double v)
{
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Whole groups of three bytes as base64 (four digits each).
void base64_triples(std::string& out, std::span<const unsigned char> bytes)
{
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += base64_digits[(v >> 18) & 63];
    out += base64_digits[(v >> 12) & 63];
    out += base64_digits[(v >> 6) & 63];
    out += base64_digits[v & 63];
  }
}

// The last one or two bytes of base64, padded.
void base64_tail(std::string& out, std::span<const unsigned char> bytes)
{
  if (bytes.empty()) return;
  const bool two = bytes.size() > 1;
  const unsigned v = (unsigned{bytes[0]} << 16) | (two ? unsigned{bytes[1]} << 8 : 0u);
  out += base64_digits[(v >> 18) & 63];
  out += base64_digits[(v >> 12) & 63];
  out += two ? base64_digits[(v >> 6) & 63] : '=';
  out += '=';
}

std::string base64(std::span<const unsigned char> bytes)
{
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const std::size_t whole = bytes.size() / 3 * 3;
  base64_triples(out, bytes.first(whole));
  base64_tail(out, bytes.subspan(whole));
  return out;
}

// Bytes as the page carries them, written to a stream as they come: deflated (zlib format)
// when zlib is at hand, then base64. Nothing of any size is held: a long series passes through.
class packed_writer {
 public:
  explicit packed_writer(std::ostream& out) : out_(out)
  {
#ifdef KADMIRE_HAVE_ZLIB
    if (deflateInit(&z_, 6) != Z_OK) throw std::runtime_error("cannot compress the page's data");
#endif
  }
  ~packed_writer()
  {
#ifdef KADMIRE_HAVE_ZLIB
    deflateEnd(&z_);
#endif
  }
  packed_writer(const packed_writer&) = delete;
  packed_writer& operator=(const packed_writer&) = delete;

  void add(std::span<const unsigned char> bytes)
  {
#ifdef KADMIRE_HAVE_ZLIB
    deflate_more(bytes, Z_NO_FLUSH);
#else
    encode(bytes);
#endif
  }
  void finish()
  {
#ifdef KADMIRE_HAVE_ZLIB
    deflate_more({}, Z_FINISH);
#endif
    std::string text;
    base64_tail(text, std::span<const unsigned char>(carry_.data(), carried_));
    out_ << text;
  }

 private:
#ifdef KADMIRE_HAVE_ZLIB
  void deflate_more(std::span<const unsigned char> bytes, int flush)
  {
    z_.next_in = const_cast<unsigned char*>(bytes.data());
    z_.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      z_.next_out = zbuf_.data();
      z_.avail_out = static_cast<uInt>(zbuf_.size());
      const int r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) throw std::runtime_error("cannot compress the page's data");
      encode(std::span<const unsigned char>(zbuf_.data(), zbuf_.size() - z_.avail_out));
      if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
    }
  }
#endif
  // Base64 of whole groups of three; the one or two bytes left wait for the next ones.
  void encode(std::span<const unsigned char> bytes)
  {
    std::string text;
    while (!bytes.empty() && carried_ > 0 && carried_ < 3) {
      carry_[carried_++] = bytes.front();
      bytes = bytes.subspan(1);
    }
    if (carried_ == 3) {
      base64_triples(text, carry_);
      carried_ = 0;
    }
    const std::size_t whole = bytes.size() / 3 * 3;
    base64_triples(text, bytes.first(whole));
    for (const unsigned char b : bytes.subspan(whole)) carry_[carried_++] = b;
    out_ << text;
  }

  std::ostream& out_;
  std::array<unsigned char, 3> carry_{};
  std::size_t carried_ = 0;
#ifdef KADMIRE_HAVE_ZLIB
  z_stream z_{};
  std::array<unsigned char, 1 << 16> zbuf_{};
#endif
};

void write_packed(std::ostream& out, std::span<const unsigned char> bytes)
{
  packed_writer w(out);
  w.add(bytes);
  w.finish();
}

template <typename T>
std::span<const unsigned char> bytes_of(const std::vector<T>& v)
{
  return {reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(T)};
}

// The value as a whole number of units of its last shown decimal, rounded as printf rounds
// it for the text (so that the page shows what the CSV shows): by the product with the power
// of ten where that cannot be on the other side of a half (its error is below 1e-3 of a unit
// for products below 1e12), else from the printed text.
std::int64_t shown_units(double v, int decimals)
{
  if (!std::isfinite(v)) return 0;
  static constexpr double tens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals >= 0 && decimals <= 9) {
    const double r = v * tens[decimals], a = std::fabs(r);
    if (a < 1e12 && std::fabs(a - std::floor(a) - 0.5) > 1e-3) return std::llround(r);
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string digits;
  for (const char* p = buf; *p; ++p)
    if (*p != '.') digits += *p;
  return std::strtoll(digits.c_str(), nullptr, 10);
}

// A page keeps its units in 32 bits, so that every difference of two of them fits too.
constexpr std::int64_t largest_units = std::int64_t{1} << 30;

std::int32_t page_units(double v, int decimals)
{
  const std::int64_t u = shown_units(v, decimals);
  if (u >= largest_units || u <= -largest_units) throw std::runtime_error("a loudness value is too large for the page");
  return static_cast<std::int32_t>(u);
}

// The text of a whole number of units with `decimals` decimals ("-0.0" for a negative value
// shown as zero, as printf gives it).
std::string units_text(std::int64_t units, int decimals, bool negative_zero = false)
{
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const std::uint64_t a = units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
  std::string text = (units < 0 || negative_zero ? "-" : "") + std::to_string(a / static_cast<std::uint64_t>(scale));
  if (decimals > 0) {
    std::string rest = std::to_string(a % static_cast<std::uint64_t>(scale));
    text += '.' + std::string(static_cast<std::size_t>(decimals) - rest.size(), '0') + rest;
  }
  return text;
}

// The decimals the page keeps every series of a unit with: the most of any of them, since a
// long-term level of one decimal beside a short-term one of two would draw equal values apart.
int unit_decimals(const std::vector<page_series>& series, const std::string& unit)
{
  int decimals = 0;
  for (const page_series& s : series)
    if (s.unit == unit) decimals = std::max(decimals, s.decimals);
  return decimals;
}

std::vector<int> kept_decimals(const std::vector<page_series>& series)
{
  std::vector<int> decimals;
  for (const page_series& s : series) decimals.push_back(unit_decimals(series, s.unit));
  return decimals;
}

// The series the summary counts by shown value for N5 and N10.
bool counted_series(const page_series& s) { return s.kind == "short-term" && s.who == "both ears"; }

}  // namespace

// What the page states of a series, counted over every frame: its largest value and the frame
// of its first occurrence; for the binaural short-term series the frames of each shown value
// (bounded by the range of the loudness), whose order statistics are those of the values
// since rounding keeps the order. The key is twice the units, and -1 for a negative value
// shown as zero (printf's "-0.0"), below the zeros that are not negative.
struct page_series_store::tally {
  bool any = false;
  double largest = 0;
  std::size_t largest_at = 0;
  bool counted = false;
  std::map<std::int64_t, std::int64_t> counts;

  void add(double v, std::int32_t units, std::size_t frame)
  {
    if (!any || v > largest) {
      largest = v;
      largest_at = frame;
    }
    any = true;
    if (counted) ++counts[units == 0 && v < 0 ? -1 : 2 * std::int64_t{units}];
  }
};

namespace {

using tally = page_series_store::tally;

// The series of a page as write_recording_page reads them: from memory or from a store.
struct series_source {
  const std::vector<page_series>* series = nullptr;
  std::vector<int> decimals;
  std::size_t frames = 0;
  std::vector<tally> own_tallies;  // counted here for series in memory
  const std::vector<tally>* tallies = nullptr;
  std::function<void(std::size_t, const std::function<void(std::span<const std::int32_t>)>&)> read;
};

constexpr std::size_t read_piece = 1 << 16;

series_source memory_source(const recording_page& page)
{
  series_source src;
  src.series = &page.series;
  src.decimals = kept_decimals(page.series);
  src.frames = page.series.empty() ? 0 : page.series.front().values.size();
  for (std::size_t k = 0; k < page.series.size(); ++k) {
    const page_series& s = page.series[k];
    if (s.values.size() != src.frames) throw std::runtime_error("page series of different lengths");
    tally t;
    t.counted = counted_series(s);
    for (std::size_t i = 0; i < s.values.size(); ++i) t.add(s.values[i], page_units(s.values[i], src.decimals[k]), i);
    src.own_tallies.push_back(std::move(t));
  }
  src.tallies = &src.own_tallies;
  const std::vector<int> decimals = src.decimals;
  src.read = [&page, decimals](std::size_t k, const std::function<void(std::span<const std::int32_t>)>& each) {
    const std::vector<double>& v = page.series[k].values;
    std::vector<std::int32_t> units;
    for (std::size_t at = 0; at < v.size(); at += read_piece) {
      const std::size_t n = std::min(read_piece, v.size() - at);
      units.resize(n);
      for (std::size_t i = 0; i < n; ++i) units[i] = page_units(v[at + i], decimals[k]);
      each(units);
    }
  };
  return src;
}

series_source store_source(const page_series_store& store)
{
  series_source src;
  src.series = &store.series();
  src.decimals = store.decimals();
  src.frames = store.frames();
  src.tallies = &store.tallies();
  src.read = [&store](std::size_t k, const std::function<void(std::span<const std::int32_t>)>& each) { store.read(k, each); };
  return src;
}

// Calls each(units) for every value series k has on the page, in order: every frame's, or for
// each stretch of `stretch` frames its smallest and then its largest.
template <typename F>
void for_each_kept(const series_source& src, std::size_t k, std::size_t stretch, F each)
{
  if (stretch <= 1) {
    src.read(k, [&](std::span<const std::int32_t> units) {
      for (const std::int32_t u : units) each(u);
    });
    return;
  }
  std::size_t in_stretch = 0;
  stretch_range<std::int32_t> range;
  src.read(k, [&](std::span<const std::int32_t> units) {
    for (const std::int32_t u : units) {
      range.take(u);
      if (++in_stretch == stretch) {
        each(range.lo);
        each(range.hi);
        in_stretch = 0;
        range = {};
      }
    }
  });
  if (in_stretch > 0) {
    each(range.lo);
    each(range.hi);
  }
}

// One series as the page keeps it: differences of its kept values (whole numbers of units of
// its last shown decimal), 16 bits each when every one fits (the usual case: less to inflate
// in the browser), else 32, packed. Two passes over the values: the width, then the data.
void write_series(std::ostream& out, const series_source& src, std::size_t k, std::size_t stretch)
{
  const page_series& s = (*src.series)[k];
  bool narrow = true;
  std::int32_t previous = 0;
  for_each_kept(src, k, stretch, [&](std::int32_t u) {
    const std::int64_t step = std::int64_t{u} - previous;
    if (step < -32768 || step > 32767) narrow = false;
    previous = u;
  });
  out << "{\"kind\":" << script_json_string(s.kind) << ",\"who\":" << script_json_string(s.who)
      << ",\"unit\":" << script_json_string(s.unit) << ",\"decimals\":" << src.decimals[k]
      << ",\"bits\":" << (narrow ? "16" : "32") << ",\"data\":\"";
  packed_writer w(out);
  std::vector<unsigned char> bytes;
  bytes.reserve(read_piece * 4);
  previous = 0;
  for_each_kept(src, k, stretch, [&](std::int32_t u) {
    const std::int32_t step = u - previous;
    previous = u;
    unsigned char b[4];
    if (narrow) {
      const auto v = static_cast<std::int16_t>(step);
      std::memcpy(b, &v, 2);
      bytes.insert(bytes.end(), b, b + 2);
    } else {
      std::memcpy(b, &step, 4);
      bytes.insert(bytes.end(), b, b + 4);
    }
    if (bytes.size() >= read_piece * 4) {
      w.add(bytes);
      bytes.clear();
    }
  });
  w.add(bytes);
  w.finish();
  out << "\"}";
}

std::string rows_json(const std::vector<page_row>& rows)
{
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    if (i) out += ',';
    out += '[';
    out += script_json_string(rows[i].label);
    out += ',';
    out += script_json_string(rows[i].value);
    out += ']';
  }
  return out + "]";
}

std::string strings_json(const std::vector<std::string>& texts)
{
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += script_json_string(texts[i]);
  }
  return out + "]";
}

std::string numbers_json(const std::vector<double>& values)
{
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += json_number(values[i]);
  }
  return out + "]";
}

std::string fixed(double v, int decimals)
{
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::optional<std::size_t> find_series(const series_source& src, const char* kind, const char* unit)
{
  for (std::size_t k = 0; k < src.series->size(); ++k) {
    const page_series& s = (*src.series)[k];
    if (s.kind == kind && s.who == "both ears" && s.unit == unit) return k;
  }
  return std::nullopt;
}

// The maxima with their times, N5 and N10 of the binaural series the page has, over every frame.
std::vector<page_row> loudness_summary(const series_source& src, std::int64_t first_ms)
{
  std::vector<page_row> rows;
  for (const char* kind : {"short-term", "long-term"})
    for (const char* unit : {"sone", "phon"}) {
      const std::optional<std::size_t> k = find_series(src, kind, unit);
      if (!k || src.frames == 0) continue;
      const tally& t = (*src.tallies)[*k];
      const std::int64_t ms = first_ms + static_cast<std::int64_t>(t.largest_at);
      rows.push_back({std::string("maximum ") + kind + " loudness" + (std::string(unit) == "phon" ? " level" : ""),
                      fixed(t.largest, src.decimals[*k]) + " " + unit + "s at " +
                          fixed(static_cast<double>(ms) / 1000.0, 3) + " s (" + std::to_string(ms) + " ms)"});
    }
  for (const char* unit : {"sone", "phon"}) {
    const std::optional<std::size_t> k = find_series(src, "short-term", unit);
    if (!k || src.frames == 0) continue;
    const tally& t = (*src.tallies)[*k];
    for (const int percent : {n5_percent, n10_percent})
    {
      // The exceeded_rank-th largest (from 0), from the counts of the shown values.
      std::size_t rank = exceeded_rank(src.frames, percent);
      std::int64_t key = 0;
      for (auto it = t.counts.rbegin(); it != t.counts.rend(); ++it) {
        key = it->first;
        if (rank < static_cast<std::size_t>(it->second)) break;
        rank -= static_cast<std::size_t>(it->second);
      }
      std::string label = "N";
      label += std::to_string(percent);
      label += " (short-term, ";
      label += unit;
      label += "s)";
      rows.push_back({label, units_text(key == -1 ? 0 : key / 2, src.decimals[*k], key == -1) + " " + unit + "s"});
    }
  }
  return rows;
}

void write_patterns(std::ostream& out, const recording_page& page, std::size_t frames)
{
  const std::size_t points = page.cams.size();
  if (page.patterns.empty() || points == 0 || frames == 0) {
    out << "null";
    return;
  }
  const std::size_t run = std::max<std::size_t>(1, page.frames_per_column);
  const std::size_t columns = (frames + run - 1) / run;
  for (const page_pattern& p : page.patterns)
    if (p.columns.size() != columns * points) throw std::runtime_error("a pattern of another length than the series");
  out << "{\"stage\":" << script_json_string(page.pattern_stage) << ",\"cams\":" << numbers_json(page.cams)
      << ",\"hz\":" << numbers_json(page.hz) << ",\"frames_per_column\":" << run << ",\"columns\":" << columns
      << ",\"ears\":[";
  for (std::size_t e = 0; e < page.patterns.size(); ++e) {
    const page_pattern& p = page.patterns[e];
    if (e) out << ',';
    out << "{\"who\":" << script_json_string(p.who);
    if (p.difference) out << ",\"difference\":true";
    out << ",\"data\":\"";
    write_packed(out, bytes_of(p.columns));
    out << "\"}";
  }
  out << "]}";
}

// The template (the library already in its places) around the data, which `data` writes; a
// live page's policy lets it connect to its own server as well.
void write_page(std::ostream& out, const std::function<void(std::ostream&)>& data, bool live = false)
{
  std::string_view page(page_template_text, page_template_size);
  std::string with_connect;
  if (live) {
    constexpr std::string_view policy = "default-src 'none';";
    with_connect = std::string(page);
    const std::size_t at = with_connect.find(policy);
    if (at == std::string::npos) throw std::logic_error("the page template lacks its Content-Security-Policy");
    with_connect.insert(at + policy.size(), " connect-src 'self';");
    page = with_connect;
  }
  constexpr std::string_view mark = "/*@PAGE_DATA@*/";
  const std::size_t found = page.find(mark);
  if (found == std::string_view::npos) throw std::logic_error("the page template lacks a place for its data");
  out << page.substr(0, found);
  data(out);
  out << page.substr(found + mark.size());
}

}  // namespace

std::size_t pattern_frames_per_column(std::size_t frames)
{
  return std::max<std::size_t>(1, (frames + max_pattern_columns - 1) / max_pattern_columns);
}

void add_pattern_frame(std::vector<float>& columns, std::size_t frame, std::span<const double> values,
                       std::size_t frames_per_column)
{
  // Each column keeps the largest value of its run of frames, so that no peak is lost.
  const std::size_t at = frame / frames_per_column * values.size();
  if (columns.size() < at + values.size()) columns.resize(at + values.size(), 0.0f);
  for (std::size_t i = 0; i < values.size(); ++i)
    columns[at + i] = std::max(columns[at + i], static_cast<float>(values[i]));
}

void add_difference_frame(std::vector<float>& columns, std::size_t frame, std::span<const double> values,
                          std::size_t frames_per_column)
{
  const std::size_t at = frame / frames_per_column * values.size();
  const bool first = frame % frames_per_column == 0 || columns.size() < at + values.size();
  if (columns.size() < at + values.size()) columns.resize(at + values.size(), 0.0f);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto v = static_cast<float>(values[i]);
    if (first || std::abs(v) > std::abs(columns[at + i])) columns[at + i] = v;
  }
}

void merge_pattern_columns(std::vector<float>& columns, std::size_t points, std::size_t from, std::size_t to)
{
  if (to % from != 0 || points == 0) throw std::logic_error("heat-map columns merged into runs that are no multiple of theirs");
  const std::size_t factor = to / from, count = columns.size() / points, merged = (count + factor - 1) / factor;
  for (std::size_t c = 0; c < merged; ++c)
    for (std::size_t p = 0; p < points; ++p) {
      float top = 0.0f;
      for (std::size_t k = c * factor; k < std::min(count, (c + 1) * factor); ++k) top = std::max(top, columns[k * points + p]);
      columns[c * points + p] = top;
    }
  columns.resize(merged * points);
}

int csv_decimals(const std::string& kind, const std::string& unit)
{
  const int first = kind == "instantaneous" ? inst_sone_col : kind == "short-term" ? short_sone_col : long_sone_col;
  return column_of(first + (unit == "phon" ? 1 : 0)).decimals;
}

std::array<int, 6> series_csv_decimals()
{
  static_assert(kadmire::series_count == 6);
  std::array<int, 6> decimals{};
  std::size_t i = 0;
  for (const char* kind : {"instantaneous", "short-term", "long-term"})
    for (const char* unit : {"sone", "phon"}) decimals[i++] = csv_decimals(kind, unit);
  return decimals;
}

bool page_data_compressed()
{
#ifdef KADMIRE_HAVE_ZLIB
  return true;
#else
  return false;
#endif
}

std::size_t page_stretch_frames(std::size_t frames)
{
  if (frames <= page_full_frames) return 1;
  const std::size_t most = page_full_frames / 2;
  return (frames + most - 1) / most;
}

void write_recording_page(std::ostream& out, const recording_page& page)
{
  const series_source src = page.stored ? store_source(*page.stored) : memory_source(page);
  const std::size_t frames = src.frames, stretch = page_stretch_frames(frames);
  std::string head = "{\"kind\":\"recording\",\"title\":" + script_json_string(page.title) +
                     ",\"compressed\":" + (page_data_compressed() ? "true" : "false") +
                     ",\"settings\":" + rows_json(page.settings) +
                     ",\"levels\":[";
  for (std::size_t i = 0; i < page.levels.size(); ++i)
  {
    if (i) head += ',';
    head += strings_json({page.levels[i].begin(), page.levels[i].end()});
  }
  head += "],\"summary\":" + rows_json(loudness_summary(src, page.first_ms)) + ",\"first_ms\":" + std::to_string(page.first_ms) +
          ",\"frames\":" + std::to_string(frames) + ",\"stretch\":" + std::to_string(stretch) + ",\"series\":[";
  std::string tail = ",\"patterns_note\":" + script_json_string(page.patterns_note) +
                     ",\"warnings\":" + strings_json(page.warnings) +
                     ",\"index\":" + script_json_string(page.index.empty() ? std::string() : relative_url(page.index)) +
                     ",\"floor_phon\":" + json_number(kadmire::phon_scale_floor) + ",\"audio\":";
  if (!page.audio) {
    tail += "null";
  } else if (!page.audio->path.empty()) {
    tail += "{\"src\":" + script_json_string(relative_url(page.audio->path)) + ",\"type\":" +
            script_json_string(page.audio->type) + ",\"embedded\":false}";
  } else {
    const auto* b = reinterpret_cast<const unsigned char*>(page.audio->bytes.data());
    tail += "{\"src\":\"data:" + (page.audio->type.empty() ? std::string("application/octet-stream") : page.audio->type) +
            ";base64," + base64(std::span<const unsigned char>(b, page.audio->bytes.size())) + "\",\"type\":" +
            script_json_string(page.audio->type) + ",\"embedded\":true}";
  }
  tail += "}";
  write_page(out, [&](std::ostream& o) {
    o << head;
    for (std::size_t k = 0; k < src.series->size(); ++k) {
      if (k) o << ',';
      write_series(o, src, k, stretch);
    }
    o << "],\"patterns\":";
    write_patterns(o, page, frames);
    o << tail;
  });
}

// ---- page_series_store ----------------------------------------------------------------------

namespace {
constexpr std::size_t store_block_frames = 16384;
}

page_series_store::page_series_store(std::vector<page_series> series, std::filesystem::path folder)
    : series_(std::move(series)), decimals_(kept_decimals(series_)), tallies_(std::make_unique<std::vector<tally>>()),
      folder_(std::move(folder)), block_(series_.size() * store_block_frames)
{
  for (const page_series& s : series_) {
    tally t;
    t.counted = counted_series(s);
    tallies_->push_back(std::move(t));
  }
}

page_series_store::~page_series_store()
{
  if (fd_ >= 0) ::close(fd_);
}

const std::vector<page_series_store::tally>& page_series_store::tallies() const { return *tallies_; }

void page_series_store::add(std::span<const double> values)
{
  if (values.size() != series_.size()) throw std::logic_error("a frame of another number of page series");
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::int32_t u = page_units(values[k], decimals_[k]);
    (*tallies_)[k].add(values[k], u, frames_);
    block_[k * store_block_frames + in_block_] = u;
  }
  ++frames_;
  if (++in_block_ == store_block_frames) flush();
}

// The full block to the file: each series' values of the block one after the other.
void page_series_store::flush()
{
  if (fd_ < 0) {
    fd_ = records::unnamed_temporary_file(folder_);
    if (fd_ < 0)
      throw std::runtime_error("cannot make a temporary file for the page's series in \"" + folder_.string() +
                               "\": " + std::strerror(errno));
  }
  records::write_working_file(fd_, block_.data(), block_.size() * sizeof(std::int32_t),
                              (frames_ - in_block_) * series_.size() * sizeof(std::int32_t), "the page's series");
  in_block_ = 0;
}

void page_series_store::read(std::size_t k, const std::function<void(std::span<const std::int32_t>)>& each) const
{
  std::vector<std::int32_t> units(store_block_frames);
  const std::size_t blocks = (frames_ - in_block_) / store_block_frames;
  const std::size_t bytes = store_block_frames * sizeof(std::int32_t);
  for (std::size_t b = 0; b < blocks; ++b) {
    records::read_working_file(fd_, units.data(), bytes, (b * series_.size() + k) * bytes, "the page's series");
    each(units);
  }
  if (in_block_ > 0) each(std::span<const std::int32_t>(block_.data() + k * store_block_frames, in_block_));
}

void write_live_page(std::ostream& out, const live_page& page)
{
  const std::array<int, 6> each = series_csv_decimals();
  const std::vector<double> decimals(each.begin(), each.end());
  std::string data = "{\"kind\":\"live\",\"title\":" + script_json_string(page.title) + ",\"settings\":" + rows_json(page.settings) +
                     ",\"cams\":" + numbers_json(page.cams) + ",\"hz\":" + numbers_json(page.hz) +
                     ",\"decimals\":" + numbers_json(decimals) + ",\"frame_step_ms\":" + std::to_string(page.frame_step_ms) +
                     ",\"column_ms\":" + std::to_string(page.column_ms) + ",\"history_s\":" + json_number(page.history_s) +
                     ",\"stage\":\"after the inhibition by the other ear\",\"floor_phon\":" + json_number(kadmire::phon_scale_floor) +
                     ",\"warnings\":[]}";
  write_page(out, [&data](std::ostream& o) { o << data; }, true);
}

std::string audio_media_type(const std::filesystem::path& recording)
{
  std::string ext = recording.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> types[] = {
      {".wav", "audio/wav"}, {".wave", "audio/wav"}, {".flac", "audio/flac"}, {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"}, {".oga", "audio/ogg"},  {".opus", "audio/ogg"},  {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"}, {".aifc", "audio/aiff"}, {".caf", "audio/x-caf"}, {".w64", "audio/wav"}};
  for (const auto& [e, type] : types)
    if (ext == e) return type;
  return "";
}

std::optional<page_audio> recording_audio(const std::filesystem::path& recording, const std::filesystem::path& page,
                                          bool embed, std::string& note)
{
  namespace fs = std::filesystem;
  note.clear();
  std::error_code ec;
  if (!fs::is_regular_file(recording, ec)) {
    note = "the recording is not a file that is there: the page does not play it";
    return std::nullopt;
  }
  page_audio audio;
  audio.type = audio_media_type(recording);
  const std::uintmax_t size = fs::file_size(recording, ec);
  if (embed && !ec && size <= max_embedded_audio_bytes) {
    std::ifstream in(recording, std::ios::binary);
    audio.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || audio.bytes.size() != size) throw std::runtime_error("cannot read the recording to put it in the page");
    return audio;
  }
  if (embed)
    note = "the recording is larger than " + std::to_string(max_embedded_audio_bytes >> 20) +
           " MiB: the page links to it instead of holding it";
  const fs::path from = fs::absolute(page, ec).parent_path(), to = fs::absolute(recording, ec);
  audio.path = to.lexically_normal().lexically_relative(from.lexically_normal()).generic_string();
  if (audio.path.empty()) audio.path = to.generic_string();
  return audio;
}

std::string relative_url(std::string_view relative_path)
{
  // Only the unreserved characters of a URL stand for themselves; every other byte (':' that
  // would make a scheme of the first segment, '?' and '#' that would start a query or a
  // fragment, '%', '\\', quotes, control bytes, bytes of any encoding) is written %XX, which a
  // browser turns back into that byte of the file's name.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string url;
  for (const char c : relative_path) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved || b == '/') {
      url += c;
    } else {
      url += '%';
      url += hex[b >> 4];
      url += hex[b & 15];
    }
  }
  // A path that begins with its root or with "//" (another host) is no relative URL: its
  // slashes are kept as the page's own folder's ("./" before it).
  if (!url.empty() && url.front() == '/') url = "." + url;
  return url;
}

void write_corpus_page(std::ostream& out, const corpus_page& page)
{
  std::vector<std::string> links;
  for (const std::string& link : page.links) links.push_back(link.empty() ? std::string() : relative_url(link));
  std::string data = "{\"kind\":\"corpus\",\"title\":" + script_json_string(page.title) +
                     ",\"settings\":" + rows_json(page.settings) + ",\"columns\":" + strings_json(page.columns) +
                     ",\"rows\":[";
  for (std::size_t i = 0; i < page.rows.size(); ++i) {
    if (i) data += ',';
    data += strings_json(page.rows[i]);
  }
  data += "],\"links\":" + strings_json(links) + ",\"warnings\":[";
  for (std::size_t i = 0; i < page.rows.size(); ++i) {
    if (i) data += ',';
    data += strings_json(i < page.warnings.size() ? page.warnings[i] : std::vector<std::string>{});
  }
  data += "],\"summary\":" + script_json_string(page.summary.empty() ? std::string() : relative_url(page.summary)) +
          ",\"headings\":" + strings_json(page.headings) + ",\"first_columns\":" + strings_json(page.first_columns) +
          ",\"unmatched\":" + strings_json(page.unmatched_statuses) + "}";
  write_page(out, [&data](std::ostream& o) { o << data; });
}
