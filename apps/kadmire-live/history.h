// The history of a live session that a page opened later is sent first, in memory that does
// not grow with the session: the last ten minutes of updates whole (the page's own resolution),
// and the whole session at a reduced resolution, for each stretch of consecutive served frames
// the smallest and the largest value of every loudness series (report/html_page's rule for the
// pages of long recordings, so that no peak is hidden). The stretches start at a tenth of a
// second; when there are history_stretches of them, they are merged two by two, so that a
// stretch spans twice the frames and their number halves: the reduced history holds between
// history_stretches / 2 and history_stretches stretches whatever the session's length. The
// specific loudness is kept in the recent updates only.
#pragma once

#include "kadmire/kadmire.h"
#include "report/html_page.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace live {

// The updates kept whole: the last ten minutes (6000 updates), and at most 128 MiB of them.
inline constexpr std::size_t history_updates = 6000;
inline constexpr std::size_t history_bytes = std::size_t{128} << 20;
// The most stretches of the reduced history, and the served frames of a stretch at the start.
inline constexpr std::size_t history_stretches = 2048;
inline constexpr std::size_t history_first_stretch_frames = 10;

// The eighteen loudness values of a served frame, in the page's order: the six series of both
// ears, then of the left ear, then of the right ear (kadmire::series_names each time).
inline constexpr std::size_t served_series = 3 * kadmire::series_count;
std::array<double, served_series> served_values(const kadmire::frame& f);
// A value as an update sends it: at its decimals (series_csv_decimals), null for none.
std::string served_number(double v, int decimals);

// One stretch of consecutive served frames: its first and last frame's times and, for each
// series, the smallest and the largest of its values (a frame without a value, null in its
// update, is left out; a stretch with none for a series has an empty range).
struct history_stretch {
  std::int64_t first_ms = 0, last_ms = 0;
  std::size_t frames = 0;
  std::array<stretch_range<double>, served_series> series;
};

class session_history {
 public:
  explicit session_history(std::size_t recent_updates = history_updates, std::size_t recent_bytes = history_bytes,
                           std::size_t most_stretches = history_stretches,
                           std::size_t first_stretch_frames = history_first_stretch_frames);

  // One update: its event as sent (the Server-Sent Event's whole text) and the frames in it.
  void add(std::shared_ptr<const std::string> event, const std::vector<kadmire::frame>& frames);

  // What a page opened now is sent before the live updates: the reduced history's event (none
  // before its first stretch is whole), then the recent updates.
  std::vector<std::shared_ptr<const std::string>> for_new_page() const;
  // The reduced history as one event named reduced (docs/schema/live-event.schema.json).
  std::string reduced_event() const;

  // The whole stretches, oldest first, and the served frames each spans.
  const std::deque<history_stretch>& stretches() const { return whole_; }
  std::size_t stretch_frames() const { return stretch_frames_; }
  std::size_t recent_updates() const { return recent_.size(); }
  // The memory the history holds (the recent events' texts, the stretches), in bytes.
  std::size_t bytes() const;

 private:
  std::size_t most_updates_, most_bytes_, most_stretches_, stretch_frames_;
  std::deque<std::shared_ptr<const std::string>> recent_;
  std::size_t recent_size_ = 0;
  std::deque<history_stretch> whole_;
  history_stretch filling_;
};

}  // namespace live
