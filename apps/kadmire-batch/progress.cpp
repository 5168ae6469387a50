/*
 * Counts finished files and seconds of audio and prints them to standard error with the speed and
 * the time left. A ticker thread prints at intervals, while add_audio, file_done, note and warn
 * may be called from other threads. One mutex guards the audio total, the stop flag and the
 * printing, so lines do not run into each other; the file count is atomic instead. The destructor
 * stops the ticker before it prints the last line.
 */
#include "apps/kadmire-batch/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace batch {

namespace {

// Rounds up below a minute, so 0.4 s left reads 1 s and not 0 s; 3725 s reads 1 h 2 min.
std::string duration_text(double s)
{
  char buf[64];
  if (s < 60) std::snprintf(buf, sizeof buf, "%.0f s", std::ceil(s));
  else if (s < 3600) std::snprintf(buf, sizeof buf, "%d min %d s", static_cast<int>(s / 60), static_cast<int>(std::fmod(s, 60)));
  else std::snprintf(buf, sizeof buf, "%d h %d min", static_cast<int>(s / 3600), static_cast<int>(std::fmod(s, 3600) / 60));
  return buf;
}

// Plain lines (standard error not a terminal) at most this often.
constexpr double plain_interval_s = 30.0;

}  // namespace

std::string progress_text(std::size_t files_done, std::size_t files_total, double audio_done_s, double audio_total_s,
                          double elapsed_s)
{
  char buf[200];
  std::snprintf(buf, sizeof buf, "%zu/%zu files, %.2f h of audio", files_done, files_total, audio_done_s / 3600.0);
  std::string text = buf;
  // The guards keep the divisions from zero. 1200 s of audio in 48 s is 25x; of 3600 s in all,
  // 2400 s remain, so 96 s, or 1 min 36 s, are left.
  if (elapsed_s > 0.05 && audio_done_s > 0) {
    const double speed = audio_done_s / elapsed_s;
    std::snprintf(buf, sizeof buf, ", %.1fx real time", speed);
    text += buf;
    if (files_done < files_total) text += ", about " + duration_text(std::max(0.0, audio_total_s - audio_done_s) / speed) + " left";
  }
  return text;
}

progress_meter::progress_meter(std::size_t total_files, double total_audio_s, bool quiet)
    : total_files_(total_files), total_audio_s_(total_audio_s), quiet_(quiet), terminal_(::isatty(2) == 1)
{
  if (quiet_) return;
  // Without a thread for it (the user at its limit of processes) only the last line is shown.
  try {
    ticker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

progress_meter::~progress_meter()
{
  if (quiet_) return;
  if (ticker_.joinable()) {
    {
      std::lock_guard lock(m_);
      // Set under the mutex, or the ticker could test stop_ just before and then sleep through the
      // notification.
      stop_ = true;
    }
    wake_.notify_all();
    ticker_.join();
  }
  show(true);
}

void progress_meter::add_audio(double seconds)
{
  std::lock_guard lock(m_);
  audio_done_s_ += seconds;
}

void progress_meter::file_done() { ++files_done_; }

void progress_meter::note(const std::string& line)
{
  if (quiet_) return;
  std::lock_guard lock(m_);
  if (terminal_) std::fprintf(stderr, "\r\x1b[K");
  std::fprintf(stderr, "kadmire-batch: %s\n", line.c_str());
}

void progress_meter::warn(const std::string& line)
{
  std::lock_guard lock(m_);
  if (terminal_ && !quiet_) std::fprintf(stderr, "\r\x1b[K");
  std::fprintf(stderr, "kadmire-batch: %s\n", line.c_str());
}

void progress_meter::show(bool final)
{
  std::lock_guard lock(m_);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string text = progress_text(files_done_, total_files_, audio_done_s_, total_audio_s_, elapsed);
  if (terminal_) std::fprintf(stderr, "\r\x1b[Kkadmire-batch: %s%s", text.c_str(), final ? "\n" : "");
  else std::fprintf(stderr, "kadmire-batch: %s\n", text.c_str());
  std::fflush(stderr);
}

void progress_meter::run()
{
  const auto interval = terminal_ ? std::chrono::duration<double>(0.5) : std::chrono::duration<double>(plain_interval_s);
  std::unique_lock lock(m_);
  while (!stop_) {
    wake_.wait_for(lock, interval, [this] { return stop_; });
    if (stop_) break;
    // show locks m_ itself, and a std::mutex must not be locked twice by one thread.
    lock.unlock();
    show(false);
    lock.lock();
  }
}

}  // namespace batch
