// The panel's listener.
//
// One thread accepts connections and reads requests from all of them at
// once, waiting on the whole set, so a client that connects and stays silent
// (or trickles a byte at a time) costs a slot and nothing else. A request
// that is complete goes to a small pool of workers that answer it; the
// database lock serialises what must be serialised. An answered connection
// comes back to the reading thread, which waits for the client to close its
// side before closing. Every request has ten seconds to arrive and its answer
// ten seconds to leave; one request per connection.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/activity_log.h"
#include "base/data_paths.h"
#include "base/text.h"
#include "panel/http.h"
#include "panel/panel.h"
#include "panel/token.h"
#include "panel/web_db.h"
#include "platform/browser.h"
#include "platform/console.h"
#include "platform/net.h"

namespace kestrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadTimeout{10000};
constexpr milliseconds kSendTimeout{10000};
// After the answer: how long to wait for the client to close its side.
constexpr milliseconds kLinger{2000};
// The reading thread looks for answered connections at least this often.
constexpr milliseconds kLongestWait{50};
constexpr milliseconds kBrowserDelay{400};
constexpr int kWorkers = 4;
// Connections open at once (being read, waiting or being answered); more
// wait in the system's listen queue.
constexpr std::size_t kMaxConnections = 128;

struct Job {
  platform::Socket socket;
  std::string request;
};

class JobQueue {
 public:
  void push(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  Job pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !jobs_.empty(); });
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
};

// Answered connections on their way back to the reading thread.
class Answered {
 public:
  void push(platform::Socket socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(std::move(socket));
  }
  std::vector<platform::Socket> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<platform::Socket> out;
    out.swap(sockets_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::Socket> sockets_;
};

// A connection the reading thread watches: its request still arriving, or
// (closing) its answer sent and the client's end awaited.
struct Connection {
  platform::Socket socket;
  RequestFramer framer;
  Clock::time_point deadline;
  bool closing = false;
};

void answer_requests(JobQueue& queue, Answered& answered, const PanelContext& context) {
  for (;;) {
    Job job = queue.pop();
    const std::string response = handle_request(job.request, context);
    if (platform::send_all(job.socket, response, kSendTimeout)) platform::shutdown_send(job.socket);
    answered.push(std::move(job.socket));
  }
}

// Reads what has arrived on one connection; true when reading is over: the
// request is complete, or the client closed its side or failed. A closing
// connection's input is discarded.
bool read_available(Connection& c) {
  char buffer[kReceiveChunk];
  while (c.closing || !c.framer.complete()) {
    std::size_t got = 0;
    const platform::IoStatus st = platform::receive_some(c.socket, buffer, sizeof buffer, got);
    if (st != platform::IoStatus::ok) return st != platform::IoStatus::would_block;
    if (!c.closing) c.framer.append(buffer, got);
  }
  return true;
}

[[noreturn]] void serve(const platform::Socket& listener, const PanelContext& context) {
  JobQueue queue;
  Answered answered;
  for (int i = 0; i < kWorkers; ++i) {
    std::thread([&queue, &answered, &context] { answer_requests(queue, answered, context); }).detach();
  }
  std::size_t open = 0;  // accepted and not yet closed, wherever they are
  std::vector<std::unique_ptr<Connection>> watched;
  std::vector<const platform::Socket*> waiting_on;
  std::vector<char> ready;
  for (;;) {
    for (platform::Socket& s : answered.take()) {
      auto c = std::make_unique<Connection>();
      c->socket = std::move(s);
      c->closing = true;
      c->deadline = Clock::now() + kLinger;
      watched.push_back(std::move(c));
    }

    const bool accepting = open < kMaxConnections;
    waiting_on.clear();
    if (accepting) waiting_on.push_back(&listener);
    auto wait = kLongestWait;
    const auto now = Clock::now();
    for (const auto& c : watched) {
      waiting_on.push_back(&c->socket);
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(c->deadline - now) + milliseconds(1));
    }
    if (!platform::wait_readable(waiting_on, ready, std::max(wait, milliseconds(0)))) {
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }

    const std::size_t offset = accepting ? 1 : 0;
    const auto after_wait = Clock::now();
    std::vector<std::unique_ptr<Connection>> still_watched;
    still_watched.reserve(watched.size());
    for (std::size_t i = 0; i < watched.size(); ++i) {
      auto& c = watched[i];
      const bool done = ready[i + offset] && read_available(*c);
      if (done && !c->closing) {
        queue.push({std::move(c->socket), c->framer.take()});  // a request to answer
      } else if (done || after_wait >= c->deadline) {
        // Closed after its answer, or too slow: a request that did not
        // arrive in time is dropped without an answer.
        c->socket.close();
        --open;
      } else {
        still_watched.push_back(std::move(c));
      }
    }
    watched.swap(still_watched);

    if (accepting && ready[0]) {
      bool any = false;
      while (open < kMaxConnections) {
        platform::Socket s = platform::accept_connection(listener);
        if (!s.valid()) break;
        any = true;
        ++open;
        auto c = std::make_unique<Connection>();
        c->socket = std::move(s);
        c->deadline = Clock::now() + kReadTimeout;
        watched.push_back(std::move(c));
      }
      // The listener was ready but nothing could be accepted (out of
      // descriptors, for instance): do not spin.
      if (!any) std::this_thread::sleep_for(milliseconds(10));
    }
  }
}

}  // namespace

int run_web_panel(int port) {
  if (port < 0 || port > 65535) {
    platform::write_stderr("The port must be a number from 0 to 65535.\n");
    return 2;
  }
  // Lives as long as the serving threads: serve() never returns.
  WebDb db(panel_db_path());
  if (!db.open()) {
    platform::write_stderr("Cannot open the panel database " + path_to_utf8(db.path()) + "\n");
    return 1;
  }
  PanelContext context;
  context.db = &db;
  const PanelToken token = load_panel_token();
  if (token.value.empty()) {
    platform::write_stderr("Cannot set up the moderator's sign-in token: " + token.error + "\n");
    return 1;
  }
  context.token = token.value;
  if (!platform::net_startup()) {
    platform::write_stderr("Cannot start the system's socket library.\n");
    return 1;
  }
  platform::ListenResult listening = platform::listen_tcp(static_cast<std::uint16_t>(port));
  if (!listening.socket.valid()) {
    platform::write_stderr("The panel cannot start: " + listening.error + "\n");
    crash_log_write("panel: cannot listen on port " + std::to_string(port));
    return 1;
  }

  const std::string address = sign_in_address(listening.port, context.token);
  crash_log_write("panel listening on port " + std::to_string(listening.port));
  platform::write_stdout("KestrelChecker panel: listening on port " + std::to_string(listening.port) +
                         " (all interfaces)\nDatabase: " + path_to_utf8(db.path()) +
                         "\nModerator sign-in (keep it private): " + address + "\n");
  std::thread([address] {
    std::this_thread::sleep_for(kBrowserDelay);
    platform::open_in_browser(address);
  }).detach();

  serve(listening.socket, context);
}

}  // namespace kestrel
