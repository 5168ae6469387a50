/*
 * Each update enters through add, which queues its event text and folds its frames into ranges;
 * for_new_page later gives out both, the reduced event first. Frames of a stretch still being
 * filled are not in the reduced event yet. There is no lock here, so callers on several threads
 * must take turns.
 */
#include "apps/kadmire-live/history.h"

#include <cmath>
#include <cstdio>

namespace live {

std::array<double, served_series> served_values(const kadmire::frame& f)
{
  std::array<double, served_series> v{};
  std::size_t at = 0;
  for (const auto& values : {kadmire::series_values(f), kadmire::series_values(f.ear[0]), kadmire::series_values(f.ear[1])})
    for (const double x : values) v[at++] = x;
  return v;
}

std::string served_number(double v, int decimals)
{
  // NaN and infinity cannot be written in JSON.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A limit of 5 stretches becomes 4, one of 1 or 0 becomes 2, and a first stretch of 0 frames
// becomes 1.
session_history::session_history(std::size_t recent_updates, std::size_t recent_bytes, std::size_t most_stretches,
                                 std::size_t first_stretch_frames)
    : most_updates_(recent_updates),
      most_bytes_(recent_bytes),
      // Merged two by two: an even number, at least two.
      most_stretches_(std::max<std::size_t>(2, most_stretches / 2 * 2)),
      stretch_frames_(std::max<std::size_t>(1, first_stretch_frames))
{
}

void session_history::add(std::shared_ptr<const std::string> event, const std::vector<kadmire::frame>& frames)
{
  // The size is read before the pointer is moved away; event must not be null.
  recent_size_ += event->size();
  recent_.push_back(std::move(event));
  // The byte limit spares the newest event, even one larger than the limit by itself.
  while (recent_.size() > most_updates_ || (recent_size_ > most_bytes_ && recent_.size() > 1)) {
    recent_size_ -= recent_.front()->size();
    recent_.pop_front();
  }

  for (const kadmire::frame& f : frames) {
    if (filling_.frames == 0) filling_.first_ms = f.ms;
    filling_.last_ms = f.ms;
    const auto values = served_values(f);
    for (std::size_t k = 0; k < served_series; ++k)
      if (std::isfinite(values[k])) filling_.series[k].take(values[k]);
    if (++filling_.frames < stretch_frames_) continue;
    whole_.push_back(filling_);
    filling_ = {};
    if (whole_.size() < most_stretches_) continue;
    // Two by two: each pair's range is the range of both.
    std::deque<history_stretch> merged;
    // With a limit of 4 and stretches of 10 frames, four become two of 20. filling_ was just
    // emptied, so the doubled length applies from the next frame on.
    for (std::size_t i = 0; i + 1 < whole_.size(); i += 2) {
      history_stretch m = whole_[i];
      const history_stretch& next = whole_[i + 1];
      m.last_ms = next.last_ms;
      m.frames += next.frames;
      for (std::size_t k = 0; k < served_series; ++k) m.series[k].take(next.series[k]);
      merged.push_back(m);
    }
    whole_.swap(merged);
    stretch_frames_ *= 2;
  }
}

std::string session_history::reduced_event() const
{
  std::string j = "event: reduced\ndata: {\"stretch_frames\":" + std::to_string(stretch_frames_) + ",\"stretches\":[";
  static const std::array<int, kadmire::series_count> decimals = series_csv_decimals();
  for (std::size_t i = 0; i < whole_.size(); ++i) {
    const history_stretch& s = whole_[i];
    if (i) j += ',';
    j += '[' + std::to_string(s.first_ms) + ',' + std::to_string(s.last_ms);
    for (std::size_t k = 0; k < served_series; ++k) {
      const auto& r = s.series[k];
      // The three groups of series share one table of decimals, so the index starts again at each
      // group.
      const int d = decimals[k % kadmire::series_count];
      j += ',' + (r.empty ? std::string("null") : served_number(r.lo, d));
      j += ',' + (r.empty ? std::string("null") : served_number(r.hi, d));
    }
    j += ']';
  }
  // The blank line ends a Server-Sent Event.
  j += "]}\n\n";
  return j;
}

std::vector<std::shared_ptr<const std::string>> session_history::for_new_page() const
{
  std::vector<std::shared_ptr<const std::string>> out;
  out.reserve(recent_.size() + 1);
  if (!whole_.empty()) out.push_back(std::make_shared<const std::string>(reduced_event()));
  // Copies pointers, not the events' texts.
  out.insert(out.end(), recent_.begin(), recent_.end());
  return out;
}

std::size_t session_history::bytes() const
{
  // An estimate: filling_ is inside sizeof *this, but the deques' own overhead is left out.
  std::size_t b = sizeof *this + recent_size_ + recent_.size() * (sizeof(std::shared_ptr<const std::string>) + sizeof(std::string));
  return b + whole_.size() * sizeof(history_stretch);
}

}  // namespace live
