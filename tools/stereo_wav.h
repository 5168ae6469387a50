// Writing a 16-bit stereo WAV file at 32000 Hz for the generator tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes left and right (equal lengths) as a canonical 44-byte-header PCM file. Returns false
// when the file cannot be created or written.
inline bool write_stereo_wav(const std::string& path, const std::vector<int16_t>& left,
                             const std::vector<int16_t>& right)
{
  constexpr uint32_t rate_hz = 32000;
  std::vector<unsigned char> b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
  };
  auto tag = [&b](const char* id) { b.insert(b.end(), id, id + 4); };
  const auto data_bytes = static_cast<uint32_t>(left.size() * 4);
  tag("RIFF");
  put(data_bytes + 36, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(rate_hz, 4);
  put(rate_hz * 4, 4);
  put(4, 2);
  put(16, 2);
  tag("data");
  put(data_bytes, 4);
  for (std::size_t i = 0; i < left.size(); ++i) {
    put(static_cast<uint16_t>(left[i]), 2);
    put(static_cast<uint16_t>(right[i]), 2);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(b.data(), 1, b.size(), out) == b.size();
  return std::fclose(out) == 0 && written;
}
