// Linux has no registry.
#include "platform/registry.h"

namespace kestrel::platform {

// No key or value can be read here, so the answer is always none. Callers see the same result as
// for a missing key or value and need no separate path for Linux.
std::optional<std::wstring> read_registry_sz(RegistryHive /*hive*/, const std::wstring& /*subkey*/,
                                             const std::wstring& /*name*/, std::size_t /*max_bytes*/) {
  return std::nullopt;
}

// False, as for a key that does not open.
bool registry_key_exists(RegistryHive /*hive*/, const std::wstring& /*subkey*/) { return false; }

// None, the header's answer for a key that does not open, so a listing never yields an empty
// vector here.
std::optional<std::vector<std::wstring>> list_registry_subkeys(RegistryHive /*hive*/, const std::wstring& /*subkey*/,
                                                               std::size_t /*name_chars*/) {
  return std::nullopt;
}

std::optional<std::vector<RegistryValueHead>> list_registry_value_heads(RegistryHive /*hive*/,
                                                                        const std::wstring& /*subkey*/,
                                                                        std::size_t /*name_chars*/) {
  return std::nullopt;
}

std::optional<std::vector<std::wstring>> list_registry_value_names(RegistryHive /*hive*/,
                                                                   const std::wstring& /*subkey*/,
                                                                   std::size_t /*name_chars*/) {
  return std::nullopt;
}

// None, as when the starting key itself does not open; no partial record is ever built.
std::optional<RegistryKeyRecord> read_registry_tree(RegistryHive /*hive*/, const std::wstring& /*subkey*/,
                                                    const RegistryWalkLimits& /*limits*/) {
  return std::nullopt;
}

}  // namespace kestrel::platform
