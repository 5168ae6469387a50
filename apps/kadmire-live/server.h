// kadmire-live --serve: the live page and its stream of updates over HTTP (cpp-httplib).
//
// The session publishes an update about ten times a second: the figures of the JSON lines and
// what the analysis handed out for the page since (meter::take_served). Each update is one
// Server-Sent Event, kept in a bounded history (history.h: a page opened later is sent it first,
// and shows the same history as one opened at the start) and put in every client's own bounded queue; an
// update a client's queue has no room for is dropped for that client and counted (the client is
// told how many). Publishing takes two short locks and never waits for a client, so that a slow
// or gone browser never slows the analysis, which never sees the server at all.
#pragma once

#include "apps/kadmire-live/display.h"
#include "apps/kadmire-live/history.h"
#include "apps/kadmire-live/meter.h"
#include "apps/kadmire-live/options.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace live {

// The reduced history (apps/kadmire-live/history.h) is sent to the pages open once a minute.
inline constexpr std::size_t reduced_every_updates = std::chrono::minutes(1) / refresh_every;
// The updates waiting for one client (six seconds of them) before it misses updates.
inline constexpr std::size_t client_queue_updates = 64;
// The streams open at once. Each holds one of the server's threads while it is open, and the
// server has a few threads more, so that the page itself and a reset are always answered
// however many pages are open; a stream beyond these is refused (503) rather than left waiting.
inline constexpr std::size_t most_streams = 12;
inline constexpr std::size_t server_threads = most_streams + 4;

// One update as its event's data: one JSON object on one line (docs/schema/live-event.schema.json).
std::string update_json(const display_context& c, const meter_view& v, const served_frames& s);

class live_server {
 public:
  // Listens at `where` (throws failure when it cannot) and serves from its own threads.
  // `reset` is called for a reset asked for by a page (from a server thread).
  live_server(const serve_address& where, const display_context& c, std::function<void()> reset);
  // Stops listening, ends every stream and waits for the server's threads.
  ~live_server();
  live_server(const live_server&) = delete;
  live_server& operator=(const live_server&) = delete;

  // Where a browser finds the page ("http://127.0.0.1:8080/"): the port is the one listened at.
  std::string url() const;
  int port() const;
  // One update; returns at once, whatever the clients.
  void publish(const meter_view& v, served_frames s);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace live
