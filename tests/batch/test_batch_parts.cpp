// The parts of kadmire-batch that do not analyse: its command line, the sorted file list and its
// shards, the summary's CSV and JSON lines, whole outputs, and the scheduler's share of
// processors.
#include "apps/common/batch_run/file_list.h"
#include "apps/kadmire-batch/options.h"
#include "apps/common/batch_run/output_file.h"
#include "apps/kadmire-batch/progress.h"
#include "apps/common/batch_run/scheduler.h"
#include "report/summary.h"
#include "report/time_series.h"
#include "report/csv_out.h"
#include "report/html_page.h"
#include "report/statistics.h"
#include "report/text_out.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps two runs of the test program at the same time apart. Within one
// run each call gives the same path, which fresh() and the final clean-up rely on.
fs::path scratch_folder() { return fs::temp_directory_path() / ("kadmire_batch_parts_" + std::to_string(::getpid())); }

// The generated files go when the test program ends.
struct remove_scratch {
  // Runs when static objects are destroyed, after the tests have finished, so a test may leave its
  // files where they are.
  ~remove_scratch()
  {
    // Passing an error_code picks the overload of remove_all that reports failure instead of
    // throwing. An exception leaving this destructor would end the program with std::terminate.
    std::error_code ignored;
    fs::remove_all(scratch_folder(), ignored);
  }
} const scratch_cleanup;

// Gives a test its own existing, empty folder below the scratch folder. Whatever was there under
// that name is deleted first, so two tests that need their files at the same time must use
// different names.
fs::path fresh(const std::string& name)
{
  const fs::path dir = scratch_folder() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void touch(const fs::path& p)
{
  // An ofstream does not create folders, so without this line a nested name such as corpus/a/x.wav
  // would silently produce no file.
  fs::create_directories(p.parent_path());
  // The stream is a temporary: it is closed at the end of this statement, so the one-byte file is
  // complete when touch() returns. The content is no recording; the listing tests depend only on
  // names.
  std::ofstream(p) << "x";
}

// ---- Command line --------------------------------------------------------------------------------

TEST(BatchOptions, ValuesAreReadInEitherFormAndChannelsCountFromOne)
{
  // The list mixes the --name=value form with the form that takes the next argument. The "--" ends
  // the options, which is why "-b.wav" after it is an input and not an unknown option.
  const batch::options o = batch::parse_command_line(
      {"--out=res", "--present-at", "65.5", "--by=p56", "--channels", "3,4", "--filters", "ff.32k,none", "--json",
       "--force", "--threads", "3", "--shard", "2/5", "-q", "a", "--", "-b.wav"});
  EXPECT_EQ(o.out_dir, "res");
  EXPECT_EQ(o.present_at_db, 65.5);
  EXPECT_EQ(o.present_by, batch::level_kind::p56);
  // Channels are typed counting from 1 and stored counting from 0, so "3,4" becomes {2, 3}. The
  // shard below is kept as typed, 2 of 5.
  EXPECT_EQ(o.channels, (std::array<int, 2>{2, 3}));
  EXPECT_EQ(o.filters, (std::array<std::string, 2>{"ff.32k", "none"}));
  EXPECT_TRUE(o.json && o.force && o.quiet);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.shard, (std::array<int, 2>{2, 5}));
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a", "-b.wav"}));

  // The pair is accepted in parentheses too, and its second level may be negative: the minus sign
  // inside the value does not make it an option.
  const batch::options c = batch::parse_command_line({"--calibration", "(94.5,-3)", "x"});
  EXPECT_EQ(c.calibration, (std::array<double, 2>{94.5, -3.0}));
  // The first name after --merge is the file to write and the names after it are the summaries to
  // read, so their order on the command line matters.
  const batch::options m = batch::parse_command_line({"--merge", "all.csv", "s1.csv", "s2.csv"});
  EXPECT_EQ(m.merge_out, "all.csv");
  EXPECT_EQ(m.merge_inputs, (std::vector<std::string>{"s1.csv", "s2.csv"}));
}

TEST(BatchOptions, WrongUsageNamesWhatIsWrong)
{
  // Each entry pairs the arguments with the full text of the expected message. The trailing "x"
  // supplies an input, so that the complaint about a missing file or folder cannot hide the one
  // being tested.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no file or folder to analyse"},
      {{"--bogus", "x"}, "unknown option '--bogus'"},
      {{"--out"}, "option --out needs a folder"},
      {{"--json=1", "x"}, "option --json takes no value"},
      {{"--calibration", "100", "x"}, "--calibration needs two levels in dB, L,R (for example 100,100), not '100'"},
      {{"--calibration", "1,2", "--present-at", "70", "x"},
       "--calibration and --present-at both set the calibration: give one of them"},
      {{"--by", "rms", "x"}, "--by applies to --present-at, which is not given"},
      {{"--embed-audio", "x"}, "--embed-audio puts the recordings inside the pages of --html, which is not given"},
      {{"--present-at", "70", "--by", "loud", "x"}, "--by takes rms or p56, not 'loud'"},
      {{"--channels", "0,1", "x"}, "--channels needs two channel numbers from 1, L,R (for example 1,2), not '0,1'"},
      {{"--shard", "4/3", "x"}, "--shard needs I/N with 1 <= I <= N (for example 2/8), not '4/3'"},
      {{"--threads", "0", "x"}, "--threads needs a number of processors from 1, not '0'"},
      {{"--merge", "out.csv"}, "--merge needs the summaries to join"},
  };
  for (const auto& [args, message] : cases) {
    try {
      batch::parse_command_line(args);
      // Reached only when the parser did not throw. The message tells which case was accepted, as
      // the loop has no other trace of it.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const batch::usage_error& e) {
      // The whole text is compared, so changing the wording of a message in the parser means
      // changing it here too. An exception of another type is not caught here and fails the test.
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// ---- File list -------------------------------------------------------------------------------------

TEST(BatchFileList, WalksSortsAndNamesOutputsReproducibly)
{
  const fs::path dir = fresh("walk");
  // The names cover upper-case extensions, a hidden file, a file in a hidden folder and a text
  // file. The last three must be missing from the result. The file single.dat lies outside corpus,
  // so it can only enter the list by being named.
  for (const char* f : {"corpus/b.wav", "corpus/a/Z.WAV", "corpus/a/x.flac", "corpus/a/x.wav", "corpus/a/.hidden.wav",
                        "corpus/.git/y.wav", "corpus/notes.txt", "corpus/c/d.OGG", "corpus/c/e.aiff", "single.dat"})
    touch(dir / f);
  const std::string c = (dir / "corpus").string();
  // The file b.wav is reached twice, through the folder and by its own name, and must be listed
  // once. A file named directly is taken whatever its extension, and a missing one stays in the
  // list with a problem instead of stopping the run.
  const std::vector<batch::input_file> files =
      batch::list_inputs({c, (dir / "single.dat").string(), c + "/b.wav", (dir / "missing.wav").string()});
  std::vector<std::string> paths, outputs, problems;
  for (const auto& f : files) {
    // Cuts the test's own folder and the slash after it, so the expected lists do not depend on
    // where the temporary folder is.
    paths.push_back(f.path.substr(dir.string().size() + 1));
    // An output name is the input's path without its leading root, so that it can be placed below
    // an output folder. The prefix to cut is therefore relative_path(), which is shorter than the
    // one cut from the path by that root.
    outputs.push_back(f.output_name.substr(dir.relative_path().string().size() + 1));
    problems.push_back(f.problem);
  }
  // The order is by character code, not by alphabet: "Z.WAV" comes before "x.flac" because
  // capitals have smaller codes. The result thus does not depend on the order in which the file
  // system returns its entries.
  EXPECT_EQ(paths, (std::vector<std::string>{"corpus/a/Z.WAV", "corpus/a/x.flac", "corpus/a/x.wav", "corpus/b.wav",
                                             "corpus/c/d.OGG", "corpus/c/e.aiff", "missing.wav", "single.dat"}));
  EXPECT_EQ(outputs, (std::vector<std::string>{"corpus/a/Z.WAV.csv", "corpus/a/x.flac.csv", "corpus/a/x.wav.csv",
                                               "corpus/b.wav.csv", "corpus/c/d.OGG.csv", "corpus/c/e.aiff.csv",
                                               "missing.wav.csv", "single.dat.csv"}));
  EXPECT_EQ(problems, (std::vector<std::string>{"", "", "", "", "", "", "no such file or folder", ""}));
}

TEST(BatchFileList, NamesAreNormalOutputsStayInsideTheOutputFolderAndClashesAreProblems)
{
  const fs::path dir = fresh("names");
  touch(dir / "sub/x.wav");
  touch(dir / "x.wav");
  const fs::path cwd = fs::current_path();
  // Relative inputs are resolved against the working directory, which belongs to the whole
  // process. The old one is kept in cwd and must be restored for the tests that follow.
  fs::current_path(dir / "sub");
  // A real folder with the name that output names use in place of "..", made to provoke a clash
  // with the output of ../x.wav.
  touch(dir / "sub/_up_/x.wav");
  // These five inputs name three files. "x.wav" and "./x.wav" are the same one, and walking "."
  // finds it again together with _up_/x.wav, whose doubled slash is also reduced to one.
  const std::vector<batch::input_file> files = batch::list_inputs({"../x.wav", "x.wav", "./x.wav", "_up_//x.wav", "."});
  // Restored before the first assertion, because a failing ASSERT_EQ leaves the test at once and
  // would skip this line.
  fs::current_path(cwd);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "../x.wav");
  // Each ".." must become an ordinary folder name; otherwise the output path would climb out of
  // the output folder.
  EXPECT_EQ(files[0].output_name, "_up_/x.wav.csv");
  EXPECT_EQ(files[0].problem, "");
  EXPECT_EQ(files[1].path, "_up_/x.wav");
  // The first file in sorted order keeps the output name, and the later one gets the problem,
  // which names its rival. "../x.wav" sorts first because '.' has a smaller code than '_'.
  EXPECT_EQ(files[1].problem, "its output _up_/x.wav.csv is that of \"../x.wav\" too");
  EXPECT_EQ(files[2].path, "x.wav");
  EXPECT_EQ(files[2].output_name, "x.wav.csv");
  EXPECT_EQ(files[2].problem, "");
}

TEST(BatchFileList, ShardsTakeEveryNthFileAndTogetherTheWholeList)
{
  std::vector<batch::input_file> files;
  for (int i = 0; i < 10; ++i) files.push_back({std::to_string(i), "", ""});
  // One part is the whole list and ten parts give one file each. With twelve parts, shards 11 and
  // 12 are empty, which must not be an error.
  for (int parts : {1, 3, 4, 10, 12}) {
    // A multiset keeps duplicates. Its size shows that no file is lost or added, and the size of
    // the set made from it below shows that none is taken twice.
    std::multiset<std::string> all;
    for (int part = 1; part <= parts; ++part) {
      const auto mine = batch::shard_of(files, part, parts);
      for (std::size_t k = 0; k < mine.size(); ++k) {
        EXPECT_EQ(mine[k].path, std::to_string(part - 1 + static_cast<int>(k) * parts));
        all.insert(mine[k].path);
      }
    }
    EXPECT_EQ(all.size(), files.size()) << parts << " parts";
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), files.size()) << parts << " parts";
  }
}

// ---- Summary ---------------------------------------------------------------------------------------

records::summary_row example_row(const std::string& file)
{
  records::summary_row row;
  // Each column first gets a number that tells its position, such as "1.5" for duration_s and
  // "7.5" for peak_left_db, so a shifted column shows up in the expected text. The text columns
  // are overwritten below.
  for (std::size_t i = 0; i < records::summary_column_count; ++i) row.field(i) = std::to_string(i) + ".5";
  row.fields.file = file;
  row.fields.calibration_source = "option";
  row.fields.status = "ok";
  row.fields.error = "";
  return row;
}

TEST(BatchSummary, CsvOfAwkwardNamesAndMessagesReadsBackAsWritten)
{
  std::vector<records::summary_row> rows = {
      example_row("plain.wav"),
      example_row("with, comma \"and quotes\".wav"),
      records::failed_row("line\nfeed.wav", "\ncannot read \"x\": bad, very bad\nsecond line\n"),
  };
  // failed_row puts the message on one line: the line breaks at its ends are dropped and the one
  // inside becomes a space. Commas and quotes stay, for the CSV quoting to deal with.
  EXPECT_EQ(rows[2].fields.error, "cannot read \"x\": bad, very bad second line");
  records::summary_notes notes;
  notes.list_files = 3;
  notes.list_digest = "0123456789abcdef";
  // The three numbers are the shard, the number of shards and the files in this shard, written
  // below as "2/5, 3 files".
  notes.shard = records::shard_record{2, 5, 3};
  notes.skipped = {"notes.txt: not a recording format this build reads (by its extension)"};
  std::ostringstream out;
  records::write_summary_csv(out, notes, rows);
  const std::string whole = out.str();
  const std::string record_lines = "# kadmire-batch summary\n# list: 3 files, digest 0123456789abcdef\n# shard: 2/5, 3 files\n"
                                   "# skipped: notes.txt: not a recording format this build reads (by its extension)\n";
  // An assertion that ends the test, because the text after these lines is cut off by their length
  // and would make no sense if they differed.
  ASSERT_EQ(whole.substr(0, record_lines.size()), record_lines);
  const std::string text = whole.substr(record_lines.size());
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "file,duration_s,input_rate_hz,input_channels,calibration_left_db,calibration_right_db,calibration_source,"
            "peak_left_db,rms_left_db,active_left_db,peak_right_db,rms_right_db,active_right_db,max_short_term_sone,"
            "max_short_term_phon,n5_sone,n5_phon,n10_sone,n10_phon,max_long_term_sone,max_long_term_phon,"
            "clipped_conversion_left,clipped_conversion_right,clipped_prefilter_left,clipped_prefilter_right,"
            "integrated_lufs,loudness_range_lu,max_momentary_lufs,max_short_term_lufs,true_peak_dbtp,sample_peak_dbfs,"
            "status,error");
  // A field with a comma or a quote is put in quotes and its inner quotes are doubled. The line
  // break at the start of the pattern shows that the name begins its row, and "1.5" that the next
  // column follows directly.
  EXPECT_NE(text.find("\n\"with, comma \"\"and quotes\"\".wav\",1.5,"), std::string::npos) << text;

  std::istringstream in(whole);
  std::vector<records::summary_row> back;
  records::summary_notes notes_back;
  // No value means success; on failure the reader returns the message. The input includes the
  // leading "#" lines, so the notes and the rows are both read back from the same text.
  EXPECT_EQ(records::read_summary_csv(in, notes_back, back), std::nullopt);
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(back[i].fields, rows[i].fields) << i;
  EXPECT_EQ(notes_back.list_files, 3u);
  EXPECT_EQ(notes_back.list_digest, notes.list_digest);
  EXPECT_EQ(notes_back.shard, notes.shard);
  EXPECT_EQ(notes_back.skipped, notes.skipped);

  std::istringstream not_summary("a,b\n1,2\n");
  // Line numbers in the messages count from 1, and the header is required before any data is
  // accepted.
  EXPECT_EQ(records::read_summary_csv(not_summary, notes_back, back), "line 1 is not the header of a kadmire-batch summary");
  std::istringstream foreign_note("# kadmire-batch summary\n# list: 3 files, digest 0123456789abcdef\n# shard: 6/5, 3 files\n");
  // The third line has the right shape but shard 6 of 5 cannot exist. The reader must check the
  // values of a note as well as its form.
  EXPECT_EQ(records::read_summary_csv(foreign_note, notes_back, back), "line 3 is not a line of a kadmire-batch summary");
}

// The list digest: FNV-1a (64 bits) of the paths, each followed by a NUL byte. The expected
// values are the hash's published test vectors: "" hashes to cbf29ce484222325 and "a" to
// af63dc4c8601ec8c; "a" then its NUL is "a\0".
TEST(BatchSummary, ListDigestIsFnv1aOfTheNulTerminatedPaths)
{
  EXPECT_EQ(records::list_digest({}), "cbf29ce484222325");
  // FNV-1a of the bytes 'a', 0: one more step of the hash after "a".
  const std::uint64_t after_a = 0xaf63dc4c8601ec8cULL;
  // One FNV-1a step is an exclusive or with the byte, then a multiplication by the prime. The NUL
  // byte leaves the hash unchanged in the first part, so only the multiplication counts; it wraps
  // modulo 2^64, as unsigned arithmetic does.
  const std::uint64_t expected = (after_a ^ 0u) * 0x100000001b3ULL;
  // Sixteen hexadecimal digits and the terminating NUL. The format pads with zeros, so a small
  // hash still has sixteen digits.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(expected));
  EXPECT_EQ(records::list_digest({"a"}), text);
  // The NUL after each path keeps these lists apart; without it both would hash the bytes "ab".
  // The next check shows that the order of the files counts as well.
  EXPECT_NE(records::list_digest({"a", "b"}), records::list_digest({"ab"}));
  EXPECT_NE(records::list_digest({"a", "b"}), records::list_digest({"b", "a"}));
}

TEST(BatchSummary, JsonLinesHaveNumbersTextAndNull)
{
  records::summary_row ok = example_row("a\"b.wav");
  // A numeric column left empty must become null in JSON, whereas an empty text column such as
  // error stays an empty string.
  ok.fields.max_short_term_sone = "";
  std::ostringstream out;
  records::write_summary_json_lines(out, {ok, records::failed_row("c.wav", "no")});
  const std::string text = out.str();
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this pattern.
  EXPECT_EQ(text.rfind("{\"file\": \"a\\\"b.wav\", \"duration_s\": 1.5, \"input_rate_hz\": 2.5, ", 0), 0u) << text;
  EXPECT_NE(text.find("\"calibration_source\": \"option\", \"peak_left_db\": 7.5,"), std::string::npos);
  EXPECT_NE(text.find("\"max_short_term_sone\": null, "), std::string::npos);
  // The pattern spans the end of one object and the start of the next, which shows that each row
  // is one line with no comma or bracket between rows.
  EXPECT_NE(text.find("\"status\": \"ok\", \"error\": \"\"}\n{\"file\": \"c.wav\", \"duration_s\": null,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"status\": \"failed\", \"error\": \"no\"}\n"), std::string::npos);
}

// ---- Rows and statistics without the rows ------------------------------------------------------

TEST(BatchTimeSeries, RowsAndStatisticsAreThoseOfTheCompanionOnTheWholeReport)
{
  // Loudness values on a coarse grid (many ties, many halves of the printed steps), and the
  // same frames as a whole report for the companion's own writer and statistics.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> step(-3, 3);
  // The lengths lie around the points where a rank changes. For N5 the rank is 5 * n / 100 in
  // whole numbers: 0 for 19 values, but 1 for 20 and 21.
  for (std::size_t length : {1u, 7u, 19u, 20u, 21u, 1000u, 4321u}) {
    std::ostringstream rows;
    records::time_series_writer writer(rows);
    kadmire_report report;
    report.form = report_form::table;
    int level = 400;
    for (std::size_t i = 0; i < length; ++i) {
      // The walk moves by at most three grid steps a frame, so neighbouring values often repeat,
      // and it is held at zero because loudness cannot be negative.
      level = std::max(0, level + step(random));
      kadmire::frame f;
      f.ms = static_cast<std::int64_t>(i);
      f.instantaneous_sone = level * 0.0125;
      f.instantaneous_phon = 40 + level * 0.025;
      f.short_term_sone = level * 0.005;
      f.short_term_phon = 40 + level * 0.0075;
      // The whole-number division gives levels 400 and 401 the same long-term value, which adds
      // more ties.
      f.long_term_sone = (level / 2) * 0.005;
      f.long_term_phon = 40 + (level / 2) * 0.05;
      writer.add(f);
      // The order must be that of the report's columns, since the column constants used below
      // index the same array.
      const double v[6] = {f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone,
                           f.short_term_phon,    f.long_term_sone,     f.long_term_phon};
      for (int c = 0; c < 6; ++c) report.values[static_cast<std::size_t>(c)].push_back(v[c]);
    }
    SCOPED_TRACE(length);
    EXPECT_EQ(writer.rows(), length);
    std::ostringstream whole;
    write_csv(whole, report, "x");
    const std::string text = whole.str();
    // The companion's text has lines before the data and the writer's has none. The first frame is
    // at 0 ms, so the data begins after the line break in "\n0,".
    EXPECT_EQ(rows.str(), text.substr(text.find("\n0,") + 1));

    const loudness_statistics stats = compute_statistics(report);
    for (int col : {short_sone_col, short_phon_col, long_sone_col, long_phon_col})
      EXPECT_EQ(writer.maximum(col), fixed_text(stats.maximum[static_cast<std::size_t>(col)]->value, column_of(col).decimals))
          << column_of(col).csv_name;
    for (int col : {short_sone_col, short_phon_col}) {
      const int decimals = column_of(col).decimals;
      EXPECT_EQ(writer.exceeded(col, n5_percent), fixed_text(*stats.n5[static_cast<std::size_t>(col)], decimals));
      EXPECT_EQ(writer.exceeded(col, n10_percent), fixed_text(*stats.n10[static_cast<std::size_t>(col)], decimals));
    }
  }
  std::ostringstream none;
  records::time_series_writer empty(none);
  // Without any row there is no maximum and no percentile. The writer gives empty text, which the
  // summary writes as an empty field.
  EXPECT_EQ(empty.maximum(short_sone_col), "");
  EXPECT_EQ(empty.exceeded(short_sone_col, 5), "");
}

// The value at most `percent` % of the values exceed, by nearest rank on the values sorted
// from the largest down: the (percent * n / 100)-th of them (from 0; the last when that is n).
double sorted_rank(std::vector<double> values, int percent)
{
  std::sort(values.begin(), values.end(), std::greater<double>());
  // The list must not be empty, or size() - 1 would wrap around. With 60000 values, 5 % gives
  // position 3000; 100 % gives 60000, which is cut to 59999, the smallest value.
  return values[std::min(values.size() - 1, static_cast<std::size_t>(percent) * values.size() / 100)];
}

// Exact whatever the values: few or many (held in memory, or in the temporary file when beyond
// the buffer), long runs of one value (so that the radix passes go to the last digit), signs,
// zeros, values one unit of the last place apart, every percent.
// A fresh empty folder below the temporary folder.
std::string empty_folder(const std::string& name)
{
  // Removing the folder first clears what an interrupted run may have left, so a later check that
  // the folder is empty sees only the files of this run.
  const auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

TEST(BatchTimeSeries, RankedValuesGiveTheNearestRankOfTheSortedValues)
{
  const std::string folder = empty_folder("ranked_values");
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> loudness(0.0, 120.0);
  // Makes n values of one kind. The generator is shared and has a fixed seed, so the cases get
  // different values but every run gets the same ones; changing the order of the cases changes
  // their data.
  const auto series = [&](const std::string& kind, std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) {
      if (kind == "loudness") v.push_back(loudness(random));
      else if (kind == "signs") v.push_back(i % 7 == 0 ? (i % 14 == 0 ? -0.0 : 0.0) : loudness(random) - 60.0);
      else if (kind == "runs") v.push_back(i % 3 == 0 ? 1.5 : i % 3 == 1 ? -2.25 : std::nextafter(1.5, 2.0));
      else v.push_back(static_cast<double>(random() % 5) * 0.001);  // few distinct values
    }
    return v;
  };
  // The buffer is counted in values. The cases include a series that fits with room to spare, one
  // of 65537 values that exceeds its buffer by a single value, and a buffer of one.
  const struct {
    const char* kind;
    std::size_t n, buffer;
  } cases[] = {{"loudness", 1, 8192},       {"loudness", 2, 1},          {"loudness", 999, 8192},
               {"loudness", 100000, 4096},  {"signs", 70001, 333},       {"runs", 200003, 8192},
               {"few", 150000, 1000},       {"loudness", 65537, 65536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.n) + " values, buffer " + std::to_string(c.buffer));
    const std::vector<double> values = series(c.kind, c.n);
    records::ranked_values ranked(folder, c.buffer);
    for (double v : values) ranked.add(v);
    ASSERT_EQ(ranked.size(), values.size());
    std::vector<double> sorted = values;
    // Sorted once for each case; sorted_rank() would copy and sort the series again for each of
    // the 101 percents.
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    for (int percent = 0; percent <= 100; ++percent) {
      const double expected = sorted[std::min(c.n - 1, static_cast<std::size_t>(percent) * c.n / 100)];
      // Asked 101 times of the same object, so a query must not use up or alter the stored values.
      const double got = ranked.exceeded(percent);
      EXPECT_EQ(got, expected) << percent << " %";
    }
  }
  // The temporary files were unnamed: nothing is left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The full digits' N5, N10 and other percentiles, as printed, equal the nearest rank of the
// printed values sorted, over a series longer than what the writer holds in memory.
TEST(BatchTimeSeries, FullDigitsPercentilesAreThoseOfThePrintedValuesSorted)
{
  const std::string folder = empty_folder("full_percentiles");
  std::mt19937 random(5);
  std::normal_distribution<double> wander(0.0, 0.01);
  std::ostringstream rows;
  // The second argument asks for full digits, checked here against nine significant digits; the
  // folder is where the writer may put values that it does not hold in memory.
  records::time_series_writer writer(rows, true, folder);
  std::vector<double> sones, phons;
  double level = 8.0;
  for (int i = 0; i < 60000; ++i) {
    // The absolute value reflects the walk at zero, so the logarithm below never gets a negative
    // number.
    level = std::abs(level + wander(random));
    kadmire::frame f;
    f.ms = i;
    f.instantaneous_sone = f.long_term_sone = level;
    f.short_term_sone = level;
    // The factor 33.22 gives about 10 phon for each doubling of the sones: the starting level of 8
    // sone comes to about 70 phon.
    f.short_term_phon = f.instantaneous_phon = f.long_term_phon = 40 + 33.22 * std::log10(level);
    writer.add(f);
    // The values as the CSV prints them, read back.
    char text[64];
    // Values that differ only beyond the ninth digit become equal here. The expected ranks are
    // therefore taken from the rounded values, as someone sorting the CSV column would take them.
    std::snprintf(text, sizeof text, "%.9g", f.short_term_sone);
    sones.push_back(std::strtod(text, nullptr));
    std::snprintf(text, sizeof text, "%.9g", f.short_term_phon);
    phons.push_back(std::strtod(text, nullptr));
  }
  for (int percent : {0, 1, 5, 10, 50, 90, 99, 100}) {
    char sone[64], phon[64];
    // Printing a value that was read from nine digits gives the same nine digits again, so the
    // comparison can be made on text.
    std::snprintf(sone, sizeof sone, "%.9g", sorted_rank(sones, percent));
    std::snprintf(phon, sizeof phon, "%.9g", sorted_rank(phons, percent));
    EXPECT_EQ(writer.exceeded(short_sone_col, percent), sone) << percent;
    EXPECT_EQ(writer.exceeded(short_phon_col, percent), phon) << percent;
  }
}

// ---- Progress --------------------------------------------------------------------------------------

TEST(BatchProgress, FilesHoursSpeedAndTimeLeft)
{
  // 1200 s of audio in 60 s: 20 times real time; 34800 s left take 1740 s. 28800 s left at
  // 120 times real time take 240 s.
  EXPECT_EQ(batch::progress_text(12, 100, 1200, 36000, 60),
            "12/100 files, 0.33 h of audio, 20.0x real time, about 29 min 0 s left");
  // The 10 s of audio left at three times real time take 3.3 s, shown as 4: the time left is
  // rounded up.
  EXPECT_EQ(batch::progress_text(3, 4, 30, 40, 10), "3/4 files, 0.01 h of audio, 3.0x real time, about 4 s left");
  // With no audio done there is no speed, and so no estimate either; both parts are left out
  // instead of dividing by zero.
  EXPECT_EQ(batch::progress_text(0, 4, 0, 40, 10), "0/4 files, 0.00 h of audio");
  EXPECT_EQ(batch::progress_text(500, 900, 7200, 36000, 60), "500/900 files, 2.00 h of audio, 120.0x real time, about 4 min 0 s left");
  // When no audio is left, the speed is still shown but the time left is dropped.
  EXPECT_EQ(batch::progress_text(1, 1, 3600, 3600, 120), "1/1 files, 1.00 h of audio, 30.0x real time");
  // The 99990 s left at ten times real time take 9999 s, which is 2 h 46 min 39 s. From an hour
  // on, the seconds are not shown.
  EXPECT_EQ(batch::progress_text(1, 9, 10, 100000, 1), "1/9 files, 0.00 h of audio, 10.0x real time, about 2 h 46 min left");
}

// ---- Whole outputs ---------------------------------------------------------------------------------

TEST(BatchOutputs, AppearOnlyWhenCompleteAndLeaveNothingWhenAbandoned)
{
  const fs::path dir = fresh("outputs");
  const fs::path target = dir / "deep/er/result.csv";
  {
    // Nothing has made the folders deep/er before, so output_file has to create them itself.
    batch::output_file out(target);
    out.stream() << "half";
    EXPECT_FALSE(fs::exists(target));
    std::size_t temporaries = 0;
    // The unfinished file lies in the target's own folder under a name that is_temporary_name()
    // recognises, which lets other code tell it from a result.
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      temporaries += batch::is_temporary_name(e.path().filename().string());
    EXPECT_EQ(temporaries, 1u);
  }
  // The block ended without commit(), so the destructor must have removed the temporary file. The
  // folder itself stays.
  EXPECT_TRUE(fs::is_empty(target.parent_path()));
  {
    batch::output_file out(target);
    out.stream() << "whole\n";
    out.commit();
  }
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "whole");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  // One entry means that commit() left the target and no temporary file beside it.
  EXPECT_EQ(entries, 1u);
}

// ---- The scheduler's share of processors -----------------------------------------------------------

TEST(BatchScheduler, ThreadsFollowTheFilesShareOfTheWorkLeft)
{
  struct share {
    double seconds, remaining;
    int free_processors, threads;
  };
  // The share is the free processors times the file's part of the seconds left, and at least one.
  // For 1000 of 2000 s on 15 processors that is 7.5, given as 8; 10 of 1000 s gives 0.15, raised
  // to 1. Zero seconds of zero must also give 1.
  for (const share& s : std::vector<share>{{10, 1000, 15, 1},    // one of 100 short files
                                          {1000, 1000, 15, 15},  // a long file alone
                                          {1000, 2000, 15, 8},   // half of the work
                                          {10, 30, 15, 5},       // three equal files: 5 each
                                          {10, 20, 10, 5},
                                          {10, 10, 5, 5},
                                          {1000, 1000, 3, 3},    // a long file after others
                                          {0, 0, 8, 1},
                                          {5, 5, 1, 1}})
    EXPECT_EQ(batch::threads_for(s.seconds, s.remaining, s.free_processors), s.threads)
        << s.seconds << " of " << s.remaining << " s on " << s.free_processors;

  // Every file runs once, and never more processors are in use than there are.
  std::vector<double> lengths = {5, 100, 1, 1, 50, 3, 0, 7};
  std::vector<int> runs(lengths.size(), 0);
  std::mutex m;
  int in_use = 0, most = 0;
  // The callback may run on several threads at once, so the counters are changed only under the
  // mutex. It adds its own number of threads on entry and takes it off at the end, and most keeps
  // the highest sum seen.
  batch::run_files(lengths, 4, [&](std::size_t i, int threads) {
    {
      std::lock_guard lock(m);
      ++runs[i];
      in_use += threads;
      most = std::max(most, in_use);
    }
    // The sleep is outside the lock. Holding the mutex here would keep the files from overlapping,
    // and the peak would then say nothing about the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(m);
    in_use -= threads;
  });
  // Read without the mutex, which relies on run_files() returning only after the last callback has
  // ended.
  EXPECT_EQ(runs, std::vector<int>(lengths.size(), 1));
  EXPECT_LE(most, 4);
}

// ---- The page's series ----------------------------------------------------------------------

// kadmire-batch gathers a page's series in a store (a temporary file) as the frames come; the
// page written from it is the page of the same series held in memory, byte for byte, at full
// resolution and beyond page_full_frames, where the page keeps the smallest and largest value
// of each stretch. Its summary's maxima, N5 and N10 are those of every frame: the nearest rank
// of the printed values sorted.
TEST(BatchPage, StoredSeriesGiveThePageOfTheSeriesInMemory)
{
  const std::string folder = empty_folder("page_store");
  std::mt19937 random(17);
  std::normal_distribution<double> step(0.0, 0.3);
  // A single frame, a series kept at full resolution, and one past page_full_frames, where frames
  // are gathered into stretches.
  for (const std::size_t frames : {std::size_t{1}, std::size_t{40000}, page_full_frames + 12345}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    std::vector<page_series> series = {{"short-term", "both ears", "sone", csv_decimals("short-term", "sone"), {}},
                                       {"short-term", "both ears", "phon", csv_decimals("short-term", "phon"), {}},
                                       {"long-term", "left ear", "phon", csv_decimals("long-term", "phon"), {}},
                                       {"instantaneous", "right ear", "sone", csv_decimals("instantaneous", "sone"), {}}};
    std::vector<double> walk(series.size(), 1.0);
    for (std::size_t i = 0; i < frames; ++i) {
      // Sones that now and then leap by far more than 16 bits of units; phons around zero (some
      // a little below it, printed "-0.0") and down to the floor of the scale.
      walk[0] = std::max(0.0, walk[0] + step(random)) + (i % 50000 == 7 ? 4000.0 : 0.0);
      walk[1] = std::max(-25.0, std::min(30.0, walk[1] + step(random)));
      // Every third frame sets the walk to -0.02, and the two frames after it step on from there,
      // so the values keep crossing zero.
      walk[2] = i % 3 == 0 ? -0.02 : std::max(-25.0, walk[2] + step(random));
      walk[3] = std::fabs(walk[3] + step(random));
      for (std::size_t k = 0; k < series.size(); ++k) series[k].values.push_back(walk[k]);
    }
    recording_page in_memory;
    in_memory.title = "a walk";
    in_memory.first_ms = 250;
    in_memory.series = series;
    std::vector<page_series> described = series;
    // The store is given names, units and decimals but no values, so what it later returns can
    // only have come from add().
    for (page_series& s : described) s.values.clear();
    page_series_store store(described, folder);
    std::vector<double> frame(series.size());
    for (std::size_t i = 0; i < frames; ++i) {
      // One value for each series, in the order in which the store was told of them.
      for (std::size_t k = 0; k < series.size(); ++k) frame[k] = series[k].values[i];
      store.add(frame);
    }
    EXPECT_EQ(store.frames(), frames);
    recording_page stored = in_memory;
    // The series are removed so that the page must be written from the store. The page holds only
    // a pointer, so the store has to outlive the writing below.
    stored.series.clear();
    stored.stored = &store;
    std::ostringstream a, b;
    write_recording_page(a, in_memory);
    write_recording_page(b, stored);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both pages in
    // full.
    EXPECT_TRUE(a.str() == b.str());
    const std::string page = a.str();
    EXPECT_NE(page.find("\"stretch\":" + std::to_string(page_stretch_frames(frames)) + ","), std::string::npos);

    const auto printed = [](double v, int decimals) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", decimals, v);
      return std::string(text);
    };
    for (std::size_t k = 0; k < 2; ++k) {
      const page_series& s = series[k];
      // The page keeps every series of a unit with the most decimals any has: both shown as printed.
      const auto top = std::max_element(s.values.begin(), s.values.end());
      // Frames are 1 ms apart and start at first_ms: a maximum at frame 7 is at 257 ms, printed as
      // 0.257 s.
      const std::int64_t ms = 250 + (top - s.values.begin());
      const std::string maximum = "[\"maximum short-term loudness" + std::string(k == 1 ? " level" : "") + "\",\"" +
                                  printed(*top, s.decimals) + " " + s.unit + "s at " + printed(ms / 1000.0, 3) +
                                  " s (" + std::to_string(ms) + " ms)\"]";
      EXPECT_NE(page.find(maximum), std::string::npos) << maximum;
      std::vector<double> sorted = s.values;
      std::sort(sorted.begin(), sorted.end(), std::greater<double>());
      for (const int percent : {5, 10}) {
        // The sorted list counts from 0 at the largest value, and exceeded_rank() gives the
        // position in it. Rounding keeps the order, so printing the value found here equals
        // ranking the printed values.
        const std::string row = "[\"N" + std::to_string(percent) + " (short-term, " + s.unit + "s)\",\"" +
                                printed(sorted[kadmire::exceeded_rank(frames, percent)], s.decimals) + " " + s.unit + "s\"]";
        EXPECT_NE(page.find(row), std::string::npos) << row;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Heat-map columns gathered at a finer run and merged (as kadmire-batch does when a recording
// has more frames than its header states) are those gathered at the coarser run directly.
TEST(BatchPage, MergedHeatMapColumnsAreThoseOfTheCoarserRun)
{
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(0.0, 2.0);
  constexpr std::size_t points = 5;
  // Each triple is frames, finer run, coarser run. The coarser run is a multiple of the finer, so
  // a coarse column covers whole fine ones. The frame counts leave the last column partly filled:
  // 1000 frames in runs of 7 leave 6 over, and 3 frames do not fill one run of 4.
  for (const auto& [frames, from, to] : {std::array<std::size_t, 3>{1000, 1, 7}, std::array<std::size_t, 3>{1001, 2, 8},
                                         std::array<std::size_t, 3>{3, 1, 4}}) {
    SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(from) + " to " + std::to_string(to));
    std::vector<float> fine, coarse;
    for (std::size_t f = 0; f < frames; ++f) {
      std::array<double, points> v;
      for (double& x : v) x = value(random);
      // Both sets get the same frame with the same index, so a difference at the end can only come
      // from the run length or the merging.
      add_pattern_frame(fine, f, v, from);
      add_pattern_frame(coarse, f, v, to);
    }
    merge_pattern_columns(fine, points, from, to);
    // The floats are compared exactly: merging may not add any rounding, and the number of columns
    // must agree too.
    EXPECT_EQ(fine, coarse);
  }
}

}  // namespace
