// Local and UTC calendar time from the kernel.
#include "platform/clock.h"

#include <windows.h>

namespace kestrel::platform {
namespace {

CivilTime from_system_time(const SYSTEMTIME& st) {
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace

CivilTime local_time_now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return from_system_time(st);
}

CivilTime utc_time_now() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return from_system_time(st);
}

}  // namespace kestrel::platform
