// Reading the Windows registry. Linux has no registry: every read finds
// nothing there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrel::platform {

enum class RegistryHive { local_machine, current_user };

// A string value (REG_SZ) of `subkey`, opened for reading in the 64-bit view
// of the registry. None when the key or value is missing, the value is of
// another type, or it needs more than `max_bytes` bytes with its terminator.
std::optional<std::wstring> read_registry_sz(RegistryHive hive, const std::wstring& subkey,
                                             const std::wstring& name, std::size_t max_bytes);

}  // namespace kestrel::platform
