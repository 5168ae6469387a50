// Final report of a run: the binaural loudness table with its maxima, or the fixed listing.
#include "apps/kadmire/report.h"

void report_printer::print_heading()
{
  if (heading_printed_) return;
  heading_printed_ = true;
  print_table_heading(out_);
}

void report_printer::add(const kadmire::frame& f)
{
  if (fixed_listing_) {
    if (f.ms >= listing_first_ms && f.ms <= listing_last_ms) listing_.push_back(f.short_term_phon);
    return;
  }
  print_heading();
  // Rows never start before the first frame, whatever -b asked for.
  if (f.ms < begin_time_) return;
  print_table_row(out_, f);
  const double values[4] = {f.short_term_sone, f.short_term_phon, f.long_term_sone, f.long_term_phon};
  for (std::size_t k = 0; k < 4; ++k)
    if (values[k] > maxima_[k]) maxima_[k] = values[k];
}

void report_printer::finish()
{
  if (fixed_listing_) {
    print_listing(out_, listing_);
    return;
  }
  print_heading();
  print_table_end(out_, maxima_);
}
