/*
 * Pulls the heat maps out of a page's embedded JSON without a general parser: one offset moves
 * forward through the text, and each helper reads a value at it and leaves it just past what was
 * read. Keys are therefore looked for in a fixed order, and a key missing after the current offset
 * ends the reading. Every ear's base64 data is decoded, checked against the size that columns and
 * grid points imply, inflated if needed, and widened from float to double. Failures return
 * nothing, with the reason in `why`.
 */
#include "report/page_reader.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <iterator>
#include <span>
#include <string_view>

#ifdef KADMIRE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// The page's data is JSON written by this project (report/html_page.cpp): the few fields read
// here are found by their keys, in the order the writer puts them.
std::optional<std::string_view> after(std::string_view text, std::string_view key, std::size_t& at)
{
  // Text between `at` and the key is skipped unchecked; `at` moves only when the key is found.
  const std::size_t found = text.find(key, at);
  if (found == std::string_view::npos) return std::nullopt;
  at = found + key.size();
  return text.substr(at);
}

std::optional<double> number_at(std::string_view text, std::size_t& at)
{
  // strtod needs a terminated string, which a view is not, so a short piece is copied; the 40
  // characters keep that copy small however long the page is.
  const std::string digits(text.substr(at, 40));
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (end == digits.c_str()) return std::nullopt;
  at += static_cast<std::size_t>(end - digits.c_str());
  return v;
}

// A whole number of at most 2^53 in magnitude (the counts and times a page writes, exact in a
// double), non-negative unless `signed_ok`: none for another number, so that no count that
// does not fit is cast.
std::optional<std::int64_t> whole_at(std::string_view text, std::size_t& at, bool signed_ok = false)
{
  const auto v = number_at(text, at);
  constexpr double most = 9007199254740992.0;
  // Written as !(... <= most) so that a NaN, which fails every comparison, is refused along with
  // infinities.
  if (!v || !(std::abs(*v) <= most) || *v != std::floor(*v) || (!signed_ok && *v < 0)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// A JSON string of the writer's (its only escapes \uXXXX of ASCII and \" \\), from its opening quote.
std::optional<std::string> string_at(std::string_view text, std::size_t& at)
{
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      at = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    if (text[i] == 'u' && i + 4 < text.size()) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16));
      i += 4;
    } else {
      out += text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
    }
  }
  return std::nullopt;
}

std::optional<std::vector<double>> numbers_at(std::string_view text, std::size_t& at)
{
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  ++at;
  std::vector<double> values;
  while (at < text.size() && text[at] != ']') {
    if (text[at] == ',') ++at;
    const auto v = number_at(text, at);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  // Steps past the ']'. If the text ended first, `at` lands beyond it and the next key search
  // fails.
  ++at;
  return values;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text)
{
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  unsigned v = 0;
  int bits = 0;
  for (const char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else if (c == '=') break;
    else return std::nullopt;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    // A byte is output once eight bits are waiting. "QUI=" gives 16, 20, 8: after 12 bits 1044 >>
    // 4 is 65, after the next six 66824 >> 2 has low byte 66, and the two bits left at '=' are
    // dropped. Older bits shifted out of the unsigned `v` do no harm.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((v >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

std::optional<page_heat_maps> read_page_heat_maps(std::istream& in, std::string& why)
{
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string_view page(whole);
  std::size_t at = 0;
  const auto not_a_page = [&why]() -> std::optional<page_heat_maps> {
    why = "not a recording's page of this version";
    return std::nullopt;
  };
  if (!after(page, "<script id=\"page-data\" type=\"application/json\">{\"kind\":\"recording\"", at)) return not_a_page();
  page_heat_maps maps;
  bool compressed = false;
  {
    // Searched with a copy of the offset, so that `at` stays put and the search for first_ms does
    // not depend on which of the two keys comes first.
    std::size_t c = at;
    if (!after(page, ",\"compressed\":", c)) return not_a_page();
    compressed = page.substr(c, 4) == "true";
  }
  if (!after(page, ",\"first_ms\":", at)) return not_a_page();
  const auto first = whole_at(page, at, true);
  if (!first || !after(page, ",\"frames\":", at)) return not_a_page();
  const auto frames = whole_at(page, at);
  if (!frames) return not_a_page();
  maps.first_ms = static_cast<std::int64_t>(*first);
  maps.frames = static_cast<std::size_t>(*frames);
  if (!after(page, "],\"patterns\":", at)) return not_a_page();
  if (page.substr(at, 4) == "null") {
    why = "the page holds no specific loudness";
    return std::nullopt;
  }
  // Moves the shared `at`, so the calls below must stay in the order of the keys.
  const auto field = [&](std::string_view key) { return after(page, key, at).has_value(); };
  if (!field("{\"stage\":")) return not_a_page();
  const auto stage = string_at(page, at);
  if (!stage || !field(",\"cams\":")) return not_a_page();
  auto cams = numbers_at(page, at);
  if (!cams || !field(",\"hz\":")) return not_a_page();
  auto hz = numbers_at(page, at);
  if (!hz || !field(",\"frames_per_column\":")) return not_a_page();
  const auto run = whole_at(page, at);
  if (!run || *run < 1 || !field(",\"columns\":")) return not_a_page();
  // As many columns as the writer makes of the frames.
  const auto columns = whole_at(page, at);
  // Rounded up, since the last column may be partly filled: 10 frames at 4 a column make (10 + 3)
  // / 4 = 3 columns.
  if (!columns || *columns != (*frames + *run - 1) / *run || !field(",\"ears\":[")) return not_a_page();
  maps.stage = *stage;
  maps.cams = std::move(*cams);
  maps.hz = std::move(*hz);
  maps.frames_per_column = static_cast<std::size_t>(*run);
  const auto points = maps.cams.size();
  // Keeps columns × points × sizeof(float) from wrapping, on which the size checks below rely; an
  // empty grid is let by to avoid dividing by zero.
  if (points > 0 && static_cast<std::size_t>(*columns) > std::numeric_limits<std::size_t>::max() / sizeof(float) / points)
    return not_a_page();
  const std::size_t values = static_cast<std::size_t>(*columns) * points;
  while (at + 1 < page.size() && (page[at] == '{' || (page[at] == ',' && page[at + 1] == '{'))) {
    if (page[at] == ',') ++at;
    if (!field("{\"who\":")) return not_a_page();
    const auto who = string_at(page, at);
    if (!who || !field("\"data\":\"")) return not_a_page();
    // The base64 alphabet has no quote or backslash, so the next quote ends the data.
    const std::size_t end = page.find('"', at);
    if (end == std::string_view::npos) return not_a_page();
    auto bytes = from_base64(page.substr(at, end - at));
    at = end + 2;  // past the quote and the closing brace
    if (!bytes) return not_a_page();
    // The cells are made only for data that can hold them: uncompressed, as many bytes;
    // compressed, deflate makes at most 1032 bytes of one (zlib's own figure).
    const std::size_t size = values * sizeof(float);
    // For 1000 columns of 100 points, 400000 / 1032 = 387, so compressed data under 387 bytes is
    // refused before 400000 bytes are allocated.
    if (compressed ? size / 1032 > bytes->size() : size != bytes->size()) return not_a_page();
    std::vector<float> cells(values);
    if (compressed) {
#ifdef KADMIRE_HAVE_ZLIB
      // Holds the room available going in and the bytes written coming out; data that inflates to
      // less than the full grid is refused too.
      uLongf out_size = static_cast<uLongf>(size);
      if (uncompress(reinterpret_cast<Bytef*>(cells.data()), &out_size, bytes->data(), static_cast<uLong>(bytes->size())) != Z_OK ||
          out_size != size)
        return not_a_page();
#else
      why = "the page's data is compressed, and this build has no zlib to read it";
      return std::nullopt;
#endif
    } else {
      std::copy(bytes->begin(), bytes->end(), reinterpret_cast<unsigned char*>(cells.data()));
    }
    maps.ears.push_back({*who, std::vector<double>(cells.begin(), cells.end())});
  }
  if (maps.ears.empty()) return not_a_page();
  return maps;
}
