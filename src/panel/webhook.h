// A chat webhook told of every report that arrives (KESTREL_WEBHOOK_URL).
// The message has the shape chat webhooks take: "content", and one embed
// with "title", "url", "description" and "fields". Player-supplied text in
// it cannot mention anyone: every '@' is followed by an invisible space,
// and "allowed_mentions" allows none.
//
// Messages are sent by a thread of their own, never on the request's: a
// submission is answered without waiting for the webhook, and its answer
// does not depend on it. A message that fails is tried again after a
// growing pause, and given up (with a line in the activity log) after a
// few tries; while the queue is full, new messages are dropped and logged.
// The webhook's address holds its secret and is never logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "panel/notifier.h"

namespace kestrel {

inline constexpr const char* kWebhookUrlVariable = "KESTREL_WEBHOOK_URL";
inline constexpr const char* kPublicUrlVariable = "KESTREL_PUBLIC_URL";

struct WebhookSettings {
  std::string url;          // where messages go
  std::string public_base;  // the panel's address for links, without a trailing '/'
  int tries = 4;            // sends of one message at most
  std::chrono::milliseconds first_pause{1000};  // before the second try; doubled before each next
  std::size_t queue_limit = 100;
  std::chrono::milliseconds timeout{10000};  // each of connect, send and receive
};

// The message's JSON for one report.
std::string webhook_message(const ArrivedReport& report, const std::string& public_base);

// text with an invisible space after every '@', so that no "@everyone",
// "@here" or "<@id>" pings.
std::string without_mentions(const std::string& text);

class WebhookNotifier final : public ReportNotifier {
 public:
  explicit WebhookNotifier(WebhookSettings settings);
  // Waits for the message being sent, if any; drops the rest.
  ~WebhookNotifier() override;
  WebhookNotifier(const WebhookNotifier&) = delete;
  WebhookNotifier& operator=(const WebhookNotifier&) = delete;

  void report_arrived(ArrivedReport report) override;

 private:
  void run();

  const WebhookSettings settings_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ArrivedReport> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrel
