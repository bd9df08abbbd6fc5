// Files that hold a secret: readable and writable by the current user only.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrel::platform {

// Writes bytes to path so that only the current user can read or change the
// file (mode 0600 on Linux; on Windows a protected access list that grants
// the current user alone). The file is written beside path first and then
// renamed over it, so a reader never sees half a secret. The parent folder
// must exist. False when the file could not be written.
bool write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrel::platform
