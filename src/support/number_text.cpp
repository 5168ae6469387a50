// Whole numbers read from texts.
#include "kadmire/kadmire.h"

#include <cctype>
#include <climits>

namespace kadmire {

int parse_leading_int(const std::string& text, std::size_t pos, std::size_t* end)
{
  std::size_t i = pos;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  const std::size_t first_digit = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Digits past the int range are still consumed, so *end lands after the whole number, but
    // value stops growing once it exceeds 2147483648. That bound lets -2147483648 be read exactly
    // and keeps the long long from overflowing.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i == first_digit) {
    // Blanks and a sign already skipped are given back, which is how read_number_pair recognises a
    // missing number.
    if (end) *end = pos;
    return 0;
  }
  if (end) *end = i;
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// "70,80" and "70, 80" give 2; "70 ,80" and "70," give 1 and leave numbers[1] untouched.
int read_number_pair(const std::string& text, std::size_t pos, std::array<int, 2>& numbers)
{
  std::size_t end = pos;
  const int first = parse_leading_int(text, pos, &end);
  if (end == pos) return 0;
  numbers[0] = first;
  if (end >= text.size() || text[end] != ',') return 1;
  const std::size_t second_pos = end + 1;
  const int second = parse_leading_int(text, second_pos, &end);
  if (end == second_pos) return 1;
  numbers[1] = second;
  return 2;
}

}  // namespace kadmire
