// Text helpers shared by the outputs: escaping of outside text and number formatting.
#include "report/text_out.h"

#include <cstdint>
#include <cstdio>

#ifndef KADMIRE_VERSION
// Taken only when the build passes no KADMIRE_VERSION of its own, so kadmire_version() has a
// string to return either way.
#define KADMIRE_VERSION "unknown"
#endif

const char* kadmire_version() { return KADMIRE_VERSION; }

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the byte there starts
// none (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i)
{
  // The cast matters where char is signed: 0xe9 would otherwise compare as a negative number and
  // fall under lead < 0x80.
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  std::size_t n = 0;
  uint32_t code = 0;
  uint32_t smallest = 0;
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms, and leads above 0xf4
  // because they exceed U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) { n = 2; code = lead & 0x1fu; smallest = 0x80; }
  else if (lead >= 0xe0 && lead <= 0xef) { n = 3; code = lead & 0x0fu; smallest = 0x800; }
  else if (lead >= 0xf0 && lead <= 0xf4) { n = 4; code = lead & 0x07u; smallest = 0x10000; }
  else return 0;
  // Must come before the loop, which reads up to text[i + n - 1].
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xc0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i + k) & 0x3fu);
  }
  // Catches what the lead byte alone cannot: e0 80 af decodes to 0x2f, below the 0x800 a
  // three-byte form must reach, so it is refused.
  if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string printable_text(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    const auto c = static_cast<uint8_t>(text[i]);
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7f))) {
      out += '?';
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string xml_escape(std::string_view text)
{
  std::string out;
  // Going byte by byte is fine here, as every byte of a multi-byte sequence is 0x80 or above and
  // matches no case.
  for (char c : printable_text(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json_string(std::string_view text)
{
  std::string out = "\"";
  char buf[8];
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    const auto c = static_cast<uint8_t>(text[i]);
    if (n == 0) {
      // Not UTF-8: the byte as the lone surrogate U+DC00 + byte (0x80..0xFF), which no UTF-8
      // text holds, so the escape is reversible.
      std::snprintf(buf, sizeof buf, "\\u%04x", 0xdc00u + c);
      out += buf;
      ++i;
      continue;
    }
    if (n == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

std::string fixed_text(double value, int decimals)
{
  char buf[64];
  // Rounding keeps the sign, so -0.001 with 2 decimals gives "-0.00"; a negative decimals counts
  // as none given, which means six.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string formatted(const char* format, double value)
{
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}
