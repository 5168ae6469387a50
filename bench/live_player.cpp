// A JACK client for bench/live_page.sh: plays a raw 16-bit stereo file at the server's rate
// over and over into kadmire-live's ports (connected once they exist), and writes the wall-clock
// time (ms since the epoch) of each moment the playing position passes a multiple of MARK
// samples into the file's loop, one a line, to MARKS_FILE: the onsets of the sound the page is
// timed against.
//
//   live_player FILE MARK MARKS_FILE
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

std::vector<short> samples;
std::size_t mark = 0, at = 0;
jack_port_t* ports[2];
std::vector<long long> marks;
std::atomic<std::size_t> mark_count{0};

int process(jack_nframes_t n, void*)
{
  auto* left = static_cast<float*>(jack_port_get_buffer(ports[0], n));
  auto* right = static_cast<float*>(jack_port_get_buffer(ports[1], n));
  const std::size_t frames = samples.size() / 2;
  for (jack_nframes_t i = 0; i < n; ++i) {
    if (at % mark == 0 && mark_count < marks.size()) {
      // The cycle's start stands for its samples: the dummy backend runs one cycle per period.
      marks[mark_count] = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() + static_cast<long long>(i) * 1000 / 48000;
      ++mark_count;
    }
    left[i] = samples[2 * (at % frames)] / 32768.0f;
    right[i] = samples[2 * (at % frames) + 1] / 32768.0f;
    ++at;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: live_player FILE MARK MARKS_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  samples.resize(bytes.size() / 2);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * 2), reinterpret_cast<char*>(samples.data()));
  mark = std::strtoul(argv[2], nullptr, 10);
  marks.assign(100000, 0);
  jack_client_t* client = jack_client_open("kadmire-bench-player", JackNoStartServer, nullptr);
  if (!client) return 1;
  ports[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  ports[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  while (!jack_port_by_name(client, "kadmire-live:left")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  jack_set_process_callback(client, process, nullptr);
  jack_activate(client);
  while (jack_connect(client, "kadmire-bench-player:out_1", "kadmire-live:left") != 0 ||
         jack_connect(client, "kadmire-bench-player:out_2", "kadmire-live:right") != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::size_t written = 0;
  std::FILE* out = std::fopen(argv[3], "w");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (; written < mark_count; ++written) std::fprintf(out, "%lld\n", marks[written]);
    std::fflush(out);
  }
}
