// Running the built program as a user would, and making WAV files byte by byte.
#include "tests/run_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Single quotes stop the shell from expanding anything inside. A quote within s closes the string,
// adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s)
{
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string scratch_dir(const std::string& name)
{
  const auto dir = std::filesystem::temp_directory_path() / ("kadmire_test_" + std::to_string(::getpid())) / name;
  // The process id in the path keeps test processes running at once apart. A second call with the
  // same name in one process deletes what the first one left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

run_result run_kadmire(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdin_text)
{
  return run_command(KADMIRE_EXE, args, cwd, stdin_text);
}

run_result run_command(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdin_text)
{
  std::filesystem::create_directories(cwd);
  const std::string in_path = cwd + "/.stdin";
  const std::string out_path = cwd + "/.stdout";
  const std::string err_path = cwd + "/.stderr";
  write_file(in_path, stdin_text);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
  std::string cmd = "cd ";
  // The redirections are opened after the cd, so a relative cwd would be looked up inside itself;
  // pass an absolute path.
  cmd.append(shell_quote(cwd)).append(" && ").append(shell_quote(exe));
  for (const auto& a : args) cmd.append(" ").append(shell_quote(a));
  cmd.append(" <").append(shell_quote(in_path)).append(" >").append(shell_quote(out_path));
  cmd.append(" 2>").append(shell_quote(err_path));
  const int raw = std::system(cmd.c_str());
  run_result r;
  // std::system returns a wait status, not the exit code: on Linux an exit with 3 arrives as 768.
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

void put_u16(std::string& bytes, uint16_t v)
{
  bytes += static_cast<char>(v & 0xff);
  bytes += static_cast<char>(v >> 8);
}

void put_u32(std::string& bytes, uint32_t v)
{
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string wav_bytes(uint16_t nchans, uint32_t sample_rate, const std::vector<int16_t>& samples)
{
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string b = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
  put_u32(b, data_bytes + 36);
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, 1);
  put_u16(b, nchans);
  put_u32(b, sample_rate);
  // Bytes per second, then bytes per frame: 32000 Hz in stereo gives 128000 and 4.
  put_u32(b, sample_rate * nchans * 2);
  put_u16(b, static_cast<uint16_t>(nchans * 2));
  put_u16(b, 16);
  b += "data";
  put_u32(b, data_bytes);
  for (int16_t s : samples) put_u16(b, static_cast<uint16_t>(s));
  return b;
}

std::vector<int16_t> decode_samples(const std::string& bytes)
{
  std::vector<int16_t> s(bytes.size() / 2);
  // Going through unsigned char keeps a low byte of 0x80 or more from sign-extending over the high
  // byte.
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
  return s;
}

// The file name is fixed, so a second call with the same dir replaces the first channel.
std::string write_raw_channel(const std::string& dir, const std::vector<int16_t>& samples)
{
  std::string bytes;
  for (int16_t v : samples) put_u16(bytes, static_cast<uint16_t>(v));
  const std::string path = dir + "/channel.raw";
  write_file(path, bytes);
  return path;
}

std::vector<int16_t> direct_filter(const std::vector<int16_t>& x, const std::vector<double>& c)
{
  const long n = static_cast<long>(c.size());
  const long delay = (n - 1) / 2;
  const long length = static_cast<long>(x.size());
  std::vector<int16_t> y(x.size());
  for (long t = 0; t < length; ++t) {
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
      // With n = 5 the delay is 2, so at t = 0 j runs from -2 to 2 and c[2] falls on x[0]; the
      // terms at -2 and -1 are skipped as zeros.
      const long j = t + delay - (n - 1) + i;
      if (j >= 0 && j < length) sum += c[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(j)];
    }
    // Clipping comes before the cast, since converting an out-of-range double to int16_t is
    // undefined. -32768 is never produced.
    y[static_cast<std::size_t>(t)] =
        sum > 32767.0 ? int16_t{32767} : sum < -32767.0 ? int16_t{-32767} : static_cast<int16_t>(sum);
  }
  return y;
}

std::string process_limit_unavailable()
{
#if defined(__SANITIZE_ADDRESS__)
  return "the leak checker needs a thread of its own at the end of the run";
#endif
  // The shell's status is zero only when both tools are found.
  if (std::system("command -v prlimit > /dev/null && command -v setpriv > /dev/null") != 0)
    return "prlimit and setpriv (util-linux) are needed";
  return "";
}
