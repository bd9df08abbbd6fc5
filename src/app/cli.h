// The windowless command-line scan.
#pragma once

#include <optional>
#include <string>

namespace kestrel {

// Runs a deep scan on this thread and writes the report (with the file
// count) to out_path and, when coverage_path is given, what each source
// covered ({"coverage":[...]}) there. Returns the exit code: 0 written, 3
// when either file is not writable.
int run_cli_scan(const std::wstring& out_path, const std::optional<std::wstring>& coverage_path = std::nullopt);

}  // namespace kestrel
