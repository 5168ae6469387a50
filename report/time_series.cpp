#include "report/time_series.h"

#include "report/statistics.h"
#include "report/text_out.h"

#include <charconv>
#include <cstdio>

namespace records {

namespace {

bool has_percentiles(int col) { return col == short_sone_col || col == short_phon_col; }
bool has_maximum(int col) { return col >= short_sone_col; }

}  // namespace

time_series_writer::time_series_writer(std::ostream& rows, bool full, const std::filesystem::path& spill_folder)
    : rows_(rows), full_(full)
{
  if (full_)
    for (int col : {short_sone_col, short_phon_col})
      values_[static_cast<std::size_t>(col)] = std::make_unique<ranked_values>(spill_folder);
}

void time_series_writer::add(const kadmire::frame& f)
{
  const std::array<double, kadmire::series_count> values = kadmire::series_values(f);
  line_ = std::to_string(f.ms);
  char text[64];
  for (int col = 1; col < ::column_count; ++col) {
    const int n = full_ ? std::snprintf(text, sizeof text, "%.9g", values[col - 1])
                        : std::snprintf(text, sizeof text, "%.*f", column_of(col).decimals, values[col - 1]);
    line_ += ',';
    line_.append(text, static_cast<std::size_t>(n));
    if (!has_maximum(col)) continue;
    // The value as the companion reads it back from the text.
    double printed = values[col - 1];
    std::from_chars(text, text + n, printed);
    column_state& c = columns_[static_cast<std::size_t>(col)];
    if (!c.any || printed > c.largest) {
      c.any = true;
      c.largest = printed;
      c.largest_text.assign(text, static_cast<std::size_t>(n));
    }
    if (has_percentiles(col)) {
      // The mean of the values as computed (as before: their sum is no printed value).
      c.sum += full_ ? values[col - 1] : printed;
      if (full_) values_[static_cast<std::size_t>(col)]->add(printed);
      else ++c.counts[printed];
    }
  }
  line_ += '\n';
  rows_ << line_;
  ++count_;
}

std::string time_series_writer::maximum(int col) const
{
  const column_state& c = columns_[static_cast<std::size_t>(col)];
  return c.any ? c.largest_text : std::string();
}

std::string time_series_writer::exceeded(int col, int percent) const
{
  const column_state& c = columns_[static_cast<std::size_t>(col)];
  if (full_) {
    const ranked_values& v = *values_[static_cast<std::size_t>(col)];
    if (v.size() == 0) return {};
    // The rank taken on the printed values gives the value the rank on the computed ones
    // prints: rounding to nine digits keeps their order.
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", v.exceeded(percent));
    return text;
  }
  if (count_ == 0 || c.counts.empty()) return {};
  // The companion's rank, counted down from the largest printed value.
  const std::size_t rank = exceeded_rank(count_, percent);
  std::size_t passed = 0;
  for (auto it = c.counts.rbegin(); it != c.counts.rend(); ++it) {
    passed += static_cast<std::size_t>(it->second);
    if (passed > rank) return fixed_text(it->first, column_of(col).decimals);
  }
  return {};
}

std::string time_series_writer::mean(int col) const
{
  const column_state& c = columns_[static_cast<std::size_t>(col)];
  if (count_ == 0 || !c.any) return {};
  const double m = c.sum / static_cast<double>(count_);
  if (!full_) return fixed_text(m, column_of(col).decimals);
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", m);
  return text;
}

}  // namespace records
