// Writing the 44-byte header of a 16-bit PCM WAV file, and samples as such a file holds them.
#include "kadmire/kadmire.h"

#include "support/messages.h"
#include "wav/wav.h"

#include <cstring>

namespace {

constexpr std::size_t header_bytes = 44;
// The bytes before the block align: what is written of a header whose channel count is refused.
constexpr std::size_t bytes_before_block_align = 32;

void put_u16(unsigned char* p, uint16_t v)
{
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char* p, uint32_t v)
{
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>((v >> (8 * k)) & 0xff);
}

std::array<unsigned char, header_bytes> header_of(uint32_t data_bytes, const WavFormat& format)
{
  std::array<unsigned char, header_bytes> h{};
  unsigned char* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_u32(p + 4, data_bytes + static_cast<uint32_t>(header_bytes - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_u32(p + 16, 16);
  put_u16(p + 20, format.format_tag);
  put_u16(p + 22, format.nchans);
  put_u32(p + 24, format.sample_rate);
  put_u32(p + 28, static_cast<uint32_t>(format.nchans) * format.sample_rate * 2);
  put_u16(p + 32, static_cast<uint16_t>(2 * format.nchans));
  put_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data_bytes);
  return h;
}

bool writable_channels(int channels) { return channels == 1 || channels == 2; }

}  // namespace

void write_wav_header(std::FILE* out, uint32_t data_bytes, const WavFormat& format)
{
  const auto h = header_of(data_bytes, format);
  // The channel count is checked only after the byte rate, so a refused record leaves the
  // first 32 bytes of the header in the stream.
  if (!writable_channels(format.nchans)) {
    std::fwrite(h.data(), 1, bytes_before_block_align, out);
    std::fflush(out);
    fail(kadmire::error_kind::invalid_call, "nchans must equal 1 or 2\n");
  }
  std::fwrite(h.data(), 1, h.size(), out);
}

namespace kadmire {

std::array<unsigned char, 44> wav_header(int channels, int sample_rate, std::uint32_t data_bytes)
{
  if (!writable_channels(channels)) fail(error_kind::invalid_call, "nchans must equal 1 or 2\n");
  WavFormat format;
  format.format_tag = 1;
  format.nchans = static_cast<uint16_t>(channels);
  format.sample_rate = static_cast<uint32_t>(sample_rate);
  return header_of(data_bytes, format);
}

void append_wav_samples(std::span<const std::int16_t> samples, std::vector<unsigned char>& bytes)
{
  const std::size_t at = bytes.size();
  bytes.resize(at + 2 * samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) put_u16(bytes.data() + at + 2 * k, static_cast<uint16_t>(samples[k]));
}

void append_decoded_samples(std::span<const unsigned char> bytes, std::vector<std::int16_t>& samples)
{
  const std::size_t at = samples.size();
  samples.resize(at + bytes.size() / 2);
  decode_samples(bytes.data(), bytes.size() / 2, samples.data() + at);
}

}  // namespace kadmire
