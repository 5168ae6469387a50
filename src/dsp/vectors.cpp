// 1-based vectors and matrices of the numerical toolkit, and its error (thrown).
#include "dsp/vectors.h"

#include "support/messages.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

// Builds zero-filled storage from inclusive index bounds and turns impossible sizes and failed
// allocations alike into numerical_error, so a caller gets a usable object or an exception.
void numerical_error(const std::string& text, kadmire::error_kind kind)
{
  fail(kind, "Numerical toolkit run-time error...\n%s\n...now exiting to system...\n",
       text.c_str());
}

namespace {

template <typename T>
std::vector<T> allocate(long low, long high, const char* failure_text)
{
  assert(low >= 0);
  // An empty range, high == low - 1, passes; the largest long is refused because high + 1 below
  // would overflow.
  if (high < low - 1 || high >= std::numeric_limits<long>::max()) numerical_error(failure_text);
  try {
    // Elements below low are allocated too, so indexes need no offset: 1..5 takes six elements.
    return std::vector<T>(static_cast<std::size_t>(high + 1), T{});
  } catch (const std::bad_alloc&) {
    // numerical_error does not return, so no value is needed after the handlers.
    numerical_error(failure_text);
  } catch (const std::length_error&) {
    numerical_error(failure_text);
  }
}

}  // namespace

std::vector<int16_t> svector(long low, long high) { return allocate<int16_t>(low, high, "allocation error in svector()"); }
std::vector<double> dvector(long low, long high) { return allocate<double>(low, high, "allocation failure in dvector()"); }

dmatrix matrix(long row_low, long row_high, long col_low, long col_high)
{
  dmatrix m;
  m.row_low = row_low;
  m.row_high = row_high;
  m.col_low = col_low;
  m.col_high = col_high;
  // Both bounds are inclusive: 1..3 is three rows, 1..0 none.
  const long rows = row_high - row_low + 1;
  m.cols = col_high - col_low + 1;
  if (rows < 0) numerical_error("allocation failure 1 in matrix()");
  if (m.cols < 0) numerical_error("allocation failure 2 in matrix()");
  // rows x cols must not wrap around: a wrapped product would give a small block that the
  // matrix's indexes run past.
  if (rows > 0 && static_cast<std::size_t>(m.cols) > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(rows))
    numerical_error("allocation failure 2 in matrix()");
  try {
    // Unlike the vectors, no spare elements: rows 1..3 by columns 1..4 take 12 doubles, with (2,
    // 1) at data[4].
    m.data.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(m.cols), 0.0);
  } catch (const std::bad_alloc&) {
    numerical_error("allocation failure 2 in matrix()");
  } catch (const std::length_error&) {
    numerical_error("allocation failure 2 in matrix()");
  }
  return m;
}
