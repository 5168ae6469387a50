// The WAV reader's walk and refusals, and the 44-byte header writer.
#include "tests/run_program.h"
#include "wav/wav.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Builds the body of a fmt chunk. The byte rate and block alignment assume two bytes per sample
// whatever bits says, so the eight_bit case differs from a good chunk in its last field alone. A
// non-zero extra lengthens the 16-byte body with zeros: 2 gives 18 bytes, 24 gives 40.
std::string fmt_body(uint16_t tag, uint16_t nchans, uint32_t rate, uint16_t bits, uint32_t extra = 0)
{
  std::string b;
  put_u16(b, tag);
  put_u16(b, nchans);
  put_u32(b, rate);
  put_u32(b, rate * nchans * 2);
  put_u16(b, static_cast<uint16_t>(nchans * 2));
  put_u16(b, bits);
  b.append(extra, '\0');
  return b;
}

// A negative declared size means the true body size; anything else is written as given, so a chunk
// can lie about its length. The 64-bit parameter lets 0xFFFFFFFF through as a positive value
// instead of colliding with the -1 default.
std::string chunk(const std::string& id, const std::string& body, int64_t declared = -1)
{
  std::string c = id;
  put_u32(c, declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared));
  return c + body;
}

// The computed size counts the four bytes of "WAVE" plus the chunks, which is the whole file less
// its first 8 bytes. Only a negative riff_size selects it, so 0 is written literally, as the
// unfinished-file test needs.
std::string riff(const std::string& chunks, int64_t riff_size = -1)
{
  std::string b = "RIFF";
  put_u32(b, riff_size < 0 ? static_cast<uint32_t>(chunks.size() + 4) : static_cast<uint32_t>(riff_size));
  return b + "WAVE" + chunks;
}

// Yields 2n bytes, so samples(5) is a 10-byte data body.
std::string samples(std::size_t n, int16_t value = 0)
{
  std::string b;
  for (std::size_t i = 0; i < n; ++i) put_u16(b, static_cast<uint16_t>(value));
  return b;
}

// Gathers what read_headers hands back through its reference arguments, plus the stream offset at
// which it stopped.
struct reader_result {
  int64_t file_length = 0;
  uint32_t data_bytes = 0;
  long position = 0;
  WavFormat format;
};

// Writes bytes to a scratch file and runs read_headers on it within the test process. Use it only
// for files that are accepted; refusals end the program and go through run_kadmire instead.
reader_result read_fixture(const std::string& name, const std::string& bytes, bool verbose_run = false)
{
  const std::string path = scratch_dir("wav_reader") + "/" + name;
  write_file(path, bytes);
  reader_result r;
  file_handle stream;
  message_sinks sinks;
  sinks.notices = print_to_stdout;
  // Diagnostics stay unset in a normal run, so the skipped-chunk lines appear only when a test
  // asks for them.
  if (verbose_run) sinks.diagnostics = print_to_stdout;
  read_headers(path, stream, r.file_length, r.data_bytes, r.format, sinks);
  // The offset has to be taken here, while the local handle still holds the stream.
  r.position = std::ftell(stream.get());
  return r;
}

}  // namespace

// 64 samples of two bytes make the 128 data bytes, and 32000 * 2 channels * 2 bytes gives the byte
// rate of 128000. The data size is checked both in the separate argument and in the format.
TEST(read_headers, canonical_file_leaves_stream_at_offset_44)
{
  const std::string bytes = wav_bytes(2, 32000, std::vector<int16_t>(64, 7));
  const reader_result r = read_fixture("canonical.wav", bytes);
  EXPECT_EQ(r.position, 44);
  EXPECT_EQ(r.file_length, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(r.data_bytes, 128u);
  EXPECT_EQ(r.format.data_bytes, 128u);
  EXPECT_EQ(r.format.format_tag, 1);
  EXPECT_EQ(r.format.nchans, 2);
  EXPECT_EQ(r.format.sample_rate, 32000u);
  EXPECT_EQ(r.format.byte_rate, 128000u);
  EXPECT_EQ(r.format.block_align, 4);
  EXPECT_EQ(r.format.bits_per_sample, 16);
}

TEST(read_headers, skips_other_chunks_and_fmt_extension)
{
  // LIST before fmt, an 18-byte fmt, a fact chunk between fmt and data.
  const std::string bytes = riff(chunk("LIST", std::string(10, 'x')) + chunk("fmt ", fmt_body(1, 1, 44100, 16, 2)) +
                                 chunk("fact", std::string(4, '\0')) + chunk("data", samples(5)));
  const reader_result r = read_fixture("chunks.wav", bytes);
  // The stream must stand on the first sample. The file has 12 + 18 + 26 + 12 + 18 = 86 bytes, the
  // last 10 of them samples, so the position is 76.
  EXPECT_EQ(r.position, static_cast<long>(bytes.size() - 10));
  EXPECT_EQ(r.data_bytes, 10u);
  EXPECT_EQ(r.format.nchans, 1);
  EXPECT_EQ(r.format.sample_rate, 44100u);
}

TEST(read_headers, verbose_names_each_skipped_chunk)
{
  const std::string bytes = riff(chunk("LIST", std::string(10, 'x')) + chunk("fmt ", fmt_body(1, 2, 32000, 16)) +
                                 chunk("junk", std::string(6, 'y')) + chunk("data", samples(4)));
  ::testing::internal::CaptureStdout();
  read_fixture("verbose.wav", bytes, true);
  // An exact match: the fmt and data chunks are not named, and an accepted file prints nothing
  // else.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LIST chunk found\njunk chunk found\n");
}

TEST(read_headers, zero_riff_size_warns_and_uses_length_on_disk)
{
  // The file is 12 + 24 + 24 = 60 bytes long, but its RIFF size field holds 0.
  const std::string bytes = riff(chunk("fmt ", fmt_body(1, 2, 32000, 16)) + chunk("data", samples(8)), 0);
  ::testing::internal::CaptureStdout();
  const reader_result r = read_fixture("unfinished.wav", bytes);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.file_length, static_cast<int64_t>(bytes.size()));
  EXPECT_NE(out.find("is " + std::to_string(bytes.size()) + " bytes\n"), std::string::npos) << out;
  // The length derived from the header is the RIFF size plus the 8 bytes it leaves out, hence 0 +
  // 8.
  EXPECT_NE(out.find("unfinished.wav is 8\n"), std::string::npos) << out;
  EXPECT_NE(out.find("there is a problem with this file, take care\nignoring header file length\n\n"),
            std::string::npos);
}

// Each refusal: the file, the text expected on standard output (or error), the status.
struct refusal_case {
  // Serves as both the test's name suffix and part of its scratch folder, so it must be unique and
  // made of letters, digits and underscores.
  const char* name;
  std::string bytes;
  // Matched as a substring, so other output around it is allowed.
  std::string expected;
  bool on_stderr;
  int status;
};

KADMIRE_PRINT_CASE_NAME(refusal_case)

class read_headers_refusal : public ::testing::TestWithParam<refusal_case> {};

// Runs the whole program, since a refusal ends the process and its exit status is part of what is
// checked.
TEST_P(read_headers_refusal, prints_message_and_exits)
{
  const refusal_case& c = GetParam();
  const std::string dir = scratch_dir(std::string("refusal_") + c.name);
  write_file(dir + "/in.wav", c.bytes);
  const run_result r = run_kadmire({"-i", "in.wav", "-c", "(100,100)", "-F", "(none,none)"}, dir);
  EXPECT_EQ(r.status, c.status);
  const std::string& stream = c.on_stderr ? r.err : r.out;
  EXPECT_NE(stream.find(c.expected), std::string::npos) << "stdout: " << r.out << "\nstderr: " << r.err;
  EXPECT_EQ(r.out.find("SIG RMSLevelMeasure"), std::string::npos) << "no level report for a refused file";
}

// 24 bytes with header; lets a case reach the fault in a later chunk.
const std::string good_fmt = chunk("fmt ", fmt_body(1, 2, 32000, 16));

// The negative counts are the bytes left after a chunk header less the declared size: 8 - 1000 =
// -992, and 0 - 4294967295 for the empty LIST. Leftovers of 1 to 7 bytes give the "8 byte header"
// message, while a walk ending exactly at the end of the file reports the absent data chunk.
INSTANTIATE_TEST_SUITE_P(
    table, read_headers_refusal,
    ::testing::Values(
        refusal_case{"not_riff", "RIFX" + std::string(40, '\0'), "in.wav is not a RIFF file\n\n", false, 0},
        refusal_case{"not_wave", riff("").replace(8, 4, "WAVF") + std::string(8, '\0'), "not a WAVE file\n", false,
                     0},
        refusal_case{"shorter_than_riff_header", "RIF", "in.wav is not a RIFF file\n\n", false, 0},
        refusal_case{"no_room_for_a_chunk", riff("abcd"),
                     "There are only 4 bytes left when trying to read an 8 byte header,  exiting\n", false, 0},
        refusal_case{"data_claims_more_than_file", riff(good_fmt + chunk("data", samples(4), 1000)),
                     "read_headers: bytes left less than zero (-992)\n", false, 0},
        refusal_case{"chunk_size_all_ones", riff(good_fmt + chunk("LIST", "", 0xFFFFFFFFu)),
                     "read_headers: bytes left less than zero (-4294967295)\n", false, 0},
        refusal_case{"float_samples", riff(chunk("fmt ", fmt_body(3, 2, 32000, 16)) + chunk("data", samples(4))),
                     "Not a PCM wave, exiting ...\n\n", false, 0},
        refusal_case{"extensible", riff(chunk("fmt ", fmt_body(0xFFFE, 2, 32000, 16, 24)) + chunk("data", samples(4))),
                     "Not a PCM wave, exiting ...\n\n", false, 0},
        refusal_case{"eight_bit", riff(chunk("fmt ", fmt_body(1, 2, 32000, 8)) + chunk("data", samples(4))),
                     "We need 16 bit integers, this file contains 8 bit integers\nexiting\n", false, 0},
        refusal_case{"three_bytes_after_chunk", riff(good_fmt + chunk("LIST", "") + "abc"),
                     "There are only 3 bytes left when trying to read an 8 byte header,  exiting\n", false, 0},
        refusal_case{"no_data_chunk", riff(good_fmt + chunk("LIST", "x")), "read_headers: no data chunk found in in.wav\n",
                     false, 0},
        refusal_case{"data_before_fmt", riff(chunk("data", samples(4)) + good_fmt),
                     "read_headers: data chunk found before any fmt chunk in in.wav\n", false, 0},
        refusal_case{"short_fmt", riff(chunk("fmt ", fmt_body(1, 2, 32000, 16).substr(0, 14)) + chunk("data", samples(4))),
                     "read_headers: fmt chunk of 14 bytes is too short, 16 needed\n", false, 0},
        // No pad byte is skipped after an odd-sized chunk: the walk falls out of step.
        refusal_case{"padded_odd_chunk", riff(chunk("LIST", "abc") + std::string(1, '\0') + good_fmt + chunk("data", samples(4))),
                     "read_headers: bytes left less than zero", false, 0}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// Unlike the refusals in the table, this one exits with 1 and writes to standard error.
TEST(read_headers, missing_file_is_refused_with_status_1)
{
  const std::string dir = scratch_dir("missing_input");
  const run_result r = run_kadmire({"-i", "nothere.wav", "-c", "(100,100)"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nmain: Can't open input file: nothere.wav\n\n");
}

// The bit depth is left unset in f, yet 16 is expected in the file.
TEST(write_wav_header, mono_header_fields)
{
  const std::string path = scratch_dir("header") + "/h.wav";
  WavFormat f;
  f.format_tag = 1;
  f.nchans = 1;
  f.sample_rate = 32000;
  f.byte_rate = 12345;   // wrong on purpose: recomputed
  f.block_align = 9;     // wrong on purpose: recomputed
  {
    file_handle out(std::fopen(path.c_str(), "wb"));
    // The length is in bytes, not samples. The RIFF size adds the 36 header bytes that follow that
    // field: 64000 + 36 = 64036.
    write_wav_header(out.get(), 64000, f);
  }
  std::string expected = "RIFF";
  put_u32(expected, 64036);
  expected += "WAVEfmt ";
  put_u32(expected, 16);
  put_u16(expected, 1);
  put_u16(expected, 1);
  put_u32(expected, 32000);
  put_u32(expected, 64000);
  put_u16(expected, 2);
  put_u16(expected, 16);
  expected += "data";
  put_u32(expected, 64000);
  // Read only after the inner scope has ended the handle's life, so that buffered bytes are on
  // disk.
  EXPECT_EQ(read_file(path), expected);
}

// Zero data bytes must still give a full header, identical to the one wav_bytes builds for the
// reader tests.
TEST(write_wav_header, stereo_and_empty)
{
  const std::string path = scratch_dir("header_stereo") + "/h.wav";
  WavFormat f;
  f.format_tag = 1;
  f.nchans = 2;
  f.sample_rate = 32000;
  {
    file_handle out(std::fopen(path.c_str(), "wb"));
    write_wav_header(out.get(), 0, f);
  }
  const std::string h = read_file(path);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h, wav_bytes(2, 32000, {}));
}

// The exit happens in the death test's child process; the parent then inspects the file it left
// behind.
TEST(write_wav_header, three_channels_write_32_bytes_and_exit_1)
{
  const std::string path = scratch_dir("header_three") + "/h.wav";
  WavFormat f;
  f.format_tag = 1;
  f.nchans = 3;
  f.sample_rate = 32000;
  EXPECT_EXIT(as_program([&] {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        write_wav_header(out, 100, f);
      }),
      ::testing::ExitedWithCode(1), "");
  // 12 bytes of RIFF header, 8 of fmt id and size, then tag, channels, rate and byte rate (2 + 2 +
  // 4 + 4) make 32: writing stops just before the block alignment.
  EXPECT_EQ(read_file(path).size(), 32u);
}
