// Reading the Windows registry: single string values, and the walks of the
// trace scanners (a key tree, a key's subkey names, a key's value names).
// Linux has no registry: every read finds nothing there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::platform {

enum class RegistryHive { local_machine, current_user };

// A string value (REG_SZ) of `subkey`, opened for reading in the 64-bit view
// of the registry. None when the key or value is missing, the value is of
// another type, or it needs more than `max_bytes` bytes with its terminator.
std::optional<std::wstring> read_registry_sz(RegistryHive hive, const std::wstring& subkey,
                                             const std::wstring& name, std::size_t max_bytes);

// True when `subkey` exists and opens for reading.
bool registry_key_exists(RegistryHive hive, const std::wstring& subkey);

// The names of the subkeys of `subkey`, in enumeration order, read into a
// buffer of `name_chars` characters (terminator included); a name that does
// not fit ends the list. None when the key does not open.
std::optional<std::vector<std::wstring>> list_registry_subkeys(RegistryHive hive, const std::wstring& subkey,
                                                               std::size_t name_chars);

// The names of the values of `subkey` (no data is read), in enumeration
// order, read into a buffer of `name_chars` characters (terminator included);
// a name that does not fit ends the list. None when the key does not open.
std::optional<std::vector<std::wstring>> list_registry_value_names(RegistryHive hive, const std::wstring& subkey,
                                                                   std::size_t name_chars);

// The values of `subkey` by name with the first 8 bytes of binary data
// (little-endian) where a value is REG_BINARY and holds at least 8 bytes
// (the Background Activity Moderator keeps each program's last run there
// as a FILETIME). Names as list_registry_value_names reads them. None when
// the key does not open.
struct RegistryValueHead {
  std::wstring name;
  std::optional<std::uint64_t> head;
};
std::optional<std::vector<RegistryValueHead>> list_registry_value_heads(RegistryHive hive, const std::wstring& subkey,
                                                                        std::size_t name_chars);

enum class RegistryValueKind { string, expand_string, multi_string, dword, qword, binary, other };

struct RegistryValueRecord {
  std::wstring name;
  RegistryValueKind kind = RegistryValueKind::other;
  std::size_t data_bytes = 0;  // size of the stored data
  // The data of a string or expand_string value as stored: data_bytes / 2
  // UTF-16 units, a stored terminator included. Empty for other kinds.
  std::wstring text;
};

struct RegistryKeyRecord {
  std::wstring name;  // the subkey's name; empty for the key a walk starts at
  // False when only the name is known: the key did not open, or it lies
  // below the depth limit. Its values and subkeys are then empty.
  bool read = false;
  std::vector<RegistryValueRecord> values;  // enumeration order
  std::vector<RegistryKeyRecord> subkeys;   // enumeration order
};

// How far a tree walk reads. The buffer sizes count characters (names,
// terminator included) or bytes (data); a value whose name or data does not
// fit ends the value list of its key, as the end of the list would.
struct RegistryWalkLimits {
  int max_depth = 5;  // keys at depths 0 (the start) to max_depth are read; their subkeys' names are listed
  std::size_t value_name_chars = 512;
  std::size_t value_data_bytes = 8192;
  std::size_t key_name_chars = 256;
};

// Reads `subkey` and the keys below it within `limits`. A subkey that does
// not open is kept by name. None when `subkey` itself does not open.
std::optional<RegistryKeyRecord> read_registry_tree(RegistryHive hive, const std::wstring& subkey,
                                                    const RegistryWalkLimits& limits);

}  // namespace kestrel::platform
