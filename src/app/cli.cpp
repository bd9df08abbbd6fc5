// The windowless command-line scan.
#include "app/cli.h"

#include <filesystem>

#include "app/report.h"
#include "base/text.h"
#include "scan/engine.h"

namespace kestrel {

// Always runs a deep scan including processes, with no progress callback. The coverage file is
// attempted only after the report was written, and either failure exits with code 3.
int run_cli_scan(const std::wstring& out_path, const std::optional<std::wstring>& coverage_path) {
  ScanOptions options;
  options.deep_scan = true;
  options.scan_processes = true;
  ScanEngine engine(options);
  const std::vector<ScanHit> hits = engine.scan({}, {});
  const std::filesystem::path path = path_from_wide(out_path);
  if (!write_scan_report(path, hits, engine.files_checked)) return 3;
  if (coverage_path && !write_coverage_file(path_from_wide(*coverage_path), engine.coverage())) return 3;
  return 0;
}

}  // namespace kestrel
