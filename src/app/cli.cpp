// The windowless command-line scan.
#include "app/cli.h"

#include <filesystem>

#include "app/report.h"
#include "base/text.h"
#include "scan/engine.h"

namespace kestrel {

int run_cli_scan(const std::wstring& out_path) {
  ScanOptions options;
  options.deep_scan = true;
  options.scan_processes = true;
  ScanEngine engine(options);
  const std::vector<ScanHit> hits = engine.scan({}, {});
  const std::filesystem::path path = path_from_wide(out_path);
  return write_scan_report(path, hits, engine.files_checked) ? 0 : 3;
}

}  // namespace kestrel
