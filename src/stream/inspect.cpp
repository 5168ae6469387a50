// The plain analysis with its lines, over the public face: the prefilter of a working file and
// the reference analysis of whole channels.
#include "kadmire/inspect.h"

#include "model/analyse_channel.h"
#include "model/binaural.h"
#include "model/specific_loudness.h"
#include "model/temporal.h"
#include "prefilter/fir.h"
#include "stream/ear_values.h"
#include "support/messages.h"
#include "support/parallel.h"
#include "wav/wav.h"

#include <limits>

namespace kadmire {

// The leading :: picks the global function; without it this one would call itself without end.
std::string time_constants_text() { return ::time_constants_text(); }

clip_count filter_working_file(const std::string& input_name, std::FILE* input, std::int64_t samples,
                               const std::string& output_name, const std::function<std::FILE*()>& create_output,
                               const std::string& coefficient_path, int threads, const diagnostic_sink& diagnostics)
{
  // A WAV data chunk states its size in 32 bits.
  if (samples < 0 || samples > std::numeric_limits<std::uint32_t>::max() / 2)
    fail(error_kind::invalid_call, "filter_working_file: %lld samples cannot be one working file\n",
         static_cast<long long>(samples));
  // The header describes 16-bit mono PCM: one sample is a block of 2 bytes, so the byte rate is
  // twice the sample rate.
  WavFormat format;
  format.format_tag = 1;
  format.nchans = 1;
  format.sample_rate = static_cast<std::uint32_t>(sample_rate_hz);
  format.block_align = 2;
  format.bits_per_sample = 16;
  format.byte_rate = format.sample_rate * 2;
  // The cast cannot wrap: the largest count let through, 2147483647 samples, makes 4294967294
  // bytes, which still fits 32 bits.
  format.data_bytes = static_cast<std::uint32_t>(2 * samples);
  message_sinks sinks;
  sinks.diagnostics = diagnostics;
  // A thread count of zero or less means every usable processor.
  const clip_record c = fir_sub(input_name, input, output_name, create_output, coefficient_path, format,
                                threads > 0 ? threads : usable_processors(), sinks);
  return clip_count{c.overflows, c.underflows, c.largest, c.smallest};
}

// What add_channel() leaves for finish(): one specific-loudness matrix per channel, and the count
// of channels, which is both the index of the next one and the test that the two are in.
struct reference_analysis::state {
  std::int64_t frames = 0;
  double discard_db = 0.0;
  std::optional<std::int32_t> end_ms;
  dmatrix sp_loud[2];
  int channels_added = 0;
};

reference_analysis::reference_analysis(std::int64_t frames, double discard_db, std::optional<std::int32_t> end_ms)
    : state_(std::make_unique<state>())
{
  // finish() narrows the frame count to int, so a larger one has to be refused here.
  if (frames < 0 || frames > std::numeric_limits<int>::max())
    fail(error_kind::invalid_call, "reference_analysis: %lld frames cannot be analysed whole\n",
         static_cast<long long>(frames));
  state_->frames = frames;
  state_->discard_db = discard_db;
  state_->end_ms = end_ms;
}

// Defined here, where state is complete, because unique_ptr needs the whole type to delete it.
reference_analysis::~reference_analysis() = default;
reference_analysis::reference_analysis(reference_analysis&&) noexcept = default;
reference_analysis& reference_analysis::operator=(reference_analysis&&) noexcept = default;

void reference_analysis::add_channel(const std::string& name, std::span<const std::int16_t> samples,
                                     double calibration_db, const diagnostic_sink& diagnostics)
{
  state& s = *state_;
  if (s.channels_added == 2) fail(error_kind::invalid_call, "reference_analysis: both channels are in already\n");
  const int ch = s.channels_added++;
  // Both matrices at once, before the first channel's lines: a run too long to hold them
  // fails before any work is done.
  if (ch == 0)
    for (dmatrix& m : s.sp_loud) m = matrix(1, sp_loud_rows, 1, s.frames);
  // The end time goes in as a value and a flag, so that an end at 0 ms stays distinct from no end
  // at all.
  analyse_channel_reference(ch, name, samples, calibration_db, 1.0, s.discard_db, s.end_ms.value_or(0),
                            s.end_ms.has_value() ? 1 : 0, s.frames, s.sp_loud[ch], diagnostics);
}

std::vector<frame> reference_analysis::finish()
{
  state& s = *state_;
  if (s.channels_added != 2) fail(error_kind::invalid_call, "reference_analysis: finish() before both channels\n");
  const int frames = static_cast<int>(s.frames);
  binaural_work work = allocate_binaural_work();
  time_series ts = allocate_time_series(frames);
  // The order matters: inhibition needs both channels' matrices and fills the time series, and the
  // integration, which is given nothing but that series, then smooths it. The frames below are
  // read only after both.
  binaural_inhibition(s.sp_loud[0], s.sp_loud[1], frames, work, ts);
  temporal_integration(frames, ts);
  std::vector<frame> out;
  // The last analysed frame is not reported, as in reported_frames(): 100 frames give entries 0 to
  // 98, and 0 or 1 frames give an empty list.
  for (std::int64_t k = 0; k + 1 < s.frames; ++k) {
    const auto i = static_cast<std::size_t>(k);
    frame f{k, ts.both_inst_sones[i], ts.both_inst_phons[i], ts.both_avg1_sones[i], ts.both_avg1_phons[i],
            ts.both_avg2_sones[i], ts.both_avg2_phons[i]};
    for (std::size_t ch = 0; ch < 2; ++ch) f.ear[ch] = ear_values(ts.inst_sones[ch][i], ts.avg1_sones[ch][i], ts.avg2_sones[ch][i]);
    out.push_back(f);
  }
  return out;
}

}  // namespace kadmire
