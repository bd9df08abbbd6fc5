// The panel's HTTP server, event-driven: one thread waits on every socket at
// once, so a connection that says nothing, or trickles its head a byte at a
// time, costs a socket and a few kilobytes, not a thread; a small pool of
// workers answers the requests that have arrived whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "panel/request_framing.h"

namespace kestrel {

struct ServerLimits {
  // A request's head must have arrived this long after the connection was
  // opened (or the previous answer sent): a slow head is an attack, never
  // a slow link, since clients write the whole head at once.
  std::chrono::milliseconds head_time{10000};
  // A body being received, or an answer being sent, that makes no progress
  // for this long is dropped. Any progress starts the wait again, so a slow
  // but steady upload is served however long it takes.
  std::chrono::milliseconds idle_time{10000};
  // After the last answer: how long the client has to close its side
  // before the connection is closed anyway.
  std::chrono::milliseconds linger_time{2000};
  // Connections one address may hold open; past this, new ones are refused
  // at once.
  std::size_t connections_per_address = 64;
  // Bodies one address may be sending at once; further uploads from it wait
  // their turn (for idle_time at most).
  std::size_t uploads_per_address = 4;
  // Body bytes announced by all uploads in progress together; an upload
  // that would pass it is refused as busy.
  std::size_t upload_bytes = 128u << 20;
  // Threads that answer requests.
  int workers = 8;
};

// Answers one whole request; called on a worker thread, never on the thread
// that reads sockets, so it may wait for the database.
using RequestHandler = std::function<HttpAnswer(const HttpRequest&)>;

class HttpServer {
 public:
  explicit HttpServer(RequestHandler handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on every IPv4 interface at port (0: a free one). False, with
  // the reason for a person to read, when the port cannot be had.
  bool listen(std::uint16_t port, std::string& error);
  std::uint16_t port() const;

  // Serves on the calling thread until stop().
  void run();
  // May be called from any thread.
  void stop();

  struct Impl;  // defined where the sockets are

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel
