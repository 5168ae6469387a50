// Writes the bundled example: a stereo 16-bit 32000 Hz file of a 1 kHz tone.
//
// The tone is silent for 0.5 s, sounds for 2 s at the same level in both channels, then is
// silent for 0.5 s again, so that a report shows the loudness rise, settle and decay. It is
// switched on and off with 20 ms raised-cosine ramps: an abrupt switch would splatter energy
// over the whole spectrum and show as a brief loudness peak at each edge. Its
// amplitude is 32767 x 10^(-30/20): 30 dB below a full-scale sinusoid, which the
// calibration tag CdB(100,100) in the file name turns into 70 dB SPL per ear.
#include "tools/stereo_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int sample_rate_hz = 32000;
constexpr double tone_hz = 1000.0;
constexpr double level_re_full_scale_db = -30.0;
constexpr double lead_s = 0.5;
constexpr double tone_s = 2.0;
constexpr double tail_s = 0.5;
constexpr double ramp_s = 0.02;

}  // namespace

int main(int argc, char* argv[])
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example OUTPUT.wav\n");
    return 2;
  }
  const double amplitude = 32767.0 * std::pow(10.0, level_re_full_scale_db / 20.0);
  const long lead = static_cast<long>(lead_s * sample_rate_hz);
  const long tone = static_cast<long>(tone_s * sample_rate_hz);
  const long frames = lead + tone + static_cast<long>(tail_s * sample_rate_hz);
  const double pi = 3.14159265358979323846;

  std::vector<int16_t> samples(static_cast<std::size_t>(frames), 0);
  const long ramp = static_cast<long>(ramp_s * sample_rate_hz);
  for (long i = lead; i < lead + tone; ++i) {
    const long from_edge = std::min(i - lead, lead + tone - 1 - i);
    const double gain = from_edge < ramp ? 0.5 * (1.0 - std::cos(pi * from_edge / ramp)) : 1.0;
    samples[static_cast<std::size_t>(i)] = static_cast<int16_t>(
        std::lround(gain * amplitude * std::sin(2.0 * pi * tone_hz * (i - lead) / sample_rate_hz)));
  }
  if (!write_stereo_wav(argv[1], samples, samples)) {
    std::fprintf(stderr, "make_example: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
