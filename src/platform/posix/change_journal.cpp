// No change journal on Linux: no volumes to read.
#include "platform/change_journal.h"

namespace kestrel::platform {

std::string logical_drive_letters() { return {}; }

JournalReadEnd read_change_journal(char /*drive_letter*/, const JournalBufferFn& /*on_buffer*/) {
  return JournalReadEnd{false, 50, false};  // ERROR_NOT_SUPPORTED
}

}  // namespace kestrel::platform
