// Registry keys, values and files that a test puts into the real machine
// (the Wine prefix) and takes out again: whatever did not exist before is
// removed when the object dies, and a file that did exist gets its old
// bytes back. Windows only (the tests of tests/*/win32/).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <windows.h>

namespace kestrel::test {

class MachineState {
 public:
  MachineState() = default;
  MachineState(const MachineState&) = delete;
  MachineState& operator=(const MachineState&) = delete;
  ~MachineState() {
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
      RegDeleteKeyValueW(it->root, it->key.c_str(), it->name.c_str());
    }
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) RegDeleteTreeW(it->first, it->second.c_str());
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      std::error_code ec;
      if (it->existed) {
        write_file(it->path, it->old_bytes);
      } else {
        std::filesystem::remove_all(it->path, ec);
      }
    }
  }

  // Creates `key` (and its missing parents) below `root`.
  void key(HKEY root, const std::wstring& key) {
    std::wstring first_new;
    std::wstring prefix;
    std::size_t start = 0;
    while (start <= key.size()) {
      const std::size_t end = key.find(L'\\', start);
      prefix = key.substr(0, end == std::wstring::npos ? key.size() : end);
      HKEY probe = nullptr;
      if (RegOpenKeyExW(root, prefix.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
      } else {
        first_new = prefix;
        break;
      }
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &created,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
    if (!first_new.empty()) keys_.emplace_back(root, first_new);
  }

  void value(HKEY root, const std::wstring& key_path, const std::wstring& name, DWORD type, const void* data,
             DWORD bytes) {
    key(root, key_path);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root, key_path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &k), ERROR_SUCCESS);
    const LONG rc = RegSetValueExW(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(k);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    values_.push_back({root, key_path, name});
  }

  void string_value(HKEY root, const std::wstring& key_path, const std::wstring& name, const std::wstring& text) {
    value(root, key_path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  // Writes a file (and its missing folders); the old bytes of a file that
  // existed come back at the end.
  void file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::path first_new;
    for (std::filesystem::path cur = path; !cur.empty() && cur != cur.parent_path(); cur = cur.parent_path()) {
      std::error_code ec;
      if (std::filesystem::exists(cur, ec)) break;
      first_new = cur;
    }
    if (!first_new.empty()) {
      files_.push_back({first_new, false, {}});
    } else {
      files_.push_back({path, true, read_file(path)});
    }
    write_file(path, bytes);
  }

 private:
  struct Value {
    HKEY root;
    std::wstring key;
    std::wstring name;
  };
  struct File {
    std::filesystem::path path;
    bool existed;
    std::string old_bytes;
  };
  std::vector<std::pair<HKEY, std::wstring>> keys_;
  std::vector<Value> values_;
  std::vector<File> files_;
};

}  // namespace kestrel::test
