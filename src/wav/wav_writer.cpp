// Writing the 44-byte header of a 16-bit PCM WAV file.
#include "support/messages.h"
#include "wav/wav.h"

#include <cstdlib>

namespace {

void write_u16(std::FILE* out, uint16_t v)
{
  const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, out);
}

void write_u32(std::FILE* out, uint32_t v)
{
  const unsigned char b[4] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                              static_cast<unsigned char>((v >> 16) & 0xff), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, out);
}

}  // namespace

void write_wav_header(std::FILE* out, uint32_t data_bytes, const WavFormat& format)
{
  std::fwrite("RIFF", 1, 4, out);
  write_u32(out, data_bytes + 36);
  std::fwrite("WAVE", 1, 4, out);
  std::fwrite("fmt ", 1, 4, out);
  write_u32(out, 16);
  write_u16(out, format.format_tag);
  write_u16(out, format.nchans);
  write_u32(out, format.sample_rate);
  write_u32(out, static_cast<uint32_t>(format.nchans) * format.sample_rate * 2);
  // The channel count is checked only here, after the byte rate, so a refused record
  // leaves the first 32 bytes of the header in the stream.
  if (format.nchans != 1 && format.nchans != 2) {
    std::fflush(out);
    fail(kadmire::error_kind::invalid_call, "nchans must equal 1 or 2\n");
  }
  write_u16(out, format.nchans == 1 ? 2 : 4);
  write_u16(out, 16);
  std::fwrite("data", 1, 4, out);
  write_u32(out, data_bytes);
}
