#include "apps/kadmire-live/display.h"

#include "report/text_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace live {

namespace {

// The bars' phon scale.
constexpr double bar_low_phon = 0.0, bar_high_phon = 120.0;
constexpr int bar_width = 48;

// A level in dB re full scale, or "silent" where there is none (no signal in the window):
// never -inf.
std::string level_text(double db) { return db <= kadmire::no_signal_db / 2 ? "silent     " : formatted("%6.1f dBFS", db); }
std::string json_number(double v, const char* format) { return std::isfinite(v) ? formatted(format, v) : "null"; }
std::string json_db(double db) { return db <= kadmire::no_signal_db / 2 ? "null" : formatted("%.2f", db); }

std::string bar(double phon)
{
  const double share = std::clamp((phon - bar_low_phon) / (bar_high_phon - bar_low_phon), 0.0, 1.0);
  const int filled = static_cast<int>(std::lround(share * bar_width));
  std::string b(bar_width + 2, '.');
  b.front() = b.back() = '|';
  for (int k = 1; k <= filled; ++k) b[static_cast<std::size_t>(k)] = '#';
  return b;
}

std::string calibration_line(const display_context& c)
{
  if (c.default_calibration)
    return "calibration: 100 dB SPL for full scale (the default; give --calibration L,R)";
  return "calibration: " + formatted("%.2f", c.calibration_db[0]) + " dB SPL left, " + formatted("%.2f", c.calibration_db[1]) +
         " dB SPL right for full scale";
}

std::string lost_text(const meter_view& v)
{
  if (v.lost_frames == 0) return "none";
  return std::to_string(v.lost_frames) + " sample frames (" + formatted("%.3f", v.lost_seconds) + " s)";
}

std::string clipping_side(const meter_view& v, std::size_t ch)
{
  return std::to_string(v.clipped_conversion[ch]) + " in the conversion to 16 bits, " + std::to_string(v.clipped_prefilter[ch]) +
         " by the prefilter";
}

}  // namespace

std::string clipping_text(const meter_view& v)
{
  return "CLIPPING: left " + clipping_side(v, 0) + "; right " + clipping_side(v, 1);
}

namespace {
std::string lufs_text(const std::optional<double>& v) { return v ? formatted("%6.1f", *v) : "silent"; }
std::string json_lufs(const std::optional<double>& v) { return v ? formatted("%.3f", *v) : "null"; }

std::string at_text(const peak_at& p) { return p.ms < 0 ? "" : "at " + clock_text(static_cast<double>(p.ms) / 1000.0); }

}  // namespace

std::vector<std::string> display_lines(const display_context& c, const meter_view& v)
{
  std::vector<std::string> out;
  std::string rate = std::to_string(c.rate_hz) + " Hz";
  if (c.rate_hz != kadmire::sample_rate_hz) rate += " (resampled to 32000 Hz)";
  out.push_back("kadmire-live  " + c.source + "  " + rate);
  out.push_back(calibration_line(c));
  out.push_back("elapsed " + clock_text(v.seconds));
  out.push_back("                  sone    phon   0 phon" + std::string(bar_width - 11, ' ') + "120 phon");
  const kadmire::frame& f = v.latest;
  const auto row = [&](const char* name, double sone, double phon) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-14s %7.2f %7.1f   ", name, sone, phon);
    out.push_back(std::string(buf) + bar(phon));
  };
  if (v.any_frame) {
    row("instantaneous", f.instantaneous_sone, f.instantaneous_phon);
    row("short-term", f.short_term_sone, f.short_term_phon);
    row("long-term", f.long_term_sone, f.long_term_phon);
    out.push_back("max short-term " + formatted("%7.2f", v.max_short_sone.value) + " sone " + formatted("%6.1f", v.max_short_phon.value) +
                  " phon  " + at_text(v.max_short_sone));
    out.push_back("max long-term  " + formatted("%7.2f", v.max_long_sone.value) + " sone " + formatted("%6.1f", v.max_long_phon.value) +
                  " phon  " + at_text(v.max_long_sone));
    out.push_back("N5  " + v.n5_sone + " sone  " + v.n5_phon + " phon     N10  " + v.n10_sone + " sone  " + v.n10_phon + " phon");
  } else {
    for (const char* name : {"instantaneous", "short-term", "long-term"}) out.push_back(std::string(name) + "  (waiting for sound)");
    out.push_back("max short-term");
    out.push_back("max long-term");
    out.push_back("N5, N10");
  }
  if (v.lufs)
    out.push_back("LUFS  momentary " + lufs_text(v.momentary_lufs) + "  short-term " + lufs_text(v.short_term_lufs) +
                  "  integrated " + lufs_text(v.integrated_lufs));
  const char* ear[2] = {"left ", "right"};
  for (std::size_t ch = 0; ch < 2; ++ch)
    out.push_back(std::string(ear[ch]) + " (channel " + std::to_string(c.picked[ch] + 1) + ")  peak " + level_text(v.peak_db[ch]) +
                  "   RMS " + level_text(v.rms_db[ch]));
  out.push_back("clipped samples: left " + std::to_string(v.clipped[0]) + ", right " + std::to_string(v.clipped[1]) +
                "    lost audio: " + lost_text(v));
  if (v.clipped[0] + v.clipped[1] > 0) out.push_back(clipping_text(v));
  return out;
}

std::string plain_line(const display_context& c, const meter_view& v)
{
  std::string line = clock_text(v.seconds);
  if (v.any_frame) {
    const kadmire::frame& f = v.latest;
    line += "  instantaneous " + formatted("%.2f", f.instantaneous_sone) + " sone " + formatted("%.1f", f.instantaneous_phon) + " phon";
    line += "  short-term " + formatted("%.2f", f.short_term_sone) + " sone " + formatted("%.1f", f.short_term_phon) + " phon";
    line += "  long-term " + formatted("%.2f", f.long_term_sone) + " sone " + formatted("%.1f", f.long_term_phon) + " phon";
  } else {
    line += "  waiting for sound";
  }
  if (v.lufs)
    line += "  short-term " + (v.short_term_lufs ? formatted("%.1f", *v.short_term_lufs) + " LUFS" : std::string("silent")) +
            ", integrated " + (v.integrated_lufs ? formatted("%.1f", *v.integrated_lufs) + " LUFS" : std::string("silent"));
  line += "  lost audio: " + lost_text(v);
  if (v.clipped[0] + v.clipped[1] > 0)
    line += "  clipped samples: left " + std::to_string(v.clipped[0]) + ", right " + std::to_string(v.clipped[1]);
  if (c.default_calibration) line += "  (calibration: the default 100 dB SPL)";
  return line;
}

std::string json_line(const display_context& c, const meter_view& v, bool summary)
{
  const kadmire::frame& f = v.latest;
  std::string j = "{";
  if (summary) j += "\"summary\":true,";
  j += "\"time_s\":" + formatted("%.3f", v.seconds);
  j += ",\"frames\":" + std::to_string(v.frames);
  if (!summary) {
    j += ",\"instantaneous_sone\":" + (v.any_frame ? json_number(f.instantaneous_sone, "%.4f") : "null");
    j += ",\"instantaneous_phon\":" + (v.any_frame ? json_number(f.instantaneous_phon, "%.3f") : "null");
    j += ",\"short_term_sone\":" + (v.any_frame ? json_number(f.short_term_sone, "%.4f") : "null");
    j += ",\"short_term_phon\":" + (v.any_frame ? json_number(f.short_term_phon, "%.3f") : "null");
    j += ",\"long_term_sone\":" + (v.any_frame ? json_number(f.long_term_sone, "%.4f") : "null");
    j += ",\"long_term_phon\":" + (v.any_frame ? json_number(f.long_term_phon, "%.3f") : "null");
  }
  const auto peak = [&](const char* name, const peak_at& p, const char* format) {
    j += std::string(",\"") + name + "\":" + (p.ms < 0 ? "null" : json_number(p.value, format));
    j += std::string(",\"") + name + "_at_s\":" + (p.ms < 0 ? "null" : formatted("%.3f", static_cast<double>(p.ms) / 1000.0));
  };
  peak("max_short_term_sone", v.max_short_sone, "%.4f");
  peak("max_short_term_phon", v.max_short_phon, "%.3f");
  peak("max_long_term_sone", v.max_long_sone, "%.4f");
  peak("max_long_term_phon", v.max_long_phon, "%.3f");
  const auto text_number = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
  j += ",\"n5_sone\":" + text_number(v.n5_sone) + ",\"n5_phon\":" + text_number(v.n5_phon);
  j += ",\"n10_sone\":" + text_number(v.n10_sone) + ",\"n10_phon\":" + text_number(v.n10_phon);
  if (!summary) {
    j += ",\"peak_db\":[" + json_db(v.peak_db[0]) + "," + json_db(v.peak_db[1]) + "]";
    j += ",\"rms_db\":[" + json_db(v.rms_db[0]) + "," + json_db(v.rms_db[1]) + "]";
  }
  if (v.lufs) {
    if (!summary) {
      j += ",\"momentary_lufs\":" + json_lufs(v.momentary_lufs) + ",\"short_term_lufs\":" + json_lufs(v.short_term_lufs);
      j += ",\"lufs_at_s\":" + (v.lufs_ms < 0 ? std::string("null") : formatted("%.3f", static_cast<double>(v.lufs_ms) / 1000.0));
    }
    j += ",\"integrated_lufs\":" + json_lufs(v.integrated_lufs);
  }
  j += ",\"clipped\":[" + std::to_string(v.clipped[0]) + "," + std::to_string(v.clipped[1]) + "]";
  j += ",\"clipped_conversion\":[" + std::to_string(v.clipped_conversion[0]) + "," + std::to_string(v.clipped_conversion[1]) + "]";
  j += ",\"clipped_prefilter\":[" + std::to_string(v.clipped_prefilter[0]) + "," + std::to_string(v.clipped_prefilter[1]) + "]";
  j += ",\"clipped_since_reset\":[" + std::to_string(v.clipped_since_reset[0]) + "," + std::to_string(v.clipped_since_reset[1]) + "]";
  j += ",\"lost_frames\":" + std::to_string(v.lost_frames);
  j += ",\"calibration_db\":[" + formatted("%.2f", c.calibration_db[0]) + "," + formatted("%.2f", c.calibration_db[1]) + "]";
  j += std::string(",\"default_calibration\":") + (c.default_calibration ? "true" : "false");
  j += ",\"reset_at_s\":" + (v.reset ? formatted("%.3f", static_cast<double>(v.reset->from_ms) / 1000.0) : std::string("null"));
  j += ",\"reset_wall_clock\":" + (v.reset ? "\"" + v.reset->wall_clock + "\"" : std::string("null"));
  if (v.inputs_connected)
    j += std::string(",\"inputs_connected\":[") + ((*v.inputs_connected)[0] ? "true" : "false") + "," +
         ((*v.inputs_connected)[1] ? "true" : "false") + "]";
  j += ",\"wall_clock\":\"" + v.wall_clock + "\"";
  j += "}";
  return j;
}

std::string summary_text(const display_context& c, const meter_view& v)
{
  const char* reasons[] = {"",
                           "Ctrl-C",
                           "the end of the stream",
                           "--duration",
                           "the JACK server stopping",
                           "a failed source",
                           "the closing of standard output",
                           "a failed standard output",
                           "a log that could not be written"};
  static_assert(std::size(reasons) == static_cast<std::size_t>(ending::log_failed) + 1);
  std::string s = "kadmire-live: " + clock_text(v.seconds) + " of sound (" + formatted("%.3f", v.seconds) + " s), ended by " +
                  reasons[static_cast<int>(v.end)] + "\n";
  if (v.reset)
    s += "  the maxima, N5 and N10 since the reset at " + clock_text(static_cast<double>(v.reset->from_ms) / 1000.0) + " (" +
         v.reset->wall_clock + ")\n";
  if (v.frames == 0) {
    s += "  no loudness: less sound than one frame needs\n";
  } else if (v.max_short_sone.ms < 0) {
    s += "  no loudness: no frame since the reset\n";
  } else {
    s += "  maximum short-term loudness " + formatted("%7.2f", v.max_short_sone.value) + " sone " +
         formatted("%6.1f", v.max_short_phon.value) + " phon  " + at_text(v.max_short_sone) + "\n";
    s += "  maximum long-term loudness  " + formatted("%7.2f", v.max_long_sone.value) + " sone " +
         formatted("%6.1f", v.max_long_phon.value) + " phon  " + at_text(v.max_long_sone) + "\n";
    s += "  N5  " + v.n5_sone + " sone  " + v.n5_phon + " phon\n";
    s += "  N10 " + v.n10_sone + " sone  " + v.n10_phon + " phon\n";
  }
  if (v.lufs) s += "  integrated loudness " + (v.integrated_lufs ? formatted("%.1f", *v.integrated_lufs) + " LUFS" : "none (silence)") + "\n";
  s += "  lost audio: " + lost_text(v) + "\n";
  s += "  clipped samples: left " + std::to_string(v.clipped[0]) + ", right " + std::to_string(v.clipped[1]) + "\n";
  if (v.clipped[0] + v.clipped[1] > 0) s += "  " + clipping_text(v) + "\n";
  s += "  " + calibration_line(c) + "\n";
  return s;
}

}  // namespace live
