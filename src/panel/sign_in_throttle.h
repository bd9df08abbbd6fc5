// Slows down guessing of sign-in tokens, per client address. The first few
// wrong tokens from an address cost nothing; from then on each further
// attempt must wait twice as long as the one before (1 s, 2 s, 4 s ... up
// to 15 minutes), and an attempt made during the wait is refused without
// the token being looked at. A correct token from the address clears its
// record. Other addresses are never affected, so the owner signing in from
// elsewhere is never shut out by someone else's guessing.
//
// The records live in this process: with several panel instances behind a
// load balancer each instance counts the attempts it sees.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrel {

class SignInThrottle {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr std::int64_t kLongestWaitSeconds = 900;
  // Addresses remembered at most; past this the oldest record is forgotten.
  static constexpr std::size_t kAddresses = 10000;

  using Clock = std::chrono::steady_clock;

  // 0 when the address may try now; else the seconds it must still wait.
  std::int64_t wait_seconds(const std::string& address, Clock::time_point now = Clock::now());
  void failed(const std::string& address, Clock::time_point now = Clock::now());
  void succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point blocked_until{};
    Clock::time_point last{};
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace kestrel
