// The scan report file.
#include "app/report.h"

#include <cstdio>
#include <system_error>

#include "base/json.h"
#include "platform/files.h"

namespace kestrel {

// Builds the JSON by hand so the layout stays fixed: one hit per line, each string member passed
// through json_escape, and a comma after every hit but the last. With no hits the text is the
// header followed by "  ]\n}\n", an empty results array.
std::string format_scan_report(const std::vector<ScanHit>& hits,
                               std::optional<std::int32_t> files_checked) {
  std::string out;
  out.reserve(64 + hits.size() * 256);
  if (files_checked) {
    out += "{\n  \"files_checked\": ";
    out += std::to_string(*files_checked);
    out += ",\n  \"results\": [\n";
  } else {
    out += "{\n  \"results\": [\n";
  }
  for (size_t i = 0; i < hits.size(); ++i) {
    const ScanHit& h = hits[i];
    out += "    {\"threat_name\":\"";
    out += json_escape(h.threat_name);
    out += "\",\"level\":\"";
    out += level_text(h.level);
    out += "\",\"path\":\"";
    out += json_escape(h.path);
    out += "\",\"match_type\":\"";
    out += json_escape(h.match_type);
    out += "\",\"description\":\"";
    out += json_escape(h.description);
    out += "\"}";
    if (i + 1 < hits.size()) out += ',';
    out += '\n';
  }
  out += "  ]\n}\n";
  return out;
}

namespace {

bool write_whole_file(const std::filesystem::path& path, const std::string& text) {
  std::FILE* f = platform::open_file(path, "wb");
  if (f == nullptr) return false;
  // Both the write and the close are checked, because fclose can still fail while flushing
  // buffered bytes; either failure counts as an unfinished report.
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (written && closed) return true;
  // Opened but not fully written (a full disk): leave no half report behind
  // to be taken for a whole one.
  std::error_code ec;
  // The error_code overload keeps the removal from throwing; a file that cannot be removed still
  // gives false.
  std::filesystem::remove(path, ec);
  return false;
}

}  // namespace

bool write_scan_report(const std::filesystem::path& path, const std::vector<ScanHit>& hits,
                       std::optional<std::int32_t> files_checked) {
  return write_whole_file(path, format_scan_report(hits, files_checked));
}

bool write_coverage_file(const std::filesystem::path& path, const std::vector<SourceCoverage>& coverage) {
  // Wraps the list from coverage_list_json in one object and ends it with a newline.
  return write_whole_file(path, "{\"coverage\":" + coverage_list_json(coverage) + "}\n");
}

}  // namespace kestrel
