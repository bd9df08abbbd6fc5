// The windowless command-line scan.
#pragma once

#include <string>

namespace kestrel {

// Runs a deep scan on this thread and writes the report (with the file
// count) to out_path. Returns the exit code: 0 written, 3 not writable.
int run_cli_scan(const std::wstring& out_path);

}  // namespace kestrel
