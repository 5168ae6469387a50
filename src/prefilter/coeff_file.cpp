// Reading FIR coefficient files, and the failure of the FIR module.
#include "prefilter/fir.h"

#include "support/messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

using kadmire::error_kind;

namespace {

// Longest title kept; the rest of a longer title line is dropped.
constexpr std::size_t max_title_chars = 79;
// No number in decimal or exponent notation needs more characters than this; a longer
// token is taken for text, not a number.
constexpr std::size_t max_number_chars = 64;

bool is_blank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

// The title: every character of the first line, without its line end. Characters past the
// first max_title_chars are read and dropped, so the count is always taken from the next line.
std::string read_title(std::FILE* in)
{
  std::string title;
  for (int ch = std::getc(in); ch != EOF && ch != '\n'; ch = std::getc(in))
    if (title.size() < max_title_chars) title += static_cast<char>(ch);
  // A file written on a system with CR LF line ends.
  if (!title.empty() && title.back() == '\r') title.pop_back();
  return title;
}

// The next white-space-delimited token, or nothing at the end of the input. A token longer
// than max_number_chars is cut there (it is then no number, and reading stops at it).
std::optional<std::string> read_token(std::FILE* in)
{
  int ch = std::getc(in);
  while (ch != EOF && is_blank(ch)) ch = std::getc(in);
  if (ch == EOF) return std::nullopt;
  std::string token;
  while (ch != EOF && !is_blank(ch) && token.size() <= max_number_chars) {
    token += static_cast<char>(ch);
    ch = std::getc(in);
  }
  if (ch != EOF) std::ungetc(ch, in);
  return token;
}

// A leading '+' is plain decimal notation, but from_chars does not take it.
std::string_view without_plus(const std::string& token)
{
  std::string_view text(token);
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

// The whole token as a finite number, or nothing. "inf", "nan" and partly numeric tokens
// such as "1.5," are not coefficients.
std::optional<double> parse_number(const std::string& token)
{
  const std::string_view text = without_plus(token);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The count: the whole token as a decimal integer. A count beyond the range of a long long
// keeps its text for the message and is treated as far too big (or, when negative, as
// negative).
struct coeff_count {
  long long value = 0;
  std::string text;
};

std::optional<coeff_count> parse_count(const std::string& token)
{
  const std::string_view text = without_plus(token);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text[0] == '-';
    return coeff_count{negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max(),
                       std::string(text)};
  }
  if (ec != std::errc()) return std::nullopt;
  return coeff_count{value, std::to_string(value)};
}

}  // namespace

void fir_quit(kadmire::error_kind kind, const std::string& reason, const std::string& detail)
{
  fail(kind, "\nERROR: Quitting brennik2 due to:\n\t%s %s\n", reason.c_str(),
       detail.c_str());
}

int16_t read_fir_coeffs(std::FILE* coeff_stream, std::vector<float>& c, float gain, const line_sink& diagnostics)
{
  const std::string title = read_title(coeff_stream);

  const std::optional<std::string> count_token = read_token(coeff_stream);
  const std::optional<coeff_count> count = count_token ? parse_count(*count_token) : std::nullopt;
  // Without a count the numbers that follow cannot be checked against anything.
  if (!count)
    fir_quit(error_kind::unreadable_input, "filter file has no size:", "no number of coefficients after the title line");

  if (diagnostics) {
    const long long shown = std::clamp<long long>(count->value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max());
    emit(diagnostics, "\nFIR filter [%s], %d coeffs", title.c_str(), static_cast<int>(shown));
  }
  if (count->value > fir_max_coeffs)
    fir_quit(error_kind::unreadable_input, "filter file too big:",
             count->text + " but can only handle " + std::to_string(fir_max_coeffs) + " coefficients");

  c.assign(fir_max_coeffs, 0.0f);
  long long found = 0;
  while (found < count->value) {
    const std::optional<std::string> token = read_token(coeff_stream);
    if (!token) break;
    const std::optional<double> value = parse_number(*token);
    // A stray word ends the reading like the end of the file: the shortfall is reported below.
    if (!value) break;
    const double scaled = *value * static_cast<double>(gain);
    // A value beyond single precision would become an infinity in the filter.
    if (std::fabs(scaled) > static_cast<double>(std::numeric_limits<float>::max())) break;
    c[static_cast<std::size_t>(found)] = static_cast<float>(scaled);
    ++found;
  }
  // A negative count reads no numbers and always ends here.
  if (found != count->value)
    fir_quit(error_kind::unreadable_input, "filter file incorrect size:",
             count->text + " but only found " + std::to_string(found) + " coefficients");

  emit(diagnostics, "\nGain factor %6.3f (default = 0.997)\n", static_cast<double>(gain));
  return static_cast<int16_t>(count->value);
}
