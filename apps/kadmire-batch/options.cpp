/*
 * Turns the program's arguments into a checked request, or throws usage_error with a message that
 * names the fault. parse_compare_command_line returns nothing when --compare is absent, and
 * parse_command_line does not know that option, so the compare parser has to be asked first. Both
 * walk the arguments once from left to right. Faults of a single value are thrown during the walk;
 * rules between options are tested after it, so the order of the options does not matter to them.
 * The help text states defaults and ranges by hand and must be kept in step with the parser.
 */
#include "apps/kadmire-batch/options.h"

#include "kadmire/kadmire.h"
#include "report/statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace batch {

using cli::decimal_number;
using cli::pair_of;
using cli::whole_number;

// Ends with a newline, because help_text puts its own text straight after it.
std::string usage_line()
{
  return "Usage: kadmire-batch [options] FILE|FOLDER...\n"
         "       kadmire-batch --merge OUT SUMMARY...\n"
         "       kadmire-batch --compare DIR_A DIR_B --html OUT\n";
}

std::string help_text()
{
  // usage_line() returns a std::string, so the + joins it to one long literal: the compiler has
  // already glued the adjacent quoted lines together.
  return usage_line() +
         "\n"
         "Analyses the loudness of many recordings: every file named, and every file of a\n"
         "format libsndfile reads (by its extension: .wav .flac .aiff .ogg .caf .mp3 ...) in\n"
         "the folders named and below them, in sorted order; each other file of a folder is\n"
         "named as skipped. Any WAV (16, 24, 32 bit, floating point, extensible), FLAC, AIFF,\n"
         "Ogg or MP3 file is read; other rates are resampled to 32000 Hz, samples are rounded\n"
         "to 16 bits (clipped samples are counted), a mono file is heard by both ears.\n"
         "For each file it writes DIR/<file>.csv (the loudness per millisecond, as\n"
         "kadmire-table --csv writes it) and one line of DIR/summary.csv.\n"
         "\n"
         "Calibration (the sound pressure level that full scale of a recording stands for),\n"
         "first that applies: --calibration, --present-at, a CdB(xx,yy) tag in the file's\n"
         "name. A file that none of them calibrates fails.\n"
         "\n"
         "  --out DIR            write into DIR (default: the current folder)\n"
         "  --calibration L,R    calibration of the left and right channel in dB SPL\n"
         "  --present-at DB      set each file's calibration (one for both channels) so that\n"
         "                       the level of its louder channel is DB dB SPL\n"
         "  --by rms|p56         the level --present-at sets: RMS (default) or P.56 active\n"
         "  --channels L,R       the channels (from 1) the left and right ear hear; needed\n"
         "                       for files of more than two channels\n"
         "  --filters L,R        prefilter coefficient files of the left and right ear, or\n"
         "                       none (default: df.32k,df.32k, diffuse field)\n"
         "  --discard-db DB      discard spectral components more than DB dB below each\n"
         "                       block's maximum (default 60, as kadmire -x; 0 or more)\n"
         "  --digits full|report the values of the per-file CSVs and the summary with nine\n"
         "                       significant digits (full, the default) or with the decimals\n"
         "                       of the report's columns (report)\n"
         "  --percentiles P,...  add the summary columns nP_sone and nP_phon (the short-term\n"
         "                       loudness at most P % of the rows exceed) for each P from 0\n"
         "                       to 100 beyond N5 and N10, and the mean short-term loudness\n"
         "  --no-lufs            leave out the broadcast loudness (integrated loudness in\n"
         "                       LUFS, loudness range, true peak), measured by default\n"
         "  --accept-damaged     analyse what can be read of a damaged recording (one that\n"
         "                       holds fewer frames than it states), its row marked damaged\n"
         "                       with the reason, instead of failing it\n"
         "  --json               also write DIR/summary.jsonl (the summary as JSON lines)\n"
         "  --html               also write an interactive page of each file beside its CSV\n"
         "                       (DIR/<file>.html, with the specific loudness of each ear)\n"
         "                       and DIR/index.html, the summary as a table that sorts and\n"
         "                       filters, linking to the pages; each page plays its file\n"
         "                       (linked by its relative path) with a cursor over the plot\n"
         "  --embed-audio        with --html, put each file of at most 16 MiB inside its page\n"
         "                       (the page then plays it wherever it is moved)\n"
         "  --force              analyse again files whose outputs are complete and newer\n"
         "                       than the file (they are skipped otherwise)\n"
         "  --threads N          processors to use (default, and at most: every one this\n"
         "                       process may use)\n"
         "  --shard I/N          analyse only the I-th of N parts of the sorted file list and\n"
         "                       write DIR/summary-I-of-N.csv\n"
         "  --merge OUT SUMMARY...  join shard summaries into the summary OUT (with --json,\n"
         "                       also OUT with the extension .jsonl); every shard of one run,\n"
         "                       each once, or nothing is written (exit status 2)\n"
         "  --compare DIR_A DIR_B --html OUT\n"
         "                       set two runs' outputs (their --out folders) side by side:\n"
         "                       their files matched by name (below the folder each run's\n"
         "                       files share), OUT/index.html the maxima, N5 and N10 of A, B\n"
         "                       and A minus B (unmatched files listed as such), each pair\n"
         "                       linking to its page OUT/<file>.html (kadmire-table\n"
         "                       --compare's, from the two CSVs)\n"
         "  -q, --quiet          no progress on standard error\n"
         "  -h, --help           print this text and exit\n"
         "  --version            print the version and exit\n"
         "  --                   what follows is a file or folder, even if it begins with -\n"
         "\n"
         "Examples:\n"
         "  kadmire-batch --out results --calibration 100,100 recordings/\n"
         "  kadmire-batch --out results --present-at 65 --by p56 speech/\n"
         "\n"
         "Exit status: 0 when every file was analysed, 1 when any file failed (its row in the\n"
         "summary says why) or an output could not be written, 2 for wrong usage or a refused\n"
         "--merge, and for an output that would be one of the inputs. With --compare: 0 when\n"
         "every matched pair was compared, 1 when a folder or its summary cannot be read or a\n"
         "pair cannot be compared (its row says why).\n";
}

// Scans for --compare first and gives up without judging the other arguments when it is absent.
// Once it is present this parser alone decides: anything but the two folders, --html and the quiet
// flag throws, so options of an ordinary run such as --json are refused here rather than ignored.
std::optional<compare_request> parse_compare_command_line(const std::vector<std::string>& args)
{
  if (std::find(args.begin(), args.end(), "--compare") == args.end()) return std::nullopt;
  compare_request r;
  bool folders = false, out = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--compare") {
      if (folders) throw usage_error("--compare given twice");
      // Both folders must be there as arguments: with --compare at index 0 and three arguments in
      // all, 0 + 2 is below 3 and passes; with two arguments 2 >= 2 throws.
      if (i + 2 >= args.size()) throw usage_error("option --compare needs two folders, DIR_A and DIR_B");
      r.folders = {args[i + 1], args[i + 2]};
      i += 2;
      folders = true;
    } else if (arg == "--html" || arg.rfind("--html=", 0) == 0) {
      if (out) throw usage_error("--html given twice");
      // The condition above lets in only --html itself, six characters, or text beginning with
      // --html=, so a longer argument has its value from index 7. For a bare --html= that is the
      // empty string, which the check below refuses together with a --html that ends the line.
      if (arg.size() > 6) r.out = arg.substr(7);
      else if (i + 1 < args.size()) r.out = args[++i];
      if (r.out.empty()) throw usage_error("--compare writes its pages into the folder of --html OUT: option --html needs a folder");
      out = true;
    } else if (arg == "-q" || arg == "--quiet") {
      // Nothing to report on the way: the pages are written at once.
    } else {
      throw usage_error("--compare DIR_A DIR_B takes --html OUT alone, not '" + arg + "'");
    }
  }
  // Tested after the walk because --html may stand before or after --compare.
  if (!out) throw usage_error("--compare DIR_A DIR_B needs --html OUT, the folder of its pages");
  return r;
}

// Fills the options in one pass, with the defaults of the struct standing for whatever is not
// given. A value option given twice keeps the later value, since its branch simply assigns. The
// checks after the loop then separate three kinds of request: help or version, merge, and
// analysis.
options parse_command_line(const std::vector<std::string>& args)
{
  options o;
  bool options_ended = false;
  bool by_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A copy, because a --name=value argument is cut down to its name below.
    std::string arg = args[i];
    // An empty argument and a lone - are too short to be options and count as inputs, as does
    // everything after --. Options and inputs may be mixed in any order until then.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Only arguments beginning with two dashes are split, at the first =, so --out=a=b gives the
    // folder a=b. A short option such as -q=1 stays whole and ends as an unknown option.
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    // Gives the text after = if there was one, even when empty, and otherwise consumes the next
    // argument whatever it begins with; a negative number can thus follow its option. It advances
    // i, so a branch must call it once only. The parameter completes the message when the line
    // ends too early.
    const auto value = [&](const char* what) {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw usage_error("option " + arg + " needs " + what);
      return args[++i];
    };
    // Refuses --json=1 instead of dropping the 1 silently.
    const auto no_value = [&] {
      if (inline_value) throw usage_error("option " + arg + " takes no value");
    };

    if (arg == "-h" || arg == "--help") {
      no_value();
      // The walk goes on, so a wrong option elsewhere on the line still throws even with --help.
      o.help = true;
    } else if (arg == "--version") {
      no_value();
      o.version = true;
    } else if (arg == "--out") {
      o.out_dir = value("a folder");
      if (o.out_dir.empty()) throw usage_error("option --out needs a folder");
    } else if (arg == "--json") {
      no_value();
      o.json = true;
    } else if (arg == "--html") {
      no_value();
      o.html = true;
    } else if (arg == "--embed-audio") {
      no_value();
      o.embed_audio = true;
    } else if (arg == "--force") {
      no_value();
      o.force = true;
    } else if (arg == "--no-lufs") {
      no_value();
      o.lufs = false;
    } else if (arg == "--accept-damaged") {
      no_value();
      o.accept_damaged = true;
    } else if (arg == "--quiet" || arg == "-q") {
      no_value();
      o.quiet = true;
    } else if (arg == "--calibration") {
      const std::string text = value("two levels, L,R");
      o.calibration = cli::calibration_option(text);
    } else if (arg == "--present-at") {
      const std::string text = value("a level in dB SPL");
      const auto v = decimal_number(text);
      if (!v) throw usage_error("--present-at needs a level in dB SPL, not '" + text + "'");
      o.present_at_db = *v;
    } else if (arg == "--by") {
      const std::string text = value("rms or p56");
      if (text == "rms") o.present_by = level_kind::rms;
      else if (text == "p56") o.present_by = level_kind::p56;
      else throw usage_error("--by takes rms or p56, not '" + text + "'");
      // The help gives rms as the default, so present_by alone could not show that --by rms was
      // typed; the check after the loop needs this flag.
      by_given = true;
    } else if (arg == "--channels") {
      const std::string text = value("two channel numbers, L,R");
      o.channels = cli::channels_option(text);
    } else if (arg == "--filters") {
      const std::string text = value("two coefficient files, L,R");
      o.filters = cli::filters_option(text);
    } else if (arg == "--percentiles") {
      const std::string text = value("percents, P,...");
      const std::string fault = "--percentiles needs whole percents from 0 to 100, each once, P,... (for example 5,10,50,90), not '" + text + "'";
      const auto percents = parse_percent_list(text);
      if (!percents) throw usage_error(fault);
      o.percentiles = *percents;
    } else if (arg == "--digits") {
      const std::string text = value("full or report");
      if (text == "full") o.report_digits = false;
      else if (text == "report") o.report_digits = true;
      else throw usage_error("--digits takes full or report, not '" + text + "'");
    } else if (arg == "--discard-db") {
      const std::string text = value("a number of dB");
      double v = 0;
      const char* end = text.data() + text.size();
      // from_chars stops at the first character that does not fit and ignores the locale.
      // Comparing its end pointer with the end of the text refuses leftovers: 60dB stops at the d,
      // and 60,5 at the comma.
      const auto r = std::from_chars(text.data(), end, v);
      if (text.empty() || r.ec != std::errc() || r.ptr != end)
        throw usage_error("--discard-db needs a number of dB, not '" + text + "'");
      // The library's rule for the range, and its words.
      try {
        kadmire::check_discard_db(v);
      } catch (const kadmire::error& e) {
        // The trailing newlines of the library's message are cut so that it reads like the other
        // usage errors, and it is thrown again as usage_error so that it counts as wrong usage.
        std::string m = e.what();
        while (!m.empty() && m.back() == '\n') m.pop_back();
        throw usage_error(m);
      }
      o.discard_db = v;
    } else if (arg == "--threads") {
      const std::string text = value("a number of processors");
      const auto v = whole_number(text);
      if (!v || *v < 1) throw usage_error("--threads needs a number of processors from 1, not '" + text + "'");
      o.threads = *v;
    } else if (arg == "--shard") {
      const std::string text = value("I/N");
      const auto p = pair_of(text, '/');
      // Without a slash p is empty, so both numbers stay empty and the test below throws before
      // anything is dereferenced. 2/8 gives part 2 of 8; 9/8 and 0/8 are refused.
      const auto part = p ? whole_number((*p)[0]) : std::nullopt, parts = p ? whole_number((*p)[1]) : std::nullopt;
      if (!part || !parts || *parts < 1 || *part < 1 || *part > *parts)
        throw usage_error("--shard needs I/N with 1 <= I <= N (for example 2/8), not '" + text + "'");
      o.shard = std::array<int, 2>{*part, *parts};
    } else if (arg == "--merge") {
      // Only the output name is taken here. The summaries are collected as ordinary inputs and
      // moved after the loop.
      o.merge_out = value("the summary to write");
      if (o.merge_out->empty()) throw usage_error("option --merge needs the summary to write");
    } else {
      throw usage_error("unknown option '" + arg + "'");
    }
  }
  // Returns before the checks below, so --help needs no input file.
  if (o.help || o.version) return o;
  if (o.merge_out) {
    o.merge_inputs = std::move(o.inputs);
    // A moved-from vector has unspecified contents; clearing makes inputs surely empty for a
    // merge.
    o.inputs.clear();
    if (o.merge_inputs.empty()) throw usage_error("--merge needs the summaries to join");
    // The checks below concern an analysis run and are not applied to a merge.
    return o;
  }
  if (o.inputs.empty()) throw usage_error("no file or folder to analyse");
  if (o.embed_audio && !o.html) throw usage_error("--embed-audio puts the recordings inside the pages of --html, which is not given");
  if (o.calibration && o.present_at_db)
    throw usage_error("--calibration and --present-at both set the calibration: give one of them");
  if (by_given && !o.present_at_db) throw usage_error("--by applies to --present-at, which is not given");
  return o;
}

}  // namespace batch
