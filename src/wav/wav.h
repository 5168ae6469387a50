// Reading the RIFF/WAVE layout of 16-bit PCM files and writing the 44-byte header.
#pragma once

#include "support/messages.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct WavFormat {
  uint16_t format_tag = 0;
  uint16_t nchans = 0;
  uint32_t sample_rate = 0;
  uint32_t byte_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint32_t data_bytes = 0;  // size of the data chunk's body
};

// Little-endian fields as a WAV file holds them.
inline uint16_t u16_le(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u32_le(const unsigned char* p)
{
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// The 16-bit samples of bytes (two per sample, little-endian) into samples[0 .. count - 1].
inline void decode_samples(const unsigned char* bytes, std::size_t count, int16_t* samples)
{
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(u16_le(bytes + 2 * i));
}

struct file_closer {
  void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
// A C stream closed when it goes out of scope (or when reset).
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Opens path, checks the RIFF/WAVE header against the length on disk, walks the chunks
// to the first "data" chunk and fills format. On return stream is positioned at the first
// sample. Every refusal throws kadmire::error; a RIFF size that disagrees with the length on
// disk is a notice, other chunks than "fmt " and "data" are diagnostic lines. Returns 0.
int read_headers(const std::string& path, file_handle& stream, int64_t& file_length,
                 uint32_t& data_bytes, WavFormat& format, const message_sinks& out = {});

// Writes the 44-byte header of a 16-bit PCM file with data_bytes bytes of samples, taking
// format_tag, nchans and sample_rate from format; byte rate and block align are computed.
void write_wav_header(std::FILE* out, uint32_t data_bytes, const WavFormat& format);
