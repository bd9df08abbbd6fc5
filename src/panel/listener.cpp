// The panel's listener.
//
// One thread accepts connections and reads requests from all of them at
// once, waiting on the whole set, so a client that connects and stays silent
// (or trickles a byte at a time) costs a slot and nothing else. A request
// that is complete goes to a small pool of workers that answer it; the
// database lock serialises what must be serialised. Every request has ten
// seconds to arrive and its answer ten seconds to leave; one request per
// connection, then the connection closes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/crash_log.h"
#include "app/text.h"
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

struct Pending {
  platform::Socket socket;
  RequestFramer framer;
  Clock::time_point deadline;
};

void answer_requests(JobQueue& queue, const PanelContext& context, std::atomic<std::size_t>& open) {
  for (;;) {
    Job job = queue.pop();
    const std::string response = handle_request(job.request, context);
    platform::send_all(job.socket, response, kSendTimeout);
    platform::close_gracefully(job.socket, kLinger);
    --open;
  }
}

// Reads what has arrived on one connection; true when reading is over
// (request complete, or the client closed or failed).
bool read_available(Pending& p) {
  char buffer[kReceiveChunk];
  while (!p.framer.complete()) {
    std::size_t got = 0;
    const platform::IoStatus st = platform::receive_some(p.socket, buffer, sizeof buffer, got);
    if (st == platform::IoStatus::ok) {
      p.framer.append(buffer, got);
    } else {
      return st != platform::IoStatus::would_block;
    }
  }
  return true;
}

[[noreturn]] void serve(const platform::Socket& listener, const PanelContext& context) {
  JobQueue queue;
  std::atomic<std::size_t> open{0};
  for (int i = 0; i < kWorkers; ++i) {
    std::thread([&queue, &context, &open] { answer_requests(queue, context, open); }).detach();
  }
  std::vector<std::unique_ptr<Pending>> pending;
  std::vector<const platform::Socket*> waiting_on;
  std::vector<char> ready;
  for (;;) {
    const bool accepting = open.load() < kMaxConnections;
    waiting_on.clear();
    if (accepting) waiting_on.push_back(&listener);
    auto wait = milliseconds(1000);
    const auto now = Clock::now();
    for (const auto& p : pending) {
      waiting_on.push_back(&p->socket);
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(p->deadline - now) + milliseconds(1));
    }
    if (!platform::wait_readable(waiting_on, ready, std::max(wait, milliseconds(0)))) {
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }

    const std::size_t offset = accepting ? 1 : 0;
    const auto after_wait = Clock::now();
    std::vector<std::unique_ptr<Pending>> still_reading;
    still_reading.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      auto& p = pending[i];
      if (ready[i + offset] && read_available(*p)) {
        queue.push({std::move(p->socket), p->framer.take()});
      } else if (after_wait >= p->deadline) {
        p->socket.close();  // too slow: dropped without an answer
        --open;
      } else {
        still_reading.push_back(std::move(p));
      }
    }
    pending.swap(still_reading);

    if (accepting && ready[0]) {
      bool any = false;
      while (open.load() < kMaxConnections) {
        platform::Socket s = platform::accept_connection(listener);
        if (!s.valid()) break;
        any = true;
        ++open;
        auto p = std::make_unique<Pending>();
        p->socket = std::move(s);
        p->deadline = Clock::now() + kReadTimeout;
        pending.push_back(std::move(p));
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
  if (!web_db_init()) {
    platform::write_stderr("Cannot open the panel database " + wide_to_utf8(web_db_default_path().wstring()) +
                           "\n");
    return 1;
  }
  PanelContext context;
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
                         " (all interfaces)\nDatabase: " + wide_to_utf8(web_db_default_path().wstring()) +
                         "\nModerator sign-in (keep it private): " + address + "\n");
  std::thread([address] {
    std::this_thread::sleep_for(kBrowserDelay);
    platform::open_in_browser(address);
  }).detach();

  serve(listening.socket, context);
}

}  // namespace kestrel
