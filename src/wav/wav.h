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
