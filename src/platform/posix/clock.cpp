// Local and UTC calendar time from the C library.
#include "platform/clock.h"

#include <ctime>

namespace kestrel::platform {
namespace {

// struct tm counts years from 1900 and months from 0, so both are shifted: tm_mon 0 becomes month
// 1.
CivilTime from_tm(const std::tm& t) {
  return {static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
          static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
          static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec)};
}

}  // namespace

CivilTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  // The reentrant form fills the caller's tm, not a shared static one, so concurrent callers
  // cannot overwrite each other's result.
  localtime_r(&now, &t);
  return from_tm(t);
}

CivilTime utc_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return from_tm(t);
}

}  // namespace kestrel::platform
