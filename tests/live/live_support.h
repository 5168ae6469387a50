// What the tests of kadmire-live share: test signals, the log read back, the analysis of a
// signal as a frame row of the log would print it, and child processes that end with the test.
#pragma once

#include "kadmire/kadmire.h"
#include "report/report.h"
#include "run_program.h"
#include "tools/pink_noise.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace live_test {

// Interleaved 16-bit samples of `channels` channels at `rate`: a gliding tone over pink noise
// in channel 0, a two-tone mixture switching on and off every 150 ms in channel 1, other
// channels pink noise of their own.
inline std::vector<int16_t> test_signal(int rate, int channels, double seconds, unsigned seed)
{
  const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
  std::vector<std::vector<double>> noise;
  for (int c = 0; c < channels; ++c) noise.push_back(pink_noise(frames, seed + static_cast<unsigned>(c)));
  std::vector<int16_t> s(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      if (c == 0) v = 5000.0 * std::sin(2.0 * std::numbers::pi * (300.0 + 1500.0 * t) * t) + 1500.0 * noise[0][i];
      else if (c == 1)
        v = (static_cast<int>(t / 0.15) % 2 == 0)
                ? 2500.0 * (std::sin(2.0 * std::numbers::pi * 700.0 * t) + std::sin(2.0 * std::numbers::pi * 5100.0 * t))
                : 0.0;
      else v = 2500.0 * noise[static_cast<std::size_t>(c)][i];
      s[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = static_cast<int16_t>(std::lround(v));
    }
  }
  return s;
}

// A log read back: its frame rows as text, and its # lines by key.
struct log_file {
  std::vector<std::string> rows;
  std::multimap<std::string, std::string> notes;
  std::string last_line;
  bool has(const std::string& key) const { return notes.count(key) > 0; }
  // The last line of the key (the close of the log repeats some of the header's keys).
  std::string note(const std::string& key) const
  {
    const auto [from, to] = notes.equal_range(key);
    return from == to ? std::string() : std::prev(to)->second;
  }
};

inline log_file read_log(const std::string& path)
{
  log_file l;
  std::istringstream in(read_file(path));
  std::string line;
  bool columns = false;
  while (std::getline(in, line)) {
    l.last_line = line;
    if (line.rfind("# ", 0) == 0) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos) l.notes.emplace(line.substr(2, colon - 2), line.substr(colon + 2));
    } else if (!columns) {
      columns = true;  // the column names
    } else {
      l.rows.push_back(line);
    }
  }
  return l;
}

// The fields of a frame row (time, then the six values).
inline std::vector<double> row_values(const std::string& row)
{
  std::vector<double> v;
  std::istringstream in(row);
  std::string field;
  while (std::getline(in, field, ',')) v.push_back(std::stod(field));
  return v;
}

// A frame as the log's row prints it: the report's columns with their decimals.
inline std::string row_text(const kadmire::frame& f)
{
  const double values[] = {f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone,
                           f.short_term_phon,    f.long_term_sone,     f.long_term_phon};
  std::string row = std::to_string(f.ms);
  char buf[64];
  for (int col = 1; col < column_count; ++col) {
    std::snprintf(buf, sizeof buf, ",%.*f", column_of(col).decimals, values[col - 1]);
    row += buf;
  }
  return row;
}

// A frame as the log's row prints it at full digits (the default): nine significant digits.
inline std::string full_row_text(const kadmire::frame& f)
{
  const double values[] = {f.instantaneous_sone, f.instantaneous_phon, f.short_term_sone,
                           f.short_term_phon,    f.long_term_sone,     f.long_term_phon};
  std::string row = std::to_string(f.ms);
  char buf[64];
  for (double v : values) {
    std::snprintf(buf, sizeof buf, ",%.9g", v);
    row += buf;
  }
  return row;
}

inline std::string quoted(const std::string& s)
{
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Wall-clock times as the JSON lines and the log write them.

inline bool is_utc_text(const std::string& t)
{
  // 2027-01-03T23:05:01.123Z
  if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' || t[23] != 'Z')
    return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u, 20u, 21u, 22u})
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// The seconds since 1970 of such a text (whole seconds; days from the civil calendar).
inline double utc_seconds(const std::string& t)
{
  const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
  const int yy = m <= 2 ? y - 1 : y;
  const int era = yy / 400, yoe = yy - era * 400, mp = (m + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + d - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return static_cast<double>(days) * 86400 + std::stoi(t.substr(11, 2)) * 3600 + std::stoi(t.substr(14, 2)) * 60 +
         std::stod(t.substr(17, 6));
}

inline double now_seconds()
{
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// A program running beside the test, stopped (SIGKILL) when the test leaves it running.
class child {
 public:
  child(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path,
        const std::vector<std::pair<std::string, std::string>>& env = {})
  {
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::FILE* out = std::freopen(out_path.c_str(), "w", stdout);
      std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
      if (!out || !err) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~child()
  {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  void signal(int sig) const
  {
    if (pid_ > 0 && !exited_) kill(pid_, sig);
  }
  bool running()
  {
    if (exited_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return !exited_;
  }
  // The exit status, waiting at most `seconds`; -2 when it is still running then.
  int wait(double seconds)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
      if (std::chrono::steady_clock::now() > until) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace live_test
