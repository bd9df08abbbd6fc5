// No change journal on Linux: no volumes to read.
#include "platform/change_journal.h"

namespace kestrel::platform {

std::string logical_drive_letters() { return {}; }

bool read_change_journal(char /*drive_letter*/, const JournalBufferFn& /*on_buffer*/) { return false; }

}  // namespace kestrel::platform
