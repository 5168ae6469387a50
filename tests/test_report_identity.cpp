// The program's report against one computed in this process through the plain reference path:
// the channels split by hand, filtered with the default diffuse-field filter, analysed block
// after block by the plain model (the reference analysis), inhibited, integrated and printed. The program
// analyses its blocks with the fast analysis on all processors; its report must be the same
// byte for byte.
#include "apps/kadmire/report.h"
#include "kadmire/inspect.h"
#include "prefilter/fir.h"
#include "model/block_schedule.h"
#include "dsp/kernel_build.h"
#include "run_program.h"
#include "wav/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The plain path is slow (some 15 ms per millisecond of noise) and ten times slower again under
// the sanitizers: there only the short tone runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// tests/data/pink_400ms.wav and speech_400ms.wav: `make_bench_signals pink 0.4 ...` and
// `make_bench_signals speech 0.4 ...` (400 ms of the speed measurements' signals).
const std::string data_dir = std::string(KADMIRE_SOURCE_DIR) + "/tests/data";
const std::string default_filter = std::string(KADMIRE_SOURCE_DIR) + "/data/df.32k";

struct report_case {
  std::string name;
  std::string wav;  // the stereo file's bytes
  int calibration[2];
  double discard_db;  // -x
  int end_ms;         // -e, or -1 for none
};
KADMIRE_PRINT_CASE_NAME(report_case)

// A 16-bit stereo file's interleaved samples (the canonical 44-byte header of wav_bytes).
std::vector<int16_t> stereo_samples(const std::string& wav)
{
  std::vector<int16_t> s((wav.size() - 44) / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                                      (static_cast<unsigned char>(wav[45 + 2 * i]) << 8)));
  return s;
}

// The report (the table and its maxima) as the plain path prints it.
std::string reference_report(const report_case& c, const std::string& dir)
{
  const std::vector<int16_t> stereo = stereo_samples(c.wav);
  const std::size_t frames = stereo.size() / 2;
  const run_frames run = frames_of_run(static_cast<double>(frames) / 32.0, c.end_ms, c.end_ms >= 0);
  const auto frame_count = static_cast<int>(run.nframes);

  kadmire::reference_analysis analysis(frame_count, c.discard_db,
                                      c.end_ms >= 0 ? std::optional<std::int32_t>(c.end_ms) : std::nullopt);
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<int16_t> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = stereo[2 * i + static_cast<std::size_t>(ch)];
    const std::string mono_path = dir + "/reference_" + std::to_string(ch) + ".wav";
    const std::string fir_path = dir + "/reference_" + std::to_string(ch) + "_fir.wav";
    write_file(mono_path, wav_bytes(1, 32000, mono));
    file_handle stream;
    int64_t length = 0;
    uint32_t data_bytes = 0;
    WavFormat format;
    read_headers(mono_path, stream, length, data_bytes, format);
    file_handle out;
    fir_sub(mono_path, stream.get(), fir_path, [&]() -> std::FILE* {
      out.reset(std::fopen(fir_path.c_str(), "wb"));
      return out.get();
    }, default_filter, format, 1);
    out.reset();
    const std::string filtered = read_file(fir_path);
    const std::vector<int16_t> samples = decode_samples(filtered.substr(44));
    analysis.add_channel(fir_path, samples, c.calibration[ch]);
  }
  const std::vector<kadmire::frame> frames_out = analysis.finish();
  testing::internal::CaptureStdout();
  report_printer printer(0, 0);
  for (const kadmire::frame& f : frames_out) printer.add(f);
  printer.finish();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A 1 kHz burst with a 3 kHz partial, 20 ms ramps, loud in the left ear and soft in the right,
// from 60 to 260 ms of 320 ms.
std::string tone_burst()
{
  std::vector<int16_t> s;
  for (int i = 0; i < 32 * 320; ++i) {
    const double t = i / 32000.0;
    double envelope = 0.0;
    if (t >= 0.06 && t < 0.26) envelope = std::min({1.0, (t - 0.06) / 0.02, (0.26 - t) / 0.02});
    const double v = envelope * (std::sin(2 * 3.14159265358979 * 1000.0 * t) + 0.3 * std::sin(2 * 3.14159265358979 * 3000.0 * t));
    s.push_back(static_cast<int16_t>(std::lround(12000.0 * v)));
    s.push_back(static_cast<int16_t>(std::lround(900.0 * v)));
  }
  return wav_bytes(2, 32000, s);
}

std::vector<report_case> report_cases()
{
  std::vector<report_case> cases = {
      {"tone_burst_cal120_end250", tone_burst(), {120, 110}, 60.0, 250},
  };
  if (!sanitized) {
    cases.push_back({"pink_noise", read_file(data_dir + "/pink_400ms.wav"), {100, 100}, 60.0, -1});
    cases.push_back({"speech_like_x80", read_file(data_dir + "/speech_400ms.wav"), {100, 90}, 80.0, -1});
    cases.push_back({"tone_burst", tone_burst(), {100, 100}, 60.0, -1});
  }
  return cases;
}

class report_identity : public testing::TestWithParam<report_case> {};

TEST_P(report_identity, the_program_prints_the_report_of_the_plain_model)
{
  const report_case& c = GetParam();
  const std::string dir = scratch_dir(std::string("report_identity_").append(c.name));
  write_file(dir + "/in.wav", c.wav);
  const std::string expected = reference_report(c, dir);
  ASSERT_GT(expected.size(), 1000u);

  char calibration[64];
  std::snprintf(calibration, sizeof calibration, "(%d,%d)", c.calibration[0], c.calibration[1]);
  std::vector<std::string> args = {"-i", "in.wav", "-c", calibration};
  if (c.discard_db != 60.0) args.insert(args.end(), {"-x", std::to_string(c.discard_db)});
  if (c.end_ms >= 0) args.insert(args.end(), {"-e", std::to_string(c.end_ms)});
  // Every copy of the block kernels that the processor runs (KADMIRE_KERNELS picks one).
  for (const kernel_copy copy : {kernel_copy::baseline, kernel_copy::avx2, kernel_copy::avx512}) {
    if (!kernel_copy_runs(copy)) continue;
    SCOPED_TRACE(kernel_copy_name(copy));
    setenv("KADMIRE_KERNELS", kernel_copy_name(copy), 1);
    const run_result r = run_kadmire(args, dir);
    unsetenv("KADMIRE_KERNELS");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), expected.size());
    // The report is the end of the program's output (the level lines and the filter lines come
    // before it).
    EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(files, report_identity, testing::ValuesIn(report_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
