// The values of the options that kadmire-batch and kadmire-live share, read by one set of
// rules: a pair L,R with or without brackets ("(A,B)", as the command line's -c and -F write
// it), decimal and whole numbers that take the whole text, and the one message of each
// option's refusal.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// Wrong usage: the message names what is wrong (exit status 2).
class usage_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A decimal number taking the whole text, finite.
inline std::optional<double> decimal_number(const std::string& text)
{
  double v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A whole number taking the whole text.
inline std::optional<int> whole_number(const std::string& text)
{
  int v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

// The count values of "A,B,..." or "(A,B,...)", split at each separator; nothing for another
// count of values.
inline std::optional<std::vector<std::string>> values_of(std::string text, std::size_t count, char separator = ',')
{
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') text = text.substr(1, text.size() - 2);
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (parts.size() != count) return std::nullopt;
  return parts;
}

// "A,B" or "(A,B)" split at its one separator.
inline std::optional<std::array<std::string, 2>> pair_of(const std::string& text, char separator = ',')
{
  const auto v = values_of(text, 2, separator);
  if (!v) return std::nullopt;
  return std::array<std::string, 2>{(*v)[0], (*v)[1]};
}

// --calibration L,R: two levels in dB SPL.
inline std::array<double, 2> calibration_option(const std::string& text)
{
  const auto p = pair_of(text);
  const auto l = p ? decimal_number((*p)[0]) : std::nullopt, r = p ? decimal_number((*p)[1]) : std::nullopt;
  if (!l || !r) throw usage_error("--calibration needs two levels in dB, L,R (for example 100,100), not '" + text + "'");
  return {*l, *r};
}

// --channels L,R: the channels (from 1) the ears hear, returned counted from 0.
inline std::array<int, 2> channels_option(const std::string& text)
{
  const auto p = pair_of(text);
  const auto l = p ? whole_number((*p)[0]) : std::nullopt, r = p ? whole_number((*p)[1]) : std::nullopt;
  if (!l || !r || *l < 1 || *r < 1)
    throw usage_error("--channels needs two channel numbers from 1, L,R (for example 1,2), not '" + text + "'");
  return {*l - 1, *r - 1};
}

// --filters L,R: two coefficient files, or none.
inline std::array<std::string, 2> filters_option(const std::string& text)
{
  const auto p = pair_of(text);
  if (!p || (*p)[0].empty() || (*p)[1].empty())
    throw usage_error("--filters needs two coefficient files or none, L,R (for example df.32k,none), not '" + text + "'");
  return *p;
}

}  // namespace cli
