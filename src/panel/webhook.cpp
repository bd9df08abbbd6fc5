// The webhook told of every report.
#include "panel/webhook.h"

#include <nlohmann/json.hpp>

#include "base/activity_log.h"
#include "platform/http.h"

namespace kestrel {
namespace {

using Json = nlohmann::ordered_json;

// At most limit bytes of text, cut at the start of a UTF-8 character.
std::string clipped(const std::string& text, std::size_t limit) {
  // Text within the limit is returned whole; otherwise the cut moves back past UTF-8 continuation
  // bytes (10xxxxxx) so no character is split. For "é" (two bytes) with limit 1, text[1] is a
  // continuation byte, so end becomes 0 and only "…" is left. The three-byte ellipsis means the
  // result can be longer than limit.
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

// Clipping happens before the invisible spaces go in, so each '@' adds three bytes beyond the
// limit.
std::string player_text(const std::string& text, std::size_t limit = 900) {
  return without_mentions(clipped(text, limit));
}

// Compact output; invalid UTF-8 from players becomes U+FFFD instead of throwing.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string without_mentions(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '@') out += "\u200b";
  }
  return out;
}

std::string webhook_message(const ArrivedReport& report, const std::string& public_base) {
  std::string accounts;
  // Parsing does not throw: malformed text gives a discarded value, which is not an array, so the
  // field falls back to "—".
  const auto names = Json::parse(report.usernames_json, nullptr, false);
  if (names.is_array()) {
    for (const auto& n : names) {
      if (!n.is_string()) continue;
      if (!accounts.empty()) accounts += ", ";
      accounts += n.get<std::string>();
    }
  }
  int critical = 0, high = 0, medium = 0, low = 0, total = 0;
  const auto threats = Json::parse(report.threats_json, nullptr, false);
  if (threats.is_array()) {
    for (const auto& t : threats) {
      // Every element counts toward total, even ones without a string level, so total can exceed
      // the four level counts added together.
      ++total;
      if (!t.is_object() || !t.contains("level") || !t["level"].is_string()) continue;
      const std::string level = t["level"].get<std::string>();
      critical += level == "critical";
      high += level == "high";
      medium += level == "medium";
      low += level == "low";
    }
  }
  const std::string key = player_text(report.key, 64);
  const std::string link = public_base + "/#/report/" + std::to_string(report.id);
  Json fields = Json::array();
  // An empty value is sent as "—" rather than as an empty string.
  auto field = [&fields](const std::string& name, const std::string& value, bool inline_field) {
    fields.push_back({{"name", name}, {"value", value.empty() ? "—" : value}, {"inline", inline_field}});
  };
  field("Ключ", key, true);
  field("Компьютер", player_text(report.hostname, 200), true);
  field("Аккаунты", player_text(accounts), false);
  field("Критические", std::to_string(critical), true);
  field("Высокие", std::to_string(high), true);
  field("Средние", std::to_string(medium), true);
  field("Низкие", std::to_string(low), true);
  Json message = {
      {"content", "Новый отчёт проверки: " + key},
      {"allowed_mentions", {{"parse", Json::array()}}},
      {"embeds",
       Json::array({{{"title", "Отчёт " + key},
                     {"url", link},
                     {"description", "Находок: " + std::to_string(total) + ". Компьютер: " +
                                         player_text(report.hostname, 200) + "\n" + link},
                     {"fields", fields}}})},
  };
  return dump(message);
}

// thread_ is declared last, so every other member is built before run() starts.
WebhookNotifier::WebhookNotifier(WebhookSettings settings)
    : settings_(std::move(settings)), thread_([this] { run(); }) {}

WebhookNotifier::~WebhookNotifier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WebhookNotifier::report_arrived(ArrivedReport report) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full queue drops the new report and logs its id, never the webhook's address.
    if (queue_.size() >= settings_.queue_limit) {
      crash_log_write("panel: webhook queue full; no message for report " + std::to_string(report.id));
      return;
    }
    queue_.push_back(std::move(report));
  }
  wake_.notify_one();
}

void WebhookNotifier::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Stopping is checked before the queue, so reports still queued at shutdown are never sent.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const ArrivedReport report = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while sending, so report_arrived never waits behind a slow webhook.
    lock.unlock();

    const std::string body = webhook_message(report, settings_.public_base);
    platform::HttpRequest request;
    request.url = settings_.url;
    request.timeout_ms = static_cast<unsigned>(settings_.timeout.count());
    request.max_body = 65536;
    auto pause = settings_.first_pause;
    int status = 0;
    bool sent = false;
    // With the defaults (4 tries, 1000 ms), the pauses between sends are 1 s, 2 s and 4 s; no
    // pause follows the last try.
    for (int attempt = 1; attempt <= settings_.tries && !sent; ++attempt) {
      status = platform::http_post_json(request, body).status;
      sent = status >= 200 && status < 300;
      if (sent || attempt == settings_.tries) break;
      lock.lock();
      // A wait that sees stopping_ ends at once, so the destructor need not wait out a pause.
      const bool stop = wake_.wait_for(lock, pause, [this] { return stopping_; });
      lock.unlock();
      if (stop) return;
      pause *= 2;
    }
    if (!sent) {
      crash_log_write("panel: webhook message for report " + std::to_string(report.id) + " given up after " +
                      std::to_string(settings_.tries) + " tries (last status " + std::to_string(status) + ")");
    }
    // The lock is taken again before the loop's wait, which needs it held.
    lock.lock();
  }
}

}  // namespace kestrel
