// The model at work, line by line: the plain form of the analysis, each channel held whole and
// taken block after block, every stage writing what it did, then the binaural stage and the
// smoothing over the whole run. It is the reference the fast analysis is tested against and
// the form to read when a result needs explaining; it is slow, and its memory grows with the
// input (each channel's specific loudness is kept whole until the binaural stage). A program
// that only wants the loudness uses loudness_stream.
#pragma once

#include "kadmire/kadmire.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kadmire {

// The smoothing coefficients and their time constants in ms, as lines of text.
std::string time_constants_text();

// Filters the samples of a mono 16-bit working file: the samples that follow input's current
// position (samples of them at most; fewer when the file ends first) through the coefficient
// file at coefficient_path (its own gain of 0.997 applied), into a new 16-bit mono WAV file
// at the analysis rate that create_output opens (nullptr: it cannot be created) and that is
// written whole, its header stating the samples it holds. input_name and output_name are the
// files the diagnostic lines name. threads share the blocks of 16384 outputs (0: as many as
// the process may use). Returns the outputs beyond the 16-bit range. Failures throw
// kadmire::error: the coefficient file (unreadable_input) and the output (output_failure),
// each with the prefilter's own message.
clip_count filter_working_file(const std::string& input_name, std::FILE* input, std::int64_t samples,
                               const std::string& output_name, const std::function<std::FILE*()>& create_output,
                               const std::string& coefficient_path, int threads = 0,
                               const diagnostic_sink& diagnostics = {});

// The plain model over whole channels: the left channel, then the right, then finish().
class reference_analysis {
 public:
  // frames: the frames of the run (frames_asked); discard_db and end_ms as in settings.
  reference_analysis(std::int64_t frames, double discard_db, std::optional<std::int32_t> end_ms);
  ~reference_analysis();
  reference_analysis(reference_analysis&&) noexcept;
  reference_analysis& operator=(reference_analysis&&) noexcept;

  // One channel's samples whole, at 32000 Hz and calibration_db for a full-scale 1 kHz
  // sinusoid, block after block into the channel's specific loudness; name is the file its
  // lines name. The first call takes the left channel, the second the right.
  void add_channel(const std::string& name, std::span<const std::int16_t> samples, double calibration_db,
                   const diagnostic_sink& diagnostics = {});
  // After both channels: each ear inhibited by the other and smoothed over the whole run;
  // the frames 0 to frames - 2, those a run of that many frames reports.
  std::vector<frame> finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace kadmire
