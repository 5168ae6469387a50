// The calibration level of each channel: from -c, from a "CdB(" tag in the file name, or
// asked on the console.
#include "apps/kadmire/calibration.h"

#include "apps/kadmire/globals.h"
#include "apps/kadmire/options.h"
#include "kadmire/kadmire.h"

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>


int levels_from_file_name(const std::string& sig_file, int levels[2], int* levels_read)
{
  *levels_read = 0;
  // The file-name tag, read by the library's one reader of it (which every front end uses).
  const std::optional<kadmire::calibration_tag> t = kadmire::find_calibration_tag(sig_file);
  if (!t) return 0;
  if (verbose) {
    std::printf("CdB( found at index %d in %s\n", static_cast<int>(t->position), sig_file.c_str());
    std::printf("yyyy4\n");
  }
  for (int i = 0; i < t->count; ++i) levels[i] = t->levels[static_cast<std::size_t>(i)];
  if (verbose) std::printf("get_fn_nums: stereo number = %d, number2 = %d\n", levels[0], levels[1]);
  *levels_read = t->count;
  return 1;
}

std::string prompt_line(const std::string& prompt, const std::string& default_text)
{
  std::fprintf(stderr, "%s [%s] ", prompt.c_str(), default_text.c_str());
  std::fflush(stderr);
  // At most (prompt length - 2) characters with the line feed; the rest of a longer line
  // stays unread and answers the next question.
  const long limit = static_cast<long>(prompt.size()) - 2;
  std::string answer;
  while (static_cast<long>(answer.size()) < limit) {
    const int c = std::fgetc(stdin);
    if (c == EOF) break;
    answer += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (!answer.empty()) answer.pop_back();
  if (answer.empty()) answer = default_text;
  return answer;
}

double prompt_number(const std::string& question, double default_value, const std::string& help)
{
  for (;;) {
    std::string prompt = "\n" + question + ":";
    if (!help.empty()) prompt += " (Type ? for Help)";
    char default_text[64];
    std::snprintf(default_text, sizeof default_text, "%g", default_value);
    const std::string answer = prompt_line(prompt, default_text);
    if (!answer.empty() && answer[0] == '?' && !help.empty()) {
      std::printf("%s", help.c_str());
      continue;
    }
    const char* begin = answer.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) return default_value;
    return value;
  }
}

namespace {

// A console answer becomes a whole number of dB by truncation towards zero. An answer beyond
// the int range (infinity included) becomes the nearest int, as -c reads such a number, so
// that the check of the levels refuses it as it refuses the same -c; one that is not a number
// counts as no answer.
int answer_to_level(double answer)
{
  if (std::isnan(answer)) return 100;
  if (answer >= 2147483648.0) return std::numeric_limits<int>::max();
  if (answer <= -2147483649.0) return std::numeric_limits<int>::min();
  return static_cast<int>(answer);
}

}  // namespace

void settle_calibration(const std::string& sig_file, const std::string& calib_text, int calib_given,
                        int sig_calib[2])
{
  bool level_set[2] = {false, false};
  int tag_read = 0;
  const int found = levels_from_file_name(sig_file, sig_calib, &tag_read);
  if (found) {
    level_set[0] = tag_read >= 1;
    level_set[1] = tag_read >= 2;
    if (verbose) std::printf("Stereo sig calib levels from FILENAME are %d  & %d\n", sig_calib[0], sig_calib[1]);
  }
  if (calib_given) {
    check_calib_syntax(calib_text);
    // "(%d,%d)": the text must begin with '(' and reading stops at the first misfit; a level
    // not read keeps what the file name gave.
    if (!calib_text.empty() && calib_text[0] == '(') {
      std::array<int, 2> levels = {sig_calib[0], sig_calib[1]};
      const int n = kadmire::read_number_pair(calib_text, 1, levels);
      if (n >= 1) {
        sig_calib[0] = levels[0];
        level_set[0] = true;
      }
      if (n >= 2) {
        sig_calib[1] = levels[1];
        level_set[1] = true;
      }
    }
    if (verbose) {
      std::printf("From command line  left channel sig calibration level= %d dB, overriding any other values\n",
                  sig_calib[0]);
      std::printf("From command line right channel sig calibration level= %d dB, overriding any other values\n",
                  sig_calib[1]);
      std::printf("Stereo sig calib levels from COMMAND LINE are %d  & %d\n", sig_calib[0], sig_calib[1]);
    }
  } else if (!found) {
    sig_calib[0] = answer_to_level(
        prompt_number("What (integer) calibration level do you want for the left  chan of sig file", 100.0, ""));
    sig_calib[1] = answer_to_level(
        prompt_number("What (integer) calibration level do you want for the right chan of sig file", 100.0, ""));
    level_set[0] = level_set[1] = true;
  }
  // A tag or -c text that stops before a level leaves that channel without any value: the
  // loudness would rest on a number nobody gave, so the run stops here.
  for (int ch = 0; ch < 2; ++ch) {
    if (!level_set[ch]) {
      std::printf("No calibration level for the %s channel: give both levels, e.g. -c (85,90) or CdB(85,90) "
                  "in the file name\n",
                  ch == 0 ? "left" : "right");
      end_run(0);
    }
  }
  if (verbose) std::printf("xxxx4\n");
}
