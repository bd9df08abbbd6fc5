// Folder entries as the trace scanners' folder walks produce them, built
// from UTF-8 paths for the judges' tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace kestrel::test {

// A regular file: its name is the text after the last separator.
platform::FolderEntry file_entry(const std::string& path, std::optional<std::uint64_t> size = 0);
platform::FolderEntry dir_entry(const std::string& path);

}  // namespace kestrel::test
