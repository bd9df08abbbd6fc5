// ZIP, DLL and text analysis.
#include "analyze/content_scan.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "analyze/jar_detectors.h"
#include "analyze/jar_reader.h"
#include "analyze/nested_archives.h"
#include "analyze/zip_reader.h"
#include "base/text.h"
#include "detect/matcher.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace kestrel {
namespace {

struct DllRule {
  const char* threat_name;
  const char* description;
  const char* marker;
  std::int32_t size_kb;  // 0: no size check
};

constexpr DllRule kDllRules[] = {
    {"Hitbox DLL", "11max_align_t hitbox DLL", "11max_align_t", 1525},
    {"Vert Client", "Vert/Vertzah DLL", "vertclient", 1534},
    {"TopkaAutoBuy", "TopkaAutoBuy v2 DLL", "topkaautobuy", 1500},
};

struct TextMarker {
  const char* marker;
  const char* description;
};

// The first marker is the source of the client's main package (see the JAR
// detectors).
constexpr TextMarker kTextMarkers[] = {
    {"package monodev.monodlc", "Исходники monodev.monodlc"},
    {"package dev.monodlc", "Исходники dev.monodlc"},
    {"public class nightdlc", "Класс NightDLC"},
    {"name = \"monodlc\"", "Constants MonoDLC"},
    {"file_format = \".mono\"", "Формат конфигов .mono"},
    {"monodlc.jar", "MonoDLC.jar launcher"},
    {"добро пожаловать в monodlc", "MonoDLC launcher UI"},
};

}  // namespace

bool analyze_zip_file(const std::filesystem::path& path, std::vector<ScanHit>& hits) {
  try {
    const std::string upath = platform::path_to_utf8(path);
    const SignatureMatcher matcher;
    apply_matcher_hits(matcher, upath, matcher.match_file_name(final_component(upath)), hits);

    // The walk hands over archives of at most 48 MiB; the reader holds the
    // whole file, so larger ones are not opened here either.
    const auto bytes = read_archive_file(path, kJarMaxBytes);
    if (!bytes) return false;
    auto archive = ZipArchive::open(*bytes);
    if (!archive) return false;

    std::uint64_t examined = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
      std::string name(archive->entry(i).name);
      std::replace(name.begin(), name.end(), '\\', '/');
      const std::string lname = to_lower(name);
      if (!ends_with_icase(lname, ".jar") && !ends_with_icase(lname, ".class")) continue;

      // Entries sharing one compressed block can make every read cost the
      // most; past the limit packed entries are judged by name only.
      std::string contents;
      if (examined < kZipExaminedMax) {
        auto read = archive->read(i, kZipEntryTake);
        if (!read || read->empty()) continue;
        contents = std::move(*read);
        examined += contents.size();
      }
      const std::string inner = upath + "!" + name;
      apply_matcher_hits(matcher, inner, matcher.match_file_name(name), hits);
      if (contents.empty()) continue;
      apply_matcher_hits(matcher, inner, matcher.match_jar_blob(contents), hits);
      JarScanData data;
      data.path = inner;
      data.file_name = name;
      data.entries = {lname};
      data.blob = std::move(contents);
      run_class_string_detectors(data, hits);
    }
    // The packed JARs and ZIPs opened and judged whole, within what is left.
    NestedBudget budget{kZipExaminedMax - std::min(examined, kZipExaminedMax)};
    judge_packed_archives(*bytes, upath, 1, budget, hits);
    return true;
  } catch (...) {
    return false;  // memory exhaustion: the findings made so far stay
  }
}

void scan_dll_content(const std::filesystem::path& path, std::vector<ScanHit>& hits) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return;
  std::optional<std::string> bytes = platform::read_file(path, kDllScanBytes, size);
  if (!bytes) return;
  const std::string lower = to_lower(std::move(*bytes));
  const auto size_kb = static_cast<std::int64_t>(size / 1024);
  const std::string upath = platform::path_to_utf8(path);
  for (const DllRule& rule : kDllRules) {
    if (lower.find(rule.marker) == std::string::npos) continue;
    if (rule.size_kb != 0 && std::llabs(size_kb - rule.size_kb) > 30) continue;
    push(ThreatLevel::critical, rule.threat_name, kMatchDll, upath, rule.description, hits);
  }
}

void scan_text_content(const std::filesystem::path& path, std::string_view text, std::vector<ScanHit>& hits) {
  const std::string lower = to_lower(std::string(text));
  for (const TextMarker& m : kTextMarkers) {
    if (lower.find(m.marker) != std::string::npos) {
      push(ThreatLevel::critical, "MonoDLC", kMatchTextFile, platform::path_to_utf8(path), m.description, hits);
      return;
    }
  }
}

}  // namespace kestrel
