// Writes the bundled example: a stereo 16-bit 32000 Hz file of a 1 kHz tone.
//
// The tone is silent for 0.5 s, sounds for 2 s at the same level in both channels, then is
// silent for 0.5 s again, so that a report shows the loudness rise, settle and decay. Its
// amplitude is 32767 x 10^(-30/20): 30 dB below a full-scale sinusoid, which the
// calibration tag CdB(100,100) in the file name turns into 70 dB SPL per ear.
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

void put_le(std::vector<unsigned char>& out, uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}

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

  std::vector<unsigned char> bytes;
  const uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  put_le(bytes, data_bytes + 36, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(bytes, 16, 4);
  put_le(bytes, 1, 2);
  put_le(bytes, 2, 2);
  put_le(bytes, sample_rate_hz, 4);
  put_le(bytes, sample_rate_hz * 4, 4);
  put_le(bytes, 4, 2);
  put_le(bytes, 16, 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put_le(bytes, data_bytes, 4);
  for (long i = 0; i < frames; ++i) {
    double x = 0.0;
    if (i >= lead && i < lead + tone) x = amplitude * std::sin(2.0 * pi * tone_hz * (i - lead) / sample_rate_hz);
    const auto s = static_cast<int16_t>(std::lround(x));
    put_le(bytes, static_cast<uint16_t>(s), 2);
    put_le(bytes, static_cast<uint16_t>(s), 2);
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "make_example: cannot create %s\n", argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "make_example: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
