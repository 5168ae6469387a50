/*
 * Formats one snapshot of the meter, with the settings of its source, as terminal lines, a plain
 * line, a JSON object or a closing summary. Nothing here prints or keeps state between calls, so
 * the functions can run in any order and the caller decides where the text goes. Small helpers
 * turn single values into text and measure or shorten it by columns. The terminal display offers
 * most of its lines in several wordings and takes the first that fits, while the other outputs
 * have no width limit. A figure that does not exist yet is marked in the snapshot by a flag, a
 * negative time, an empty string or an empty optional, and each output words that case itself.
 */
#include "apps/kadmire-live/display.h"

#include "report/text_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace live {

namespace {

// A level in dB re full scale, or "silent" where there is none (no signal in the window):
// never -inf.
std::string level_text(double db) { return db <= kadmire::no_signal_db / 2 ? "silent     " : formatted("%6.1f dBFS", db); }
// JSON has no infinity or NaN, so such a value becomes null.
std::string json_number(double v, const char* format) { return std::isfinite(v) ? formatted(format, v) : "null"; }
// Uses the threshold of level_text, so a level the terminal calls silent is null in JSON.
std::string json_db(double db) { return db <= kadmire::no_signal_db / 2 ? "null" : formatted("%.2f", db); }

// The columns a line takes: its characters (UTF-8 continuation bytes take none).
std::size_t columns_of(const std::string& s)
{
  std::size_t n = 0;
  // A continuation byte has the form 10xxxxxx. In the two bytes C3 A9 the first counts and the
  // second does not, which gives one column.
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// The first `columns` characters of s, never a part of one.
std::string cut(const std::string& s, std::size_t columns)
{
  std::size_t n = 0, at = 0;
  for (; at < s.size(); ++at) {
    // Continuation bytes are passed before the count is tested, so the last character kept is
    // whole: for C3 A9 41 and one column the loop stops at byte 2, not at byte 1.
    if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
    if (n == columns) break;
    ++n;
  }
  return s.substr(0, at);
}

// The last characters of s after "...", `columns` in all, when s is longer.
std::string elided(const std::string& s, std::size_t columns)
{
  const std::size_t n = columns_of(s);
  if (n <= columns) return s;
  // No room for any of the text beside the dots; this also keeps columns - 3 below from wrapping
  // under zero.
  if (columns <= 3) return cut("...", columns);
  // Ten characters in 8 columns: the first 10 - 5 = 5 are dropped, and the dots with the last 5
  // make 8.
  return "..." + s.substr(cut(s, n - (columns - 3)).size());
}

// The first of the forms, from the fullest to the shortest, that fits in `width` columns; the
// last, cut, when none does.
std::string fitted(std::size_t width, std::initializer_list<std::string> forms)
{
  for (const std::string& f : forms)
    if (columns_of(f) <= width) return f;
  // The list must hold at least one form, because its last one is read here.
  return cut(*(forms.end() - 1), width);
}

// The bars: from the left edge of the range to its right, `width` characters between the
// two '|'.
std::string bar(const display_context& c, double phon, std::size_t width)
{
  const double low = c.bar_range_phon[0], high = c.bar_range_phon[1];
  // The two ends of the range must differ. A loudness outside them gives an empty or a full bar:
  // with 0 to 120, 60 phon is a share of 0.5 and fills 20 of 40 characters.
  const double share = std::clamp((phon - low) / (high - low), 0.0, 1.0);
  const auto filled = static_cast<std::size_t>(std::lround(share * static_cast<double>(width)));
  std::string b(width + 2, '.');
  b.front() = b.back() = '|';
  // The fill starts at 1 and ends at width at most, so neither edge mark is overwritten.
  for (std::size_t k = 1; k <= filled; ++k) b[k] = '#';
  return b;
}

// s followed by blanks up to `columns`.
std::string padded(const std::string& s, std::size_t columns)
{
  const std::size_t n = columns_of(s);
  // Text that is already long enough comes back uncut; the test also keeps columns - n from
  // wrapping.
  return n >= columns ? s : s + std::string(columns - n, ' ');
}

// What the JACK ports lack, for "... not connected": "inputs", "left input", "right input";
// empty when each port has a connection (or there are no ports).
std::string unconnected(const meter_view& v)
{
  // No value is not the same as "not connected": it means there is nothing to report.
  if (!v.inputs_connected) return "";
  const auto [left, right] = *v.inputs_connected;
  // The case of both comes first, since either single test would match it too.
  return !left && !right ? "inputs" : !left ? "left input" : !right ? "right input" : "";
}

// A level of the bar's scale, as short as it reads: 0, 120, 37.5.
std::string phon_label(double phon) { return formatted("%g", phon); }

std::string calibration_line(const display_context& c)
{
  // The wording has 100 written into it and does not read calibration_db, so it must agree with
  // kadmire::default_calibration_db.
  if (c.default_calibration)
    return "calibration: 100 dB SPL for full scale (the default; give --calibration L,R)";
  return "calibration: " + formatted("%.2f", c.calibration_db[0]) + " dB SPL left, " + formatted("%.2f", c.calibration_db[1]) +
         " dB SPL right for full scale";
}

// Shared by the terminal, the plain line and the summary. The seconds come from the view; no
// sample rate is applied here.
std::string lost_text(const meter_view& v)
{
  if (v.lost_frames == 0) return "none";
  return std::to_string(v.lost_frames) + " sample frames (" + formatted("%.3f", v.lost_seconds) + " s)";
}

// ch is 0 for left and 1 for right. The two causes are given separately and not added up.
std::string clipping_side(const meter_view& v, std::size_t ch)
{
  return std::to_string(v.clipped_conversion[ch]) + " in the conversion to 16 bits, " + std::to_string(v.clipped_prefilter[ch]) +
         " by the prefilter";
}

}  // namespace

// Does not test whether anything clipped: callers do that first, or the line would report zeros.
std::string clipping_text(const meter_view& v)
{
  return "CLIPPING: left " + clipping_side(v, 0) + "; right " + clipping_side(v, 1);
}

namespace {
// "silent" has the six columns of the number format, so the words after it stay in place.
std::string lufs_text(const std::optional<double>& v) { return v ? formatted("%6.1f", *v) : "silent"; }
// Only a missing value becomes null; a present one is written as it is and has to be finite.
std::string json_lufs(const std::optional<double>& v) { return v ? formatted("%.3f", *v) : "null"; }

// A negative time marks a maximum that has not been set, and gives no text.
std::string at_text(const peak_at& p) { return p.ms < 0 ? "" : "at " + clock_text(static_cast<double>(p.ms) / 1000.0); }

}  // namespace

// The number of lines varies: the port warning, the LUFS line and the clipping lines come and go,
// and the counts take one line or two. A caller that redraws in place has to allow for that.
std::vector<std::string> display_lines(const display_context& c, const meter_view& v, int columns, bool reset_key)
{
  // One column to spare: a line that fills the last column leaves some terminals' cursor
  // waiting to wrap.
  const std::size_t width = static_cast<std::size_t>(std::max(columns, 2) - 1);
  std::vector<std::string> out;
  // Each list goes from the fullest wording to the shortest, as fitted expects, and the result is
  // never wider than width.
  const auto add = [&](std::initializer_list<std::string> forms) { out.push_back(fitted(width, forms)); };

  const std::string rate = std::to_string(c.rate_hz) + " Hz";
  const std::string resampled = c.rate_hz != kadmire::sample_rate_hz ? " (resampled to 32000 Hz)" : "";
  const std::string title = "kadmire-live  ";
  // What the fixed words leave for the name. With 80 columns, width is 79; the title takes 14, the
  // gap 2 and "48000 Hz" 8, so 55 remain. The comparison comes first because the unsigned
  // subtraction would wrap.
  const std::size_t name_room = width > columns_of(title + "  " + rate) ? width - columns_of(title + "  " + rate) : 0;
  // The resampling note goes first, then the beginning of the name; its end and the rate stay
  // longest.
  add({title + c.source + "  " + rate + resampled, title + c.source + "  " + rate, title + elided(c.source, name_room) + "  " + rate});
  if (c.default_calibration)
    add({calibration_line(c), "calibration: 100 dB SPL for full scale (the default; --calibration L,R)",
         "calibration: 100 dB SPL, the default (--calibration L,R)"});
  else
    add({calibration_line(c), "calibration: " + formatted("%.2f", c.calibration_db[0]) + " / " +
                                  formatted("%.2f", c.calibration_db[1]) + " dB SPL (left / right) for full scale",
         "calibration: " + formatted("%.2f", c.calibration_db[0]) + " / " + formatted("%.2f", c.calibration_db[1]) +
             " dB SPL (left / right)"});

  // The time, then since when the maxima count and the key, as far as they fit.
  std::string status = "elapsed " + clock_text(v.seconds);
  // Adds a part whole or not at all, and tells which, so the caller can try a shorter one.
  const auto append = [&](const std::string& part) {
    const bool fits = columns_of(status + part) <= width;
    if (fits) status += part;
    return fits;
  };
  if (v.reset) append("   maxima since " + clock_text(static_cast<double>(v.reset->from_ms) / 1000.0));
  // The short hint is tried only when the long one did not fit; if neither fits, the status has no
  // hint.
  if (reset_key && !append("   (r: reset the maxima)")) append("   (r: reset)");
  out.push_back(status);
  // Ports that nothing is connected to: the figures below are those of silence.
  if (const std::string which = unconnected(v); !which.empty())
    add({which + " not connected: the figures are those of silence", which + " not connected"});

  // name, sone, phon, then the bar over what is left.
  constexpr std::size_t figures = 33;
  // The 33 columns of figures are 14 for the name, 8 for sone and 11 for phon with its blanks. At
  // a width of 79 the bar gets 79 - 33 - 2 = 44. The lower bound of 8 can make a row too wide on a
  // narrow terminal; the cut in row then trims it.
  const std::size_t bar_width = std::clamp<std::size_t>(width > figures + 2 ? width - figures - 2 : 0, 8, 100);
  const std::string low = phon_label(c.bar_range_phon[0]) + " phon", high = phon_label(c.bar_range_phon[1]) + " phon";
  const std::size_t labels = columns_of(low) + columns_of(high);
  std::string scale = "                  sone    phon   ";
  // Puts the labels under the two ends of the bar, whose edges add 2. For a bar of 44, "0 phon"
  // and "120 phon" take 14 of 46 columns and 32 blanks go between. Without room for at least one
  // blank, both labels are left out.
  if (bar_width + 2 > labels) scale += low + std::string(bar_width + 2 - labels, ' ') + high;
  out.push_back(cut(scale, width));
  // Its figures are used only when any_frame is set.
  const kadmire::frame& f = v.latest;
  const auto row = [&](const char* name, double sone, double phon) {
    // These widths must add up to figures above, or the bars no longer stand under the scale.
    out.push_back(cut(padded(name, 14) + formatted(" %7.2f", sone) + formatted(" %7.1f   ", phon) + bar(c, phon, bar_width), width));
  };
  // The sone maximum's time decides for both values and is the one shown; the phon maximum's own
  // time does not appear here.
  const auto maximum = [&](const char* name, const peak_at& sone, const peak_at& phon) {
    if (sone.ms < 0) {
      out.push_back(cut(std::string(name) + "  (none since the reset)", width));
      return;
    }
    add({std::string(name) + formatted(" %7.2f", sone.value) + " sone " + formatted("%6.1f", phon.value) + " phon  " + at_text(sone),
         std::string(name) + formatted(" %.2f", sone.value) + " sone " + formatted("%.1f", phon.value) + " phon " + at_text(sone)});
  };
  // Both branches give six lines, so what follows does not move when the first frame arrives.
  // "Waiting" means no frame at all; "none since the reset" means that frames came, but before the
  // reset.
  if (v.any_frame) {
    row("instantaneous", f.instantaneous_sone, f.instantaneous_phon);
    row("short-term", f.short_term_sone, f.short_term_phon);
    row("long-term", f.long_term_sone, f.long_term_phon);
    // Both names are 14 characters long, the second by its trailing blank, which lines up the
    // figures.
    maximum("max short-term", v.max_short_sone, v.max_short_phon);
    maximum("max long-term ", v.max_long_sone, v.max_long_phon);
    // One empty string stands for all four, so they must be filled and cleared together. They are
    // already text and are not rounded again here.
    if (v.n5_sone.empty())
      out.push_back("N5, N10  (none since the reset)");
    else
      add({"N5  " + v.n5_sone + " sone  " + v.n5_phon + " phon     N10  " + v.n10_sone + " sone  " + v.n10_phon + " phon",
           "N5 " + v.n5_sone + " sone " + v.n5_phon + " phon  N10 " + v.n10_sone + " sone " + v.n10_phon + " phon"});
  } else {
    for (const char* name : {"instantaneous", "short-term", "long-term"}) out.push_back(std::string(name) + "  (waiting for sound)");
    out.push_back("max short-term");
    out.push_back("max long-term");
    out.push_back("N5, N10");
  }
  // The flag decides whether the line appears; each optional then decides between a number and
  // "silent".
  if (v.lufs)
    add({"LUFS  momentary " + lufs_text(v.momentary_lufs) + "  short-term " + lufs_text(v.short_term_lufs) + "  integrated " +
             lufs_text(v.integrated_lufs),
         "LUFS  M " + lufs_text(v.momentary_lufs) + "  S " + lufs_text(v.short_term_lufs) + "  I " + lufs_text(v.integrated_lufs)});
  const char* ear[2] = {"left ", "right"};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const std::string levels = "peak " + level_text(v.peak_db[ch]) + "   RMS " + level_text(v.rms_db[ch]);
    // Channels are stored from 0 and shown from 1, as --channels counts them. A mono source has
    // {0, 0} and shows channel 1 for both ears.
    add({std::string(ear[ch]) + " (channel " + std::to_string(c.picked[ch] + 1) + ")  " + levels,
         std::string(ear[ch]) + " (ch " + std::to_string(c.picked[ch] + 1) + ") " + levels});
  }
  // The whole run's counts (a damaged recording is never hidden); after a reset, the clipped
  // samples since then beside them.
  const std::string counts = std::to_string(v.clipped[0]) + ", right " + std::to_string(v.clipped[1]);
  // Ends with the bracket that the texts below open, as in "left 5, right 3 (since the reset 1,
  // 0)".
  const std::string since =
      v.reset ? std::to_string(v.clipped_since_reset[0]) + ", " + std::to_string(v.clipped_since_reset[1]) + ")" : "";
  const std::string clipped = "clipped samples: left " + counts + (v.reset ? " (since the reset " + since : "");
  const std::string lost = "lost audio: " + lost_text(v);
  // Both facts share a line when they fit whole; otherwise each gets its own line and its own
  // shorter wording.
  if (columns_of(clipped + "    " + lost) <= width) {
    out.push_back(clipped + "    " + lost);
  } else {
    add({clipped, "clipped: left " + counts + (v.reset ? " (since reset " + since : "")});
    add({lost, "lost audio: " + (v.lost_frames == 0 ? std::string("none") : std::to_string(v.lost_frames) + " frames (" +
                                                                                  formatted("%.3f", v.lost_seconds) + " s)")});
  }
  // Tests the whole run's counts, so a reset does not take the warning away.
  if (v.clipped[0] + v.clipped[1] > 0) {
    if (columns_of(clipping_text(v)) <= width) {
      out.push_back(clipping_text(v));
    } else {
      // Too wide for one line: each ear gets its own, with shorter wordings to fall back on.
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::string name = ch == 0 ? "CLIPPING left: " : "CLIPPING right: ";
        add({name + clipping_side(v, ch),
             name + std::to_string(v.clipped_conversion[ch]) + " by the conversion, " + std::to_string(v.clipped_prefilter[ch]) +
                 " by the prefilter",
             name + std::to_string(v.clipped_conversion[ch]) + " conversion, " + std::to_string(v.clipped_prefilter[ch]) +
                 " prefilter"});
      }
    }
  }
  return out;
}

// Has no width to fit, so nothing is shortened, and it ends without a line break, which is left to
// the caller.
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
  // Lost audio is stated even when there is none, while clipping is mentioned only once it has
  // happened.
  line += "  lost audio: " + lost_text(v);
  if (v.clipped[0] + v.clipped[1] > 0)
    line += "  clipped samples: left " + std::to_string(v.clipped[0]) + ", right " + std::to_string(v.clipped[1]);
  if (c.default_calibration) line += "  (calibration: the default 100 dB SPL)";
  if (const std::string which = unconnected(v); !which.empty()) line += "  " + which + " not connected";
  return line;
}

// The object is put together by hand, so each piece after the first adds its own leading comma. A
// summary leaves out the values of the moment and keeps the maxima, the percentiles and the
// counts.
std::string json_line(const display_context& c, const meter_view& v, bool summary)
{
  const kadmire::frame& f = v.latest;
  std::string j = "{";
  if (summary) j += "\"summary\":true,";
  j += "\"time_s\":" + formatted("%.3f", v.seconds);
  j += ",\"frames\":" + std::to_string(v.frames);
  if (!summary) {
    // Before the first frame these keys stay, with null, so a reader finds the same names in each
    // update.
    j += ",\"instantaneous_sone\":" + (v.any_frame ? json_number(f.instantaneous_sone, "%.4f") : "null");
    j += ",\"instantaneous_phon\":" + (v.any_frame ? json_number(f.instantaneous_phon, "%.3f") : "null");
    j += ",\"short_term_sone\":" + (v.any_frame ? json_number(f.short_term_sone, "%.4f") : "null");
    j += ",\"short_term_phon\":" + (v.any_frame ? json_number(f.short_term_phon, "%.3f") : "null");
    j += ",\"long_term_sone\":" + (v.any_frame ? json_number(f.long_term_sone, "%.4f") : "null");
    j += ",\"long_term_phon\":" + (v.any_frame ? json_number(f.long_term_phon, "%.3f") : "null");
  }
  // Writes two keys from one name, the value and its time: a peak at 1500 ms gives 1.500 under the
  // name with _at_s. Unlike the terminal, the phon maxima have their own times here.
  const auto peak = [&](const char* name, const peak_at& p, const char* format) {
    j += std::string(",\"") + name + "\":" + (p.ms < 0 ? "null" : json_number(p.value, format));
    j += std::string(",\"") + name + "_at_s\":" + (p.ms < 0 ? "null" : formatted("%.3f", static_cast<double>(p.ms) / 1000.0));
  };
  peak("max_short_term_sone", v.max_short_sone, "%.4f");
  peak("max_short_term_phon", v.max_short_phon, "%.3f");
  peak("max_long_term_sone", v.max_long_sone, "%.4f");
  peak("max_long_term_phon", v.max_long_phon, "%.3f");
  // The text goes in without quotes and must therefore read as a JSON number.
  const auto text_number = [](const std::string& s) { return s.empty() ? std::string("null") : s; };
  j += ",\"n5_sone\":" + text_number(v.n5_sone) + ",\"n5_phon\":" + text_number(v.n5_phon);
  j += ",\"n10_sone\":" + text_number(v.n10_sone) + ",\"n10_phon\":" + text_number(v.n10_phon);
  if (!summary) {
    j += ",\"peak_db\":[" + json_db(v.peak_db[0]) + "," + json_db(v.peak_db[1]) + "]";
    j += ",\"rms_db\":[" + json_db(v.rms_db[0]) + "," + json_db(v.rms_db[1]) + "]";
  }
  // When LUFS is off the keys are missing altogether; null under a key means there is no value.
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
  // The clock text is put between quotes unchanged, so it must hold nothing that JSON needs
  // escaped.
  j += ",\"reset_wall_clock\":" + (v.reset ? "\"" + v.reset->wall_clock + "\"" : std::string("null"));
  // The key is missing, not null, when the view says nothing about connections.
  if (v.inputs_connected)
    j += std::string(",\"inputs_connected\":[") + ((*v.inputs_connected)[0] ? "true" : "false") + "," +
         ((*v.inputs_connected)[1] ? "true" : "false") + "]";
  j += ",\"wall_clock\":\"" + v.wall_clock + "\"";
  j += "}";
  return j;
}

// Each line ends with a line break, the last one too, so the text can be written out as it is.
std::string summary_text(const display_context& c, const meter_view& v)
{
  // Indexed by the number of v.end, so the order must be that of ending.
  const char* reasons[] = {"",
                           "Ctrl-C",
                           "the end of the stream",
                           "--duration",
                           "the JACK server stopping",
                           "a failed source",
                           "the closing of standard output",
                           "a failed standard output",
                           "a log that could not be written"};
  // Catches a reason added or removed while log_failed stays the last one; it cannot notice two
  // entries that changed places.
  static_assert(std::size(reasons) == static_cast<std::size_t>(ending::log_failed) + 1);
  std::string s = "kadmire-live: " + clock_text(v.seconds) + " of sound (" + formatted("%.3f", v.seconds) + " s), ended by " +
                  reasons[static_cast<int>(v.end)] + "\n";
  if (v.reset)
    s += "  the maxima, N5 and N10 since the reset at " + clock_text(static_cast<double>(v.reset->from_ms) / 1000.0) + " (" +
         v.reset->wall_clock + ")\n";
  // The order matters: without any frame the maxima have no time either, so the second test alone
  // would blame a reset that may not have happened.
  if (v.frames == 0) {
    s += "  no loudness: less sound than one frame needs\n";
  } else if (v.max_short_sone.ms < 0) {
    s += "  no loudness: no frame since the reset\n";
  } else {
    // The short-term sone maximum was tested for all the figures printed here, so they have to be
    // set together.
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
