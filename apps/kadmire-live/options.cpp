/*
 * Turns the command line into an options value and supplies the usage and help texts. One pass
 * over the arguments fills the options and gathers the source names; the rules about which options
 * go together wait until that pass is over, so they hold in whatever order the options were given.
 * The parsers here take a whole value or refuse it, and a refusal leaves as a usage_error with a
 * message for the user. The check of the log against the source is separate from parsing and
 * returns its message instead of throwing it.
 */
#include "apps/kadmire-live/options.h"

#include "report/same_file.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace live {

namespace {

// The values of an option that takes count of them, by the rule of every option's pairs
// (with or without brackets).
std::vector<std::string> split_values(const std::string& option, const std::string& value, std::size_t count)
{
  // An empty result from values_of falls through to the error; otherwise the strings are moved out
  // of the local optional rather than copied.
  if (auto parts = cli::values_of(value, count)) return std::move(*parts);
  throw usage_error(option + " takes " + std::to_string(count) + " values separated by commas, not \"" + value + "\"");
}

// Reads the whole of text as a decimal int. from_chars skips no leading blanks and takes no plus
// sign, so " 5" and "+5" are refused, and "48k" is too because parsing stops before the end. A
// number too large for int gives an error code, not a wrapped value. Only the lower bound is
// tested here: callers with an upper bound test the result themselves.
int whole(const std::string& option, const std::string& text, int least)
{
  int v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || v < least)
    throw usage_error(option + ": \"" + text + "\" is not a whole number of at least " + std::to_string(least));
  return v;
}

// The seconds of --duration: more than 0 and at most longest_duration_s. A number too large
// for a double (1e400) and an infinity are beyond that range, not malformed numbers.
double duration(const std::string& text)
{
  double v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  const bool out_of_range = r.ec == std::errc::result_out_of_range;
  // Out of range is let through here because the text is still a well-formed number; it gets its
  // own message below. "10s" and "1,5" fail on r.ptr, and "nan", which from_chars accepts, needs
  // the explicit test.
  if (text.empty() || r.ptr != end || (r.ec != std::errc() && !out_of_range) || std::isnan(v))
    throw usage_error("--duration: \"" + text + "\" is not a decimal number");
  // from_chars gives the same error code for a magnitude too large and one too small, and leaves v
  // at 0, so v cannot tell them apart. The text does: 1e-400 has a negative exponent and is
  // answered as not more than 0, 1e400 as above the maximum.
  const bool tiny = out_of_range && (text.find("e-") != std::string::npos || text.find("E-") != std::string::npos);
  // v is compared only when it was really parsed; for an out-of-range number it is still the
  // initial 0, and 1e400 would otherwise be called too small. The minus sign is looked for in the
  // text for the same reason, which catches -1e400.
  if (tiny || text[0] == '-' || (!out_of_range && !(v > 0))) throw usage_error("--duration: the seconds must be more than 0");
  // Infinity parses without an error code and is stopped by the comparison with the maximum.
  if (out_of_range || !(v <= longest_duration_s))
    throw usage_error("--duration: the seconds must be at most " + std::to_string(static_cast<long long>(longest_duration_s)));
  return v;
}

// --bar-range LOW,HIGH: two loudness levels in phons, the lower first.
std::array<double, 2> bar_range(const std::string& text)
{
  const auto p = cli::pair_of(text);
  // Both conversions depend on p, so a text that is not a pair gives two empty results and the
  // same message as a bad number.
  const auto low = p ? cli::decimal_number((*p)[0]) : std::nullopt, high = p ? cli::decimal_number((*p)[1]) : std::nullopt;
  if (!low || !high) throw usage_error("--bar-range needs two levels in phons, LOW,HIGH (for example 0,120), not '" + text + "'");
  // Equal levels are refused too: "60,60" would leave a range of no width.
  if (!(*low < *high)) throw usage_error("--bar-range: LOW must be less than HIGH, not '" + text + "'");
  return {*low, *high};
}

}  // namespace

// Splits [ADDRESS:]PORT. "8080" keeps the host that serve_address starts with, and "[::1]:8080"
// gives host ::1 without its brackets. "::1:8080" is refused, since its last colon would leave ::1
// as an unbracketed host.
serve_address serve_option(const std::string& value)
{
  serve_address a;
  std::string port = value;
  if (!value.empty() && value[0] == '[') {
    const std::size_t close = value.find(']');
    // The bracket must be followed by a colon; the size test comes first so that "[::1]" does not
    // read past its end.
    if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':')
      throw usage_error("--serve: \"" + value + "\" is not [ADDRESS]:PORT");
    a.host = value.substr(1, close - 1);
    port = value.substr(close + 2);
  } else if (const std::size_t colon = value.rfind(':'); colon != std::string::npos) {
    a.host = value.substr(0, colon);
    port = value.substr(colon + 1);
    // An IPv6 address has colons of its own: it is written in brackets.
    if (a.host.find(':') != std::string::npos) throw usage_error("--serve: an IPv6 address is written in brackets, as [::1]:8080");
  }
  // Reached with an empty host by ":8080" and "[]:8080"; a bare port has kept the default.
  if (a.host.empty()) throw usage_error("--serve: \"" + value + "\" names no address before its port");
  // Port 0 is accepted and, as the help says, asks for a free port. An empty port, as in
  // "localhost:", is refused by whole.
  a.port = whole("--serve port", port, 0);
  if (a.port > 65535) throw usage_error("--serve port: at most 65535");
  return a;
}

options parse_command_line(const std::vector<std::string>& args)
{
  options o;
  bool inputs_only = false;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the option's value, so the loop does not see that argument again. The value is
    // taken as it stands even if it begins with a dash: "--log --json" logs to a file named
    // --json. The reference a was bound before i moves and still names the option in messages.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw usage_error(a + " needs a value");
      return args[++i];
    };
    // A lone "-" is a source (standard input), not an option, and after "--" every argument is a
    // source.
    if (inputs_only || a == "-" || a.empty() || a[0] != '-') {
      inputs.push_back(a);
    } else if (a == "--") {
      inputs_only = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--jack") {
      o.jack = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--no-lufs") {
      o.lufs = false;
    } else if (a == "--connect") {
      const auto p = split_values(a, value(), 2);
      if (p[0].empty() || p[1].empty()) throw usage_error("--connect needs two port names, as A,B");
      o.connect = std::array<std::string, 2>{p[0], p[1]};
    } else if (a == "--raw") {
      const std::string v = value();
      const auto p = split_values(a, v, 3);
      raw_layout r;
      r.rate_hz = whole("--raw rate", p[0], 1000);
      if (r.rate_hz > 768000) throw usage_error("--raw rate: at most 768000 Hz");
      r.channels = whole("--raw channels", p[1], 1);
      if (r.channels > 64) throw usage_error("--raw channels: at most 64");
      if (p[2] == "s16") r.format = sample_format::s16;
      else if (p[2] == "s24") r.format = sample_format::s24;
      else if (p[2] == "s32") r.format = sample_format::s32;
      else if (p[2] == "f32") r.format = sample_format::f32;
      else throw usage_error("--raw format: s16, s24, s32 or f32, not \"" + p[2] + "\"");
      o.raw = r;
    } else if (a == "--calibration") {
      o.calibration = cli::calibration_option(value());
    } else if (a == "--channels") {
      o.channels = cli::channels_option(value());
    } else if (a == "--filters") {
      o.filters = cli::filters_option(value());
    } else if (a == "--log") {
      o.log = value();
      if (o.log->empty()) throw usage_error("--log needs a file name");
    } else if (a == "--serve") {
      // The value is parsed before the build is considered, so a malformed address gets its own
      // message even in a build without the server.
      o.serve = serve_option(value());
#ifndef KADMIRE_LIVE_SERVE
      throw usage_error("--serve: this kadmire-live was built without its HTTP server (cpp-httplib)");
#endif
    } else if (a == "--duration") {
      o.duration_s = duration(value());
    } else if (a == "--bar-range") {
      o.bar_range_phon = bar_range(value());
    } else if (a == "--digits") {
      const std::string& v = value();
      if (v == "full") o.report_digits = false;
      else if (v == "report") o.report_digits = true;
      else throw usage_error("--digits takes full or report, not \"" + v + "\"");
    } else {
      throw usage_error("unknown option " + a);
    }
  }
  // Help and version need no source, so they skip the checks below; a bad option anywhere on the
  // line has already thrown in the loop.
  if (o.help || o.version) return o;
  if (o.jack) {
    if (!inputs.empty()) throw usage_error("--jack takes no FILE");
    if (o.raw) throw usage_error("--raw describes a stream, not the JACK input");
  } else {
    if (o.connect) throw usage_error("--connect goes with --jack");
    if (inputs.empty()) throw usage_error("no source: give --jack, a FILE, or - for standard input");
    if (inputs.size() > 1) throw usage_error("one source at a time");
    o.input = inputs[0];
  }
  if (o.jack && o.channels) throw usage_error("--channels picks from a stream; the JACK input has two ports");
  return o;
}

// Returns the message to show when the log and the source are the same file, and nothing when
// there is no conflict. It has to be asked before a meter is constructed, because the constructor
// opens the log. JACK input has no file to compare.
std::optional<std::string> log_over_source(const options& o)
{
  if (!o.log || o.jack) return std::nullopt;
  // Standard input's file, whatever name it was opened by.
  const std::string source = o.input == "-" ? "/dev/stdin" : o.input;
  if (!same_file(*o.log, source)) return std::nullopt;
  return "--log \"" + *o.log + "\" is the source " + (o.input == "-" ? std::string("(standard input)") : "\"" + o.input + "\"") +
         " itself: choose another log file";
}

std::string usage_line() { return "Usage: kadmire-live [options] --jack | FILE | -\n"; }

std::string help_text()
{
  // The raw string begins with a line break, which leaves a blank line after the usage line. Its
  // limits and defaults are typed by hand, such as the 1000000000 seconds of --duration, so a
  // change to the parsing above must be repeated here.
  return usage_line() + R"(
Shows the binaural loudness of live sound as it happens: the instantaneous,
short-term and long-term loudness in sones and phons, their running maxima, N5
and N10, and each channel's peak and RMS level. Sources: a JACK client with two
input ports, or a stream: a WAV stream (header first, read without seeking) or
raw samples, from a FILE or from standard input (-). Any rate is resampled to
32000 Hz; a mono source is heard by both ears.

  --jack               a JACK client with the input ports left and right
  --connect A,B        connect them to the ports A and B (e.g. system:capture_1,
                       system:capture_2)
  --raw RATE,CHANNELS,FORMAT  the stream is raw little-endian samples: FORMAT
                       s16, s24 (3 bytes), s32 or f32 (floating point, 1.0 full scale)
  --channels L,R       the channels (from 1) the left and right ear hear; needed
                       for streams of more than two channels
  --calibration L,R    calibration of the left and right channel in dB SPL
                       (default: 100 dB SPL for full scale, and the display says so)
  --filters L,R        prefilter coefficient files of the left and right ear, or
                       none (default: df.32k,df.32k, diffuse field)
  --log FILE           write every frame to FILE, as kadmire-batch writes its
                       per-file CSV, flushed at least once a second
  --bar-range LOW,HIGH the phons at the ends of the display's bars (default 0,120)
  --json               one JSON line per refresh on standard output, no display
  --no-lufs            leave out the broadcast loudness (momentary, short-term and
                       integrated loudness in LUFS), measured by default
  --serve [ADDRESS:]PORT  serve the live page and its stream of updates over
                       HTTP at ADDRESS (default 127.0.0.1) and PORT (0: a free
                       port); standard error says where to point a browser
  --duration S         end after S seconds of sound (at most 1000000000)
  --digits full|report the log's values with nine significant digits (full, the
                       default, as kadmire-batch's per-file CSV) or with the
                       decimals of kadmire-table's CSV (report)
  -h, --help           print this text and exit
  --version            print the version and exit
  --                   what follows is the FILE, even if it begins with -

Examples:
  kadmire-live --jack --connect system:capture_1,system:capture_2 --calibration 94,94
  arecord -f S16_LE -r 48000 -c 2 -t raw | kadmire-live --raw 48000,2,s16 -

On a terminal the display fits its width (from 60 columns), and the key r
resets the maxima, N5 and N10 (the log's summary says when).

Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT), the end of the stream or --duration ends
with a summary (status 0); a JACK server that stops, a source that fails or an
output that cannot be written ends with a message (status 1), the log closed with
what was measured up to then; wrong usage gives status 2. A closed standard
output (| head) ends the meter as it ends other programs, by SIGPIPE.
)";
}

}  // namespace live
