// Linux has no registry.
#include "platform/registry.h"

namespace kestrel::platform {

std::optional<std::wstring> read_registry_sz(RegistryHive /*hive*/, const std::wstring& /*subkey*/,
                                             const std::wstring& /*name*/, std::size_t /*max_bytes*/) {
  return std::nullopt;
}

}  // namespace kestrel::platform
