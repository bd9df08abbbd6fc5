// The analyzers the file walk calls for files that are not JARs: ZIP
// archives (the JARs and classes packed inside), DLLs (byte markers of known
// cheat DLLs, confirmed by size) and text files (traces of one obfuscated
// client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

inline constexpr std::string_view kMatchDll = evidence_label(Evidence::dll);
inline constexpr std::string_view kMatchTextFile = evidence_label(Evidence::text_file);

inline constexpr std::size_t kZipEntryTake = 500000;        // bytes of each packed JAR or class examined
inline constexpr std::uint64_t kZipExaminedMax = 64u << 20;  // all packed entries of one archive together
inline constexpr std::size_t kDllScanBytes = 4194304;       // the part of a DLL searched

// Judges a ZIP archive: its own name, then each packed ".jar" or ".class"
// entry by its name, its first 500000 bytes and the counted markers, then
// each packed JAR or ZIP opened and judged as a JAR (nested_archives.h). True
// when the archive could be opened (never for RAR files).
bool analyze_zip_file(const std::filesystem::path& path, std::vector<ScanHit>& hits);

// Byte markers of known cheat DLLs in the first 4 MiB, each confirmed by the
// file's size in KiB (within 30) where the marker's row gives one.
void scan_dll_content(const std::filesystem::path& path, std::vector<ScanHit>& hits);

// `text`: the first bytes of a text file (the walk passes up to 512 KiB).
// At most one finding: the first marker of the obfuscated client found.
void scan_text_content(const std::filesystem::path& path, std::string_view text, std::vector<ScanHit>& hits);

}  // namespace kestrel
