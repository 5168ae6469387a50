#include "apps/kadmire-live/server.h"

#include "kadmire/kadmire.h"
#include "report/html_page.h"
#include "report/text_out.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

namespace live {

namespace {

// A value of the specific loudness: four significant digits (the heat map's colours need no
// more), zeros as 0.
std::string pattern_number(float v) { return v > 0 ? formatted("%.4g", static_cast<double>(v)) : "0"; }

// The host of a Host header ("127.0.0.1:8080", "[::1]:8080", "localhost:8080"), without its port.
std::string host_name(const std::string& host)
{
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.rfind(':'));
}

// Whether a request's Host is this machine as a browser names it: an address written out, or
// localhost, or the machine's name. A page of another site that a resolver points at this
// machine (DNS rebinding) names its own host, and is refused.
bool own_host(const std::string& host)
{
  // Host names are compared without regard to case (a browser writes them in lower case).
  const auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return t;
  };
  const std::string name = lower(host_name(host));
  if (name == "localhost") return true;
  unsigned char buf[16];
  if (inet_pton(AF_INET, name.c_str(), buf) == 1) return true;
  if (name.size() > 2 && name.front() == '[' && inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buf) == 1)
    return true;
  char machine[256] = {};
  if (gethostname(machine, sizeof machine - 1) == 0 && (name == lower(machine) || name == lower(machine) + ".local")) return true;
  return false;
}

}  // namespace

std::string update_json(const display_context& c, const meter_view& v, const served_frames& s)
{
  std::string j = "{\"figures\":" + json_line(c, v, false);
  j += ",\"ended\":";
  j += v.end == ending::none ? "false" : "true";
  j += ",\"frames\":[";
  // Each series with the decimals of the log's rows at the report's digits (the page is told them).
  static const std::array<int, kadmire::series_count> decimals = series_csv_decimals();
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    if (i) j += ',';
    j += '[' + std::to_string(s.frames[i].ms);
    const auto values = served_values(s.frames[i]);
    for (std::size_t k = 0; k < values.size(); ++k) j += ',' + served_number(values[k], decimals[k % kadmire::series_count]);
    j += ']';
  }
  j += "],\"pattern\":";
  if (s.columns == 0) {
    j += "null";
  } else {
    j += "{\"first_column\":" + std::to_string(s.first_column) + ",\"columns\":" + std::to_string(s.columns);
    const char* ears[2] = {"left", "right"};
    for (std::size_t ear = 0; ear < 2; ++ear) {
      j += std::string(",\"") + ears[ear] + "\":[";
      const std::vector<float>& p = s.patterns[ear];
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (k) j += ',';
        j += pattern_number(p[k]);
      }
      j += ']';
    }
    j += '}';
  }
  j += '}';
  return j;
}

// One browser's stream: the events waiting for it (each an event's whole text), and the
// updates it missed.
struct client {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<const std::string>> queue;
  std::vector<std::shared_ptr<const std::string>> history;  // sent first
  std::size_t dropped = 0;
};

struct live_server::state {
  display_context context;
  std::function<void()> reset;
  httplib::Server http;
  std::string host;
  int port = 0;
  std::thread thread;
  std::string page;

  std::mutex mutex;  // guards the history and the clients (taken before a client's)
  session_history history;
  std::size_t published = 0;
  std::list<std::shared_ptr<client>> clients;
  std::atomic<bool> stopping{false};
  std::atomic<bool> listened{false};  // the listening has ended (the server's thread is ending)

  // A new client, or none when most_streams are open already.
  std::shared_ptr<client> join()
  {
    auto c = std::make_shared<client>();
    std::lock_guard<std::mutex> lock(mutex);
    if (clients.size() >= most_streams) return nullptr;
    c->history = history.for_new_page();
    clients.push_back(c);
    return c;
  }
  void leave(const std::shared_ptr<client>& c)
  {
    std::lock_guard<std::mutex> lock(mutex);
    clients.remove(c);
  }
  bool stopped() const { return stopping.load(); }

  // The stream of one client: the history, then each update as it comes; a comment every
  // fifteen seconds without one, so that a gone browser is found by a failed write.
  void stream(httplib::Response& res)
  {
    std::shared_ptr<client> c = join();
    if (!c) {
      res.status = 503;
      res.set_header("Retry-After", "10");
      res.set_content("the live page is open in " + std::to_string(most_streams) + " places already: close one\n", "text/plain");
      return;
    }
    auto sent_dropped = std::make_shared<std::size_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, c, sent_dropped](std::size_t, httplib::DataSink& sink) {
          const auto send = [&sink](const std::string& data) { return sink.write(data.data(), data.size()); };
          if (!c->history.empty()) {
            std::vector<std::shared_ptr<const std::string>> first;
            first.swap(c->history);
            for (const auto& event : first)
              if (!send(*event)) return false;
          }
          std::deque<std::shared_ptr<const std::string>> updates;
          std::size_t dropped = 0;
          {
            std::unique_lock<std::mutex> lock(c->mutex);
            c->wake.wait_for(lock, std::chrono::seconds(15), [&] { return !c->queue.empty() || stopped(); });
            updates.swap(c->queue);
            dropped = c->dropped;
          }
          if (dropped != *sent_dropped) {
            *sent_dropped = dropped;
            if (!send("event: dropped\ndata: {\"dropped\":" + std::to_string(dropped) + "}\n\n")) return false;
          }
          for (const auto& event : updates)
            if (!send(*event)) return false;
          // The server stops once the last update (the end's) is published: it is sent first.
          if (stopped()) {
            sink.done();
            return true;
          }
          return updates.empty() ? send(": waiting for sound\n\n") : true;
        },
        [this, c](bool) { leave(c); });
  }

  void publish(std::shared_ptr<const std::string> update, const std::vector<kadmire::frame>& frames)
  {
    std::lock_guard<std::mutex> lock(mutex);
    history.add(update, frames);
    to_clients(update, true);
    // Once a minute, the reduced history afresh for the pages open, whose own recent history
    // goes back ten minutes only: what they drop is in it.
    if (++published % reduced_every_updates == 0 && !history.stretches().empty())
      to_clients(std::make_shared<const std::string>(history.reduced_event()), false);
  }

  // An event into every client's queue (mutex held); an update with no room is counted.
  void to_clients(const std::shared_ptr<const std::string>& event, bool update)
  {
    for (const auto& c : clients) {
      {
        std::lock_guard<std::mutex> client_lock(c->mutex);
        if (c->queue.size() >= client_queue_updates) {
          if (update) ++c->dropped;
        } else {
          c->queue.push_back(event);
        }
      }
      c->wake.notify_one();
    }
  }
};

live_server::live_server(const serve_address& where, const display_context& c, std::function<void()> reset)
    : s_(std::make_unique<state>())
{
  s_->context = c;
  s_->reset = std::move(reset);
  s_->host = where.host;

  live_page page;
  page.title = "Live: " + c.source;
  page.settings = {{"source", c.source},
                   {"rate", std::to_string(c.rate_hz) + " Hz" + (c.rate_hz != kadmire::sample_rate_hz ? " (resampled to 32000 Hz)" : "")},
                   {"calibration", c.default_calibration ? "100 dB SPL for full scale (the default; give --calibration L,R)"
                                                         : formatted("%.2f", c.calibration_db[0]) + " dB SPL left, " +
                                                               formatted("%.2f", c.calibration_db[1]) + " dB SPL right for full scale"},
                   {"version", std::string("kadmire-live ") + kadmire::version()}};
  page.cams = kadmire::pattern_cams();
  page.hz = kadmire::pattern_frequencies_hz();
  page.frame_step_ms = served_frame_step_ms;
  page.column_ms = served_column_ms;
  page.history_s = std::chrono::duration<double>(history_updates * refresh_every).count();
  std::ostringstream out;
  write_live_page(out, page);
  s_->page = out.str();

  httplib::Server& http = s_->http;
  // Every stream holds a thread while it is open (see most_streams).
  http.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
  // A browser that takes nothing for two seconds loses its stream (the queue fills meanwhile).
  http.set_write_timeout(2, 0);
  http.set_read_timeout(5, 0);
  http.set_payload_max_length(8192);
  // The library's default lets a second process listen at the same port (SO_REUSEPORT), and the
  // system would then share the browsers between two meters: a port in use is refused instead.
  // SO_REUSEADDR alone lets a meter listen again at once at the port of one that has just ended.
  http.set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (own_host(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("this server answers to its own address only\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
  });
  http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(s_->page, "text/html; charset=utf-8");
  });
  http.Get("/events", [this](const httplib::Request&, httplib::Response& res) { s_->stream(res); });
  // A reset from a page of this server only: a page of another site may post here too (a form
  // needs no permission), and its browser names that site as the request's origin.
  http.Post("/reset", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://" + req.get_header_value("Host")) {
      res.status = 403;
      res.set_content("a reset comes from the live page\n", "text/plain");
      return;
    }
    if (s_->reset) s_->reset();
    res.status = 204;
  });

  const bool bound = where.port == 0 ? (s_->port = http.bind_to_any_port(where.host)) > 0
                                     : http.bind_to_port(where.host, s_->port = where.port);
  if (!bound) {
    const int e = errno;
    throw failure("--serve: cannot listen at " + where.host + " port " + std::to_string(where.port) +
                  (e ? std::string(": ") + std::strerror(e) : std::string()));
  }
  s_->thread = std::thread([this] {
    s_->http.listen_after_bind();
    s_->listened = true;
  });
  // stop() ends only a server that has begun listening (it does nothing before, and the
  // listening would then go on, and the destructor wait for it, for ever): a meter that ends at
  // once, a source that cannot start, must find it listening. It begins within microseconds;
  // it ends when stop() is called, or of itself when the system refuses to take a connection.
  while (!s_->http.is_running() && !s_->listened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

live_server::~live_server()
{
  {
    s_->stopping = true;
    std::lock_guard<std::mutex> lock(s_->mutex);
    for (const auto& c : s_->clients) {
      std::lock_guard<std::mutex> client_lock(c->mutex);
      c->wake.notify_all();
    }
  }
  s_->http.stop();
  if (s_->thread.joinable()) s_->thread.join();
}

int live_server::port() const { return s_->port; }

std::string live_server::url() const
{
  const bool v6 = s_->host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + s_->host + "]" : s_->host) + ":" + std::to_string(s_->port) + "/";
}

void live_server::publish(const meter_view& v, served_frames s)
{
  s_->publish(std::make_shared<const std::string>("data: " + update_json(s_->context, v, s) + "\n\n"), s.frames);
}

}  // namespace live
