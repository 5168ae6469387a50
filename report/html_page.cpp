// The interactive pages: the page template (report/page/page.html, the charting library put in
// by the build) with the data in its place. The data is JSON; long arrays travel as base64 of little-
// endian binary (the loudness series as differences of whole numbers in units of their last
// shown decimal, 16 or 32 bits each, the patterns as 32-bit floats), deflated when zlib is at hand: a browser
// inflates them itself (DecompressionStream), with no request to anything outside the page.
#include "report/html_page.h"

#include "kadmire/kadmire.h"

#include "report/page_assets.h"
#include "report/statistics.h"
#include "report/text_out.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

#ifdef KADMIRE_HAVE_ZLIB
#include <zlib.h>
#endif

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

std::string base64(std::span<const unsigned char> bytes)
{
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v = (unsigned{bytes[i]} << 16) | (two ? unsigned{bytes[i + 1]} << 8 : 0u);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += two ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The bytes as the page carries them: deflated (zlib format) when zlib is at hand.
std::string packed(std::span<const unsigned char> bytes)
{
#ifdef KADMIRE_HAVE_ZLIB
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<unsigned char> z(size);
  if (compress2(z.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK)
    throw std::runtime_error("cannot compress the page's data");
  return base64(std::span<const unsigned char>(z.data(), size));
#else
  return base64(bytes);
#endif
}

template <typename T>
std::span<const unsigned char> bytes_of(const std::vector<T>& v)
{
  return {reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(T)};
}

// The value as a whole number of units of its last shown decimal, rounded as printf rounds
// it for the text (so that the page shows what the CSV shows).
std::int64_t shown_units(double v, int decimals)
{
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string digits;
  for (const char* p = buf; *p; ++p)
    if (*p != '.') digits += *p;
  return std::strtoll(digits.c_str(), nullptr, 10);
}

// The series as the page keeps it: with `decimals` (those of its unit).
std::string series_json(const page_series& s, int decimals)
{
  std::vector<std::int32_t> steps(s.values.size());
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    const double v = s.values[i];
    const std::int64_t units = std::isfinite(v) ? shown_units(v, decimals) : 0;
    const std::int64_t step = units - previous;
    if (step > std::numeric_limits<std::int32_t>::max() || step < std::numeric_limits<std::int32_t>::min())
      throw std::runtime_error("a loudness value is too large for the page");
    steps[i] = static_cast<std::int32_t>(step);
    previous = units;
  }
  // 16 bits a difference when every one fits (the usual case: less to inflate in the browser).
  const bool narrow = std::all_of(steps.begin(), steps.end(), [](std::int32_t d) { return d >= -32768 && d <= 32767; });
  std::string data;
  if (narrow) {
    const std::vector<std::int16_t> short_steps(steps.begin(), steps.end());
    data = packed(bytes_of(short_steps));
  } else {
    data = packed(bytes_of(steps));
  }
  return "{\"kind\":" + script_json_string(s.kind) + ",\"who\":" + script_json_string(s.who) + ",\"unit\":" + script_json_string(s.unit) +
         ",\"decimals\":" + std::to_string(decimals) + ",\"bits\":" + (narrow ? "16" : "32") + ",\"data\":\"" +
         data + "\"}";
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

// The decimals the page keeps every series of a unit with: the most of any of them, since a
// long-term level of one decimal beside a short-term one of two would draw equal values apart.
int unit_decimals(const recording_page& page, const std::string& unit)
{
  int decimals = 0;
  for (const page_series& s : page.series)
    if (s.unit == unit) decimals = std::max(decimals, s.decimals);
  return decimals;
}

const page_series* find_series(const recording_page& page, const char* kind, const char* unit)
{
  for (const page_series& s : page.series)
    if (s.kind == kind && s.who == "both ears" && s.unit == unit) return &s;
  return nullptr;
}

// The maxima with their times, N5 and N10 of the binaural series the page has.
std::vector<page_row> loudness_summary(const recording_page& page)
{
  std::vector<page_row> rows;
  for (const char* kind : {"short-term", "long-term"})
    for (const char* unit : {"sone", "phon"}) {
      const page_series* s = find_series(page, kind, unit);
      if (!s || s->values.empty()) continue;
      const auto at = std::max_element(s->values.begin(), s->values.end()) - s->values.begin();
      const std::int64_t ms = page.first_ms + at;
      rows.push_back({std::string("maximum ") + kind + " loudness" + (std::string(unit) == "phon" ? " level" : ""),
                      fixed(s->values[static_cast<std::size_t>(at)], unit_decimals(page, unit)) + " " + unit + "s at " +
                          fixed(static_cast<double>(ms) / 1000.0, 3) + " s (" + std::to_string(ms) + " ms)"});
    }
  for (const char* unit : {"sone", "phon"}) {
    const page_series* s = find_series(page, "short-term", unit);
    if (!s || s->values.empty()) continue;
    for (const int percent : {n5_percent, n10_percent})
    {
      std::string label = "N";
      label += std::to_string(percent);
      label += " (short-term, ";
      label += unit;
      label += "s)";
      rows.push_back({label, fixed(exceeded_percentile(s->values, percent), unit_decimals(page, unit)) + " " + unit + "s"});
    }
  }
  return rows;
}

std::string patterns_json(const recording_page& page, std::size_t frames)
{
  const std::size_t points = page.cams.size();
  if (page.patterns.empty() || points == 0 || frames == 0) return "null";
  const std::size_t run = std::max<std::size_t>(1, page.frames_per_column);
  const std::size_t columns = (frames + run - 1) / run;
  std::string out = "{\"stage\":" + script_json_string(page.pattern_stage) + ",\"cams\":" + numbers_json(page.cams) +
                    ",\"hz\":" + numbers_json(page.hz) + ",\"frames_per_column\":" + std::to_string(run) +
                    ",\"columns\":" + std::to_string(columns) + ",\"ears\":[";
  for (std::size_t e = 0; e < page.patterns.size(); ++e) {
    const page_pattern& p = page.patterns[e];
    if (p.columns.size() != columns * points) throw std::runtime_error("a pattern of another length than the series");
    if (e) out += ',';
    out += "{\"who\":";
    out += script_json_string(p.who);
    out += ",\"data\":\"";
    out += packed(bytes_of(p.columns));
    out += "\"}";
  }
  return out + "]}";
}

// The template (the library already in its places) with the data in its place.
void write_page(std::ostream& out, const std::string& data)
{
  const std::string_view page(page_template_text, page_template_size);
  constexpr std::string_view mark = "/*@PAGE_DATA@*/";
  const std::size_t found = page.find(mark);
  if (found == std::string_view::npos) throw std::logic_error("the page template lacks a place for its data");
  out << page.substr(0, found) << data << page.substr(found + mark.size());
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

int csv_decimals(const std::string& kind, const std::string& unit)
{
  const int first = kind == "instantaneous" ? inst_sone_col : kind == "short-term" ? short_sone_col : long_sone_col;
  return column_of(first + (unit == "phon" ? 1 : 0)).decimals;
}

bool page_data_compressed()
{
#ifdef KADMIRE_HAVE_ZLIB
  return true;
#else
  return false;
#endif
}

void write_recording_page(std::ostream& out, const recording_page& page)
{
  const std::size_t frames = page.series.empty() ? 0 : page.series.front().values.size();
  std::string data = "{\"kind\":\"recording\",\"title\":" + script_json_string(page.title) +
                     ",\"compressed\":" + (page_data_compressed() ? "true" : "false") +
                     ",\"settings\":" + rows_json(page.settings) +
                     ",\"levels\":[";
  for (std::size_t i = 0; i < page.levels.size(); ++i)
  {
    if (i) data += ',';
    data += strings_json({page.levels[i].begin(), page.levels[i].end()});
  }
  data += "],\"summary\":" + rows_json(loudness_summary(page)) + ",\"first_ms\":" + std::to_string(page.first_ms) +
          ",\"frames\":" + std::to_string(frames) + ",\"series\":[";
  for (std::size_t i = 0; i < page.series.size(); ++i) {
    if (page.series[i].values.size() != frames) throw std::runtime_error("page series of different lengths");
    if (i) data += ',';
    data += series_json(page.series[i], unit_decimals(page, page.series[i].unit));
  }
  data += "],\"patterns\":" + patterns_json(page, frames) + ",\"warnings\":" + strings_json(page.warnings) +
          ",\"index\":" + script_json_string(page.index.empty() ? std::string() : relative_url(page.index)) +
          ",\"floor_phon\":" + json_number(kadmire::phon_scale_floor) + ",\"audio\":";
  if (!page.audio) {
    data += "null";
  } else if (!page.audio->path.empty()) {
    data += "{\"src\":" + script_json_string(relative_url(page.audio->path)) + ",\"type\":" +
            script_json_string(page.audio->type) + ",\"embedded\":false}";
  } else {
    const auto* b = reinterpret_cast<const unsigned char*>(page.audio->bytes.data());
    data += "{\"src\":\"data:" + (page.audio->type.empty() ? std::string("application/octet-stream") : page.audio->type) +
            ";base64," + base64(std::span<const unsigned char>(b, page.audio->bytes.size())) + "\",\"type\":" +
            script_json_string(page.audio->type) + ",\"embedded\":true}";
  }
  data += "}";
  write_page(out, data);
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
  data += "],\"summary\":" + script_json_string(page.summary.empty() ? std::string() : relative_url(page.summary)) + "}";
  write_page(out, data);
}
