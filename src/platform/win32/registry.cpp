// Registry reads through Advapi32.
#include "platform/registry.h"

#include <vector>

#include <windows.h>

namespace kestrel::platform {
namespace {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::optional<std::wstring> read_registry_sz(RegistryHive hive, const std::wstring& subkey,
                                             const std::wstring& name, std::size_t max_bytes) {
  HKEY root = hive == RegistryHive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  RegistryKey key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // One spare character beyond the caller's limit, so the text always ends
  // in a terminator even when the stored value lacks one.
  std::vector<wchar_t> buffer(max_bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(max_bytes);
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return std::wstring(buffer.data());
}

}  // namespace kestrel::platform
