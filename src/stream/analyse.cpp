// The one-call analysis of a stereo signal held whole: its levels, then its loudness.
#include "kadmire/kadmire.h"

#include "support/messages.h"

#include <algorithm>

namespace kadmire {

// ---- analyse ----------------------------------------------------------------------------------

analysis analyse(std::span<const std::int16_t> interleaved, const settings& s)
{
  if (interleaved.size() % 2 != 0)
    fail(error_kind::invalid_call, "analyse: %zu samples are not a whole number of stereo frames\n",
         interleaved.size());
  analysis a;
  level_meter meter(2, sample_rate_hz);
  meter.add(interleaved);
  const std::vector<channel_levels> levels = meter.levels();
  // The meter reads the samples as they came in, before any prefilter, which the stream applies
  // only to its own buffers.
  a.levels = {levels[0], levels[1]};

  loudness_stream stream(s);
  // Pieces of a second keep the intermediate batches small.
  constexpr std::size_t piece = 2 * sample_rate_hz;
  // Pieces must be appended in the order the stream returns them, or the rows of the
  // specific-loudness arrays would no longer line up with the frames.
  const auto append = [&a](frame_batch&& b) {
    a.frames.insert(a.frames.end(), b.frames.begin(), b.frames.end());
    for (int ch = 0; ch < 2; ++ch) {
      a.specific[ch].insert(a.specific[ch].end(), b.specific[ch].begin(), b.specific[ch].end());
      a.specific_inhibited[ch].insert(a.specific_inhibited[ch].end(), b.specific_inhibited[ch].begin(),
                                      b.specific_inhibited[ch].end());
    }
  };
  // A piece has an even length, so each call passes whole stereo frames, as add() demands; the
  // last takes what is left.
  for (std::size_t at = 0; at < interleaved.size(); at += piece)
    append(stream.add(interleaved.subspan(at, std::min(piece, interleaved.size() - at))));
  // Frames still held back for a full batch come out only here, after the last add().
  stream_end end = stream.finish();
  append(std::move(end.rest));
  a.maxima = end.maxima;
  a.clipped = end.clipped;
  return a;
}

}  // namespace kadmire
