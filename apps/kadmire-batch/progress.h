// Progress of a batch on standard error: a line updated in place on a terminal, a plain line
// now and then otherwise, nothing when quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace batch {

// "12/100 files, 0.33 h of audio, 25.1x real time, about 1 min 20 s left": files done of
// the total, hours of audio analysed, audio seconds per second of wall time, and the time
// the rest of the audio takes at that speed.
std::string progress_text(std::size_t files_done, std::size_t files_total, double audio_done_s, double audio_total_s,
                          double elapsed_s);

class progress_meter {
 public:
  // total_audio_s: the audio of the files to analyse (not of the files skipped).
  progress_meter(std::size_t total_files, double total_audio_s, bool quiet);
  ~progress_meter();  // the last line
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;

  void add_audio(double seconds);
  void file_done();
  // A line of its own (a file that failed), printed without tearing the progress line.
  void note(const std::string& line);
  // A line "kadmire-batch: LINE" that --quiet does not silence (what a result must be read
  // with, such as its clipping), above the progress line.
  void warn(const std::string& line);

 private:
  void show(bool final);
  void run();

  const std::size_t total_files_;
  const double total_audio_s_;
  const bool quiet_, terminal_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::size_t> files_done_{0};
  std::mutex m_;
  double audio_done_s_ = 0;
  bool stop_ = false;
  std::condition_variable wake_;
  std::thread ticker_;
};

}  // namespace batch
