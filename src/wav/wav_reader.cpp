// Reading the RIFF/WAVE layout of a 16-bit PCM file up to its first sample.
#include "wav/wav.h"

#include "support/messages.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t riff_header_bytes = 12;
constexpr int64_t chunk_header_bytes = 8;
constexpr uint32_t fmt_field_bytes = 16;

constexpr auto layout = kadmire::error_kind::unsupported_layout;

[[noreturn]] void refuse_bytes_left(int64_t bytes_left)
{
  fail(layout, "There are only %ld bytes left when trying to read an 8 byte header,  exiting\n",
       static_cast<long>(bytes_left));
}

// Reads the 16 bytes of format fields of a "fmt " chunk whose declared size is chunk_bytes.
void read_format_fields(std::FILE* in, uint32_t chunk_bytes, WavFormat& format)
{
  // A chunk declaring fewer bytes than the fields it must hold would put every later
  // chunk out of step; there is no sound way to read such a file.
  if (chunk_bytes < fmt_field_bytes) {
    fail(layout, "read_headers: fmt chunk of %u bytes is too short, %u needed\n", chunk_bytes, fmt_field_bytes);
  }
  unsigned char b[fmt_field_bytes];
  if (std::fread(b, 1, fmt_field_bytes, in) != fmt_field_bytes) refuse_bytes_left(0);
  format.format_tag = u16_le(b);
  if (format.format_tag != 1) {
    fail(layout, "Not a PCM wave, exiting ...\n\n");
  }
  format.nchans = u16_le(b + 2);
  format.sample_rate = u32_le(b + 4);
  format.byte_rate = u32_le(b + 8);
  format.block_align = u16_le(b + 12);
  format.bits_per_sample = u16_le(b + 14);
  if (format.bits_per_sample != 16) {
    fail(layout, "We need 16 bit integers, this file contains %d bit integers\nexiting\n", format.bits_per_sample);
  }
  if (chunk_bytes > fmt_field_bytes) std::fseek(in, static_cast<long>(chunk_bytes - fmt_field_bytes), SEEK_CUR);
}

}  // namespace

int read_headers(const std::string& path, file_handle& stream, int64_t& file_length, uint32_t& data_bytes,
                 WavFormat& format, const message_sinks& out)
{
  stream.reset(std::fopen(path.c_str(), "rb"));
  if (!stream) {
    fail(kadmire::missing_or_unreadable(path), "\nmain: Can't open input file: %s\n\n", path.c_str());
  }
  std::FILE* in = stream.get();
  if (std::fseek(in, 0, SEEK_SET) != 0) {
    fail(layout, "\nread headers: fseek problem\n");
  }

  struct stat st {};
  const int stat_retval = ::stat(path.c_str(), &st);
  if (stat_retval != 0) {
    fail(layout, "stat of file retval = %d\n", stat_retval);
  }
  const int64_t disk_length = static_cast<int64_t>(st.st_size);

  // The 12-byte RIFF header. Bytes missing from a file shorter than that read as zeros,
  // so such a file is refused by the identifier checks below.
  unsigned char h[riff_header_bytes] = {};
  const std::size_t got = std::fread(h, 1, riff_header_bytes, in);
  (void)got;
  if (std::memcmp(h, "RIFF", 4) != 0) {
    fail(layout, "%s is not a RIFF file\n\n", path.c_str());
  }
  file_length = static_cast<int64_t>(u32_le(h + 4)) + 8;
  if (file_length != disk_length) {
    // Seen in recordings that were never finished: a RIFF size of 0.
    emit(out.notices,
         "file length from 'stat' of %s is %ld bytes\nfile length read from the WAV file %s is %ld\n"
         "there is a problem with this file, take care\nignoring header file length\n\n",
         path.c_str(), static_cast<long>(disk_length), path.c_str(), static_cast<long>(file_length));
    file_length = disk_length;
  }
  if (std::memcmp(h + 8, "WAVE", 4) != 0) {
    fail(layout, "not a WAVE file\n");
  }

  int64_t bytes_left = file_length - riff_header_bytes;
  if (bytes_left < chunk_header_bytes) refuse_bytes_left(bytes_left);

  bool have_format = false;
  for (;;) {
    unsigned char ch[chunk_header_bytes];
    if (std::fread(ch, 1, chunk_header_bytes, in) != chunk_header_bytes) refuse_bytes_left(bytes_left);
    const uint32_t chunk_bytes = u32_le(ch + 4);
    // Every chunk, the data chunk too, must lie within the file.
    bytes_left -= chunk_header_bytes + static_cast<int64_t>(chunk_bytes);
    if (bytes_left < 0) {
      fail(layout, "read_headers: bytes left less than zero (%ld)\n", static_cast<long>(bytes_left));
    }
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      read_format_fields(in, chunk_bytes, format);
      have_format = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      // Without a format chunk the samples have no known layout: refuse rather than guess.
      if (!have_format) {
        fail(layout, "read_headers: data chunk found before any fmt chunk in %s\n", path.c_str());
      }
      data_bytes = chunk_bytes;
      format.data_bytes = chunk_bytes;
      return 0;
    } else {
      emit(out.diagnostics, "%.4s chunk found\n", reinterpret_cast<const char*>(ch));
      std::fseek(in, static_cast<long>(chunk_bytes), SEEK_CUR);
    }
    if (bytes_left < 2) {
      fail(layout, "read_headers: no data chunk found in %s\n", path.c_str());
    }
    if (bytes_left < chunk_header_bytes) refuse_bytes_left(bytes_left);
  }
}
