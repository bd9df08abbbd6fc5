// The scan report file: the command-line scan's output and the window's export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/coverage.h"
#include "base/finding.h"

namespace kestrel {

// The report text, byte for byte. With files_checked (command-line variant)
// the header carries the file count; without it (export variant) it does not.
std::string format_scan_report(const std::vector<ScanHit>& hits,
                               std::optional<std::int32_t> files_checked);

// Writes the report to path; false when the file cannot be opened or
// written (a partly written file is removed).
bool write_scan_report(const std::filesystem::path& path, const std::vector<ScanHit>& hits,
                       std::optional<std::int32_t> files_checked);

// Writes {"coverage":[...]} (base/coverage.h) to path, with the same rules.
bool write_coverage_file(const std::filesystem::path& path, const std::vector<SourceCoverage>& coverage);

}  // namespace kestrel
