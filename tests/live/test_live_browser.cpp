// kadmire-live --serve with a JACK server of the test's own (dummy backend) and the live page in
// Chromium (tests/browser/live_page_test.mjs): a known signal played into the meter while the
// page is open; the page's read-out of the frames equals the log's rows at the same times, its
// plot and heat maps are drawn, a reset from the page resets the log's and the display's maxima,
// a page opened later shows the same history, and a client that connects to the stream and
// never reads does not make the meter lose audio.
#include "jack_support.h"
#include "live_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace live_test;

// A client of the stream that never reads a byte of it: its socket's buffers fill, and the
// server's writes to it block until they fail.
class silent_client {
 public:
  explicit silent_client(int port)
  {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    connected_ = send(fd_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  }
  ~silent_client()
  {
    if (fd_ >= 0) close(fd_);
  }
  silent_client(const silent_client&) = delete;
  silent_client& operator=(const silent_client&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The port of the page's address on standard error, once it is there (0 when it is not within
// `seconds`).
int served_port(const std::string& err_path, double seconds)
{
  // The line is "kadmire-live: the live page is at http://127.0.0.1:PORT/ (point a browser there)".
  const std::string before = "kadmire-live: the live page is at http://127.0.0.1:", after = "/ (point a browser there)\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const std::string err = read_file(err_path);
    const std::size_t at = err.find(before);
    if (at != std::string::npos) {
      const std::size_t digits = at + before.size();
      std::size_t end = digits;
      while (end < err.size() && std::isdigit(static_cast<unsigned char>(err[end]))) ++end;
      if (end > digits && end - digits <= 5 && err.compare(end, after.size(), after) == 0) return std::stoi(err.substr(digits, end - digits));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

TEST(live_page, figures_equal_the_log_reset_a_later_page_and_a_client_that_never_reads)
{
  const std::string dir = scratch_dir("live_page");
  jack_server server(dir);
  const std::vector<int16_t> signal = test_signal(server_rate, 2, 14.0, 33);
  player p(signal);
  ASSERT_TRUE(p.ready()) << "no JACK server: " << read_file(dir + "/jackd.err");
  const std::vector<std::pair<std::string, std::string>> env = {{"JACK_DEFAULT_SERVER", server.name()}};

  const std::string log_path = dir + "/live.csv";
  // The meter runs until the browser is done (Ctrl-C then), however long a slow machine takes.
  child meter({KADMIRE_LIVE_EXE, "--jack", "--serve", "127.0.0.1:0", "--digits", "report", "--log", log_path},
              dir + "/meter.out", dir + "/meter.err", env);
  const int port = served_port(dir + "/meter.err", 20);
  ASSERT_GT(port, 0) << read_file(dir + "/meter.err");
  ASSERT_TRUE(p.connect_to_meter(10)) << read_file(dir + "/meter.err");
  silent_client never_reads(port);
  ASSERT_TRUE(never_reads.connected());
  p.play();

  std::vector<std::pair<std::string, std::string>> browser_env = {{"KADMIRE_CHROMIUM", KADMIRE_CHROMIUM}};
  if (const char* shots = std::getenv("KADMIRE_SCREENSHOT_DIR")) browser_env.push_back({"KADMIRE_SCREENSHOT_DIR", shots});
  child browser({KADMIRE_NODE, KADMIRE_SOURCE_DIR "/tests/browser/live_page_test.mjs", "http://127.0.0.1:" + std::to_string(port) + "/",
                 dir + "/page.txt"},
                dir + "/browser.out", dir + "/browser.err", browser_env);
  ASSERT_EQ(browser.wait(120), 0) << read_file(dir + "/browser.err") << read_file(dir + "/browser.out");
  meter.signal(SIGINT);
  ASSERT_EQ(meter.wait(60), 0) << read_file(dir + "/meter.err");

  const log_file log = read_log(log_path);
  std::map<long, std::string> rows;
  for (const std::string& row : log.rows) rows[std::stol(row)] = row;
  // The page's read-out of both ears at each frame it was asked for: the log's row, to the digit.
  std::istringstream page(read_file(dir + "/page.txt"));
  std::size_t compared = 0;
  long reset_ms = -1;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind("reset_ms ", 0) == 0) {
      reset_ms = std::stol(line.substr(9));
      continue;
    }
    const long ms = std::stol(line);
    ASSERT_TRUE(rows.count(ms)) << ms;
    EXPECT_EQ(line, rows[ms]);
    ++compared;
  }
  EXPECT_GT(compared, 10u);
  // The reset from the page reached the log (its summary's maxima count from there) and the display.
  ASSERT_GT(reset_ms, 0);
  EXPECT_EQ(log.note("statistics_since").rfind(std::to_string(reset_ms) + " ms (reset at ", 0), 0u) << log.note("statistics_since");
  EXPECT_GE(std::stol(log.note("max_short_term_at_ms")), reset_ms);
  EXPECT_NE(read_file(dir + "/meter.out").find("since the reset at"), std::string::npos) << read_file(dir + "/meter.out");
  // The client that never read cost the meter nothing.
  EXPECT_EQ(log.note("lost_audio_frames"), "0 (0.000 s)");
}

}  // namespace
