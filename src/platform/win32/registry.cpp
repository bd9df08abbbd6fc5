// Registry reads through Advapi32. Every key is opened for reading in the
// 64-bit view and closed in the scope that opened it.
#include "platform/registry.h"

#include <cstring>
#include <vector>

#include <windows.h>

#include "platform/win32/unique_handle.h"

namespace kestrel::platform {
namespace {

// KEY_WOW64_64KEY selects the 64-bit view of the registry, even from a 32-bit build.
constexpr REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;

// Opens `subkey` of `parent` for reading; an invalid handle when it cannot.
RegistryKeyHandle open_key(HKEY parent, const std::wstring& subkey) {
  RegistryKeyHandle key;
  // release drops whatever the failed call left in the handle without closing it, so the returned
  // handle is invalid.
  if (RegOpenKeyExW(parent, subkey.c_str(), 0, kRead, key.receive()) != ERROR_SUCCESS) key.release();
  return key;
}

HKEY root_of(RegistryHive hive) {
  // Every hive other than local_machine maps to the current user.
  return hive == RegistryHive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

RegistryValueKind kind_of(DWORD type) {
  switch (type) {
    case REG_SZ: return RegistryValueKind::string;
    case REG_EXPAND_SZ: return RegistryValueKind::expand_string;
    case REG_MULTI_SZ: return RegistryValueKind::multi_string;
    case REG_DWORD: return RegistryValueKind::dword;
    case REG_QWORD: return RegistryValueKind::qword;
    case REG_BINARY: return RegistryValueKind::binary;
    // Types without a kind of their own, such as REG_NONE, become other.
    default: return RegistryValueKind::other;
  }
}

// Subkey names of an open key, index 0 upwards until the first failing call.
std::vector<std::wstring> subkey_names(HKEY key, std::size_t name_chars) {
  std::vector<std::wstring> names;
  // One character beyond name_chars leaves room for the terminator the call writes.
  std::vector<wchar_t> buffer(name_chars + 1, L'\0');
  for (DWORD index = 0;; ++index) {
    // The call overwrites length with the name length, so it is reset for every index. A name that
    // does not fit fails the call and ends the list, in the same way the end of the keys does.
    DWORD length = static_cast<DWORD>(name_chars);
    if (RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(buffer.data(), length);
  }
  return names;
}

// Fills record with the values and subkeys of key, opening and reading subkeys recursively while
// depth is below limits.max_depth. With max_depth 1, the root (depth 0) reads its children, and
// their children are listed by name only.
void read_key(HKEY key, int depth, const RegistryWalkLimits& limits, RegistryKeyRecord& record) {
  record.read = true;
  // Fixed buffers, sizes reset before every call: a value that does not fit
  // makes the call fail, which ends the list.
  std::vector<wchar_t> name(limits.value_name_chars + 1, L'\0');
  // Holds one wide character beyond the data limit. The call never writes it, because data_length
  // caps what it returns.
  std::vector<BYTE> data(limits.value_data_bytes + sizeof(wchar_t), 0);
  for (DWORD index = 0;; ++index) {
    DWORD name_length = static_cast<DWORD>(limits.value_name_chars);
    DWORD data_length = static_cast<DWORD>(limits.value_data_bytes);
    DWORD type = 0;
    if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &data_length) !=
        ERROR_SUCCESS) {
      break;
    }
    RegistryValueRecord value;
    value.name.assign(name.data(), name_length);
    value.kind = kind_of(type);
    // data_bytes is the size the call reported, in bytes.
    value.data_bytes = data_length;
    if (value.kind == RegistryValueKind::string || value.kind == RegistryValueKind::expand_string) {
      // The text is the data cut to whole wide characters: 11 bytes give 5 characters, and the odd
      // byte is dropped. A stored terminator is copied along with the rest.
      value.text.resize(data_length / sizeof(wchar_t));
      std::memcpy(value.text.data(), data.data(), value.text.size() * sizeof(wchar_t));
    }
    record.values.push_back(std::move(value));
  }
  for (std::wstring& child_name : subkey_names(key, limits.key_name_chars)) {
    RegistryKeyRecord child;
    child.name = std::move(child_name);
    // Past the depth limit, or when the subkey cannot be opened, read_key is not called for the
    // child, so it keeps only its name.
    if (depth < limits.max_depth) {
      // Each child handle closes at the end of its iteration, so at most one handle per level of
      // the current path is open.
      const RegistryKeyHandle sub = open_key(key, child.name);
      if (sub) read_key(sub.get(), depth + 1, limits, child);
    }
    record.subkeys.push_back(std::move(child));
  }
}

}  // namespace

std::optional<std::wstring> read_registry_sz(RegistryHive hive, const std::wstring& subkey,
                                             const std::wstring& name, std::size_t max_bytes) {
  const RegistryKeyHandle key = open_key(root_of(hive), subkey);
  if (!key) return std::nullopt;
  // One spare character beyond the caller's limit, so the text always ends
  // in a terminator even when the stored value lacks one.
  std::vector<wchar_t> buffer(max_bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0;
  // size counts bytes. A value larger than max_bytes fails the query and yields nullopt. So does
  // any type other than REG_SZ, including REG_EXPAND_SZ.
  DWORD size = static_cast<DWORD>(max_bytes);
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  // The text ends at the first null, so a stored terminator or an embedded null cuts it there.
  return std::wstring(buffer.data());
}

bool registry_key_exists(RegistryHive hive, const std::wstring& subkey) {
  // The key is opened for reading and closed at once. A key that exists but cannot be read counts
  // as missing.
  return open_key(root_of(hive), subkey).valid();
}

std::optional<std::vector<std::wstring>> list_registry_subkeys(RegistryHive hive, const std::wstring& subkey,
                                                               std::size_t name_chars) {
  const RegistryKeyHandle key = open_key(root_of(hive), subkey);
  if (!key) return std::nullopt;
  return subkey_names(key.get(), name_chars);
}

std::optional<std::vector<std::wstring>> list_registry_value_names(RegistryHive hive, const std::wstring& subkey,
                                                                   std::size_t name_chars) {
  const RegistryKeyHandle key = open_key(root_of(hive), subkey);
  if (!key) return std::nullopt;
  std::vector<std::wstring> names;
  std::vector<wchar_t> buffer(name_chars + 1, L'\0');
  // This is the same enumeration as subkey_names, over value names: a name that does not fit in
  // name_chars ends the list.
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name_chars);
    if (RegEnumValueW(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(buffer.data(), length);
  }
  return names;
}

std::optional<std::vector<RegistryValueHead>> list_registry_value_heads(RegistryHive hive, const std::wstring& subkey,
                                                                        std::size_t name_chars) {
  // The names come from a separate open of the same key. A value removed in between fails its
  // query below and keeps an empty head.
  const std::optional<std::vector<std::wstring>> names = list_registry_value_names(hive, subkey, name_chars);
  if (!names) return std::nullopt;
  const RegistryKeyHandle key = open_key(root_of(hive), subkey);
  if (!key) return std::nullopt;
  std::vector<RegistryValueHead> heads;
  heads.reserve(names->size());
  for (const std::wstring& name : *names) {
    RegistryValueHead value{name, std::nullopt};
    // A value larger than 1024 bytes fails the query and keeps an empty head. So does a non-binary
    // value, or a binary one shorter than 8 bytes.
    BYTE data[1024];
    DWORD type = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data, &size) == ERROR_SUCCESS &&
        type == REG_BINARY && size >= 8) {
      std::uint64_t head = 0;
      // The first 8 bytes are read as a little-endian number: bytes 01 02 00 00 00 00 00 00 give
      // 0x0201.
      for (int i = 7; i >= 0; --i) head = (head << 8) | data[i];
      value.head = head;
    }
    heads.push_back(std::move(value));
  }
  return heads;
}

std::optional<RegistryKeyRecord> read_registry_tree(RegistryHive hive, const std::wstring& subkey,
                                                    const RegistryWalkLimits& limits) {
  const RegistryKeyHandle key = open_key(root_of(hive), subkey);
  if (!key) return std::nullopt;
  RegistryKeyRecord root;
  // The root is read at depth 0, and its name is left as constructed.
  read_key(key.get(), 0, limits, root);
  return root;
}

}  // namespace kestrel::platform
