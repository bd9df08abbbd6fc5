// Calendar time of the local clock and of UTC.
#pragma once

namespace kestrel::platform {

struct CivilTime {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

CivilTime local_time_now();
CivilTime utc_time_now();

}  // namespace kestrel::platform
