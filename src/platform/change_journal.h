// The NTFS change journal (USN journal) of a volume, read from its first
// record. Windows only: reading it needs administrator rights (the backup
// privilege is enabled on the way), and Wine has no journal at all, so there
// the volume query fails and nothing is read. Linux has no equivalent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrel::platform {

// The drive letters the system has volumes for, in letter order ("CD");
// empty on Linux.
std::string logical_drive_letters();

// One answer of the journal: 8 bytes holding the next USN, then the records
// (little-endian USN_RECORD layout). Return false to stop reading.
using JournalBufferFn = std::function<bool(std::string_view buffer)>;

// How a journal read ended: `read` when it was read (to the end, or until
// the callback or a failed answer stopped it); otherwise nothing was read
// and `error` holds the system's code (Windows error codes: access denied
// opening the volume, journal not active, function not supported by the
// file system, ...; on Linux 50, not supported).
struct JournalReadEnd {
  bool read = false;
  std::uint32_t error = 0;
  bool cut = false;  // an answer failed before the end was reached
};

// Reads the journal of the volume with that drive letter, every reason,
// 131072 bytes per answer, until the answers stop advancing or reach the end
// the journal reported when reading began.
JournalReadEnd read_change_journal(char drive_letter, const JournalBufferFn& on_buffer);

}  // namespace kestrel::platform
