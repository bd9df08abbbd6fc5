// Talking to a running panel as its users do: libcurl for ordinary
// requests (the moderator's browser, the players' checkers), a bare socket
// for requests no well-behaved client would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "e2e/target.h"

namespace kestrel::e2e {

struct HttpReply {
  std::string method;      // of the request
  bool answered = false;   // false: no HTTP answer at all (refused, reset, time-out)
  long status = 0;
  std::string status_line;  // "HTTP/1.1 200 OK"
  std::string headers;      // the header lines after the status line, "\r\n"-separated
  std::string body;
  std::string error;        // libcurl's reason when not answered
};

// One request with libcurl to 127.0.0.1:port. token: sent as
// "Authorization: Bearer <token>" unless empty.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& token = "",
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Sends bytes over a fresh connection to 127.0.0.1:port, then reads until the
// panel closes the connection; the raw answer.
std::string raw_request(std::uint16_t port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A connected socket to 127.0.0.1:port (-1 on failure), for tests that hold
// connections open; closed by the caller.
int connect_loopback(std::uint16_t port);

// A panel started with `--web 0`, ready for requests: its sign-in address
// has been printed and it answers.
class RunningPanel {
 public:
  // Starts the panel of target (env: changes to its environment); null with
  // the reason in error when it does not come up.
  static std::unique_ptr<RunningPanel> start(const Target& target, std::string& error,
                                             const std::map<std::string, std::string>& env = {});

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& address() const { return address_; }
  BackgroundProcess& process() { return *process_; }

  HttpReply get(const std::string& path, bool moderator = true) const {
    return http_request(port_, "GET", path, "", moderator ? token_ : "");
  }
  HttpReply post(const std::string& path, const std::string& body, bool moderator = false) const {
    return http_request(port_, "POST", path, body, moderator ? token_ : "");
  }
  // "http://127.0.0.1:<port>", the address a checker on this machine is given.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A new access key from the moderator's API; "" (and a test failure) when
  // the panel gives none.
  std::string generate_key() const;

 private:
  std::unique_ptr<BackgroundProcess> process_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string address_;
};

// The panel of target started as a test needs it: on a free port, with the
// token kept in its profile (a KESTREL_PANEL_TOKEN of the test's own
// environment is not passed on unless env sets it). Null, with a test
// failure, when it does not come up.
std::unique_ptr<RunningPanel> start_panel(const Target& target, std::map<std::string, std::string> env = {});

// The panel's database in the target's profile, as a Linux path. Tests
// prepare state in it while no panel of that target runs.
std::filesystem::path panel_database(const Target& target);

// Runs SQL on a database file; a test failure when SQLite refuses it.
void exec_sql(const std::filesystem::path& db_path, const std::string& sql);

// The body of a panel error answer: {"detail":"<text>"}.
std::string detail(const std::string& text);

// The value of a scalar member of a small JSON answer ("" when missing):
// the text between its quotes, or up to the next "," or "}".
std::string json_member(const std::string& json, const std::string& name);

}  // namespace kestrel::e2e
