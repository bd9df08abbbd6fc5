// The kinds of evidence a finding rests on, and the one table that gives
// each its Russian label (ScanHit::match_type, what reports, submissions and
// the panel show) and its two ranks.
//
// Logic asks for the kind (evidence_of), never compares labels; the labels
// are written only where a finding is made. The one rule on label text is
// the submission cap's (client/submit.cpp), which is part of the submission
// format and judges whatever labels a finding carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrel {

enum class Evidence : std::uint8_t {
  // The signature matcher and the archive, DLL and text analyzers.
  file_name,
  jar_content,
  mod_id,
  text_memory,
  fingerprint,
  inject,
  suspicions,
  dll,
  text_file,
  sha256,
  // Ranked when such findings arrive; no scanner of this program makes them.
  jar_file,
  keyword,
  // The system trace scanners.
  prefetch,
  anti_forensics,
  bat_size,
  suspicious_bat,
  usb_history,
  usb_setup_log,
  minecraft_versions,
  minecraft_libraries,
  system,
  shellbag,
  jumplist,
  jumplist_recent,
  recent_files,
  recycle_bin,
  java_runtime,
  usn_journal,
  reg_scanner,
  registry_bam,
  browser,  // the label names the browser: "Браузер (Chrome)"
  // A label this table does not know.
  other,
};

struct EvidenceInfo {
  Evidence kind;
  std::string_view label;
  // How convincing the kind is when the consolidation keeps one finding per
  // path: added to the severity, which counts first (thousands).
  unsigned keep_rank;
  // The base score when the matcher picks one catalogue entry among those a
  // file matched: here the kind counts first and the level (0 to 4) only
  // breaks ties.
  unsigned pick_rank;
  // False for findings whose paths the path filters of the consolidation
  // drop by design (a ".log" file, the game's "libraries" folder): they are
  // judged by their scanner's own rules.
  bool path_filtered;
};

inline constexpr EvidenceInfo kEvidence[] = {
    {Evidence::file_name, "Имя файла", 70, 700, true},
    {Evidence::jar_content, "Содержимое JAR", 90, 900, true},
    {Evidence::mod_id, "Mod ID", 100, 1000, true},
    {Evidence::text_memory, "Текст/память", 40, 100, true},
    {Evidence::fingerprint, "Fingerprint", 95, 910, true},
    {Evidence::inject, "Inject", 94, 920, true},
    {Evidence::suspicions, "Подозрения", 55, 880, true},
    {Evidence::dll, "DLL", 10, 100, true},
    {Evidence::text_file, "Текст", 10, 100, true},
    {Evidence::sha256, "SHA-256 хеш", 93, 100, true},
    {Evidence::jar_file, "JAR файл", 65, 100, true},
    {Evidence::keyword, "Ключевое слово", 20, 100, true},
    {Evidence::prefetch, "Prefetch", 10, 100, true},
    {Evidence::anti_forensics, "Анти-форензика", 10, 100, true},
    {Evidence::bat_size, "Размер файла", 10, 100, true},
    {Evidence::suspicious_bat, "Подозрительный BAT", 10, 100, true},
    {Evidence::usb_history, "USB History", 10, 100, true},
    {Evidence::usb_setup_log, "USB SetupAPI", 10, 100, false},
    {Evidence::minecraft_versions, "Minecraft Versions", 10, 100, true},
    {Evidence::minecraft_libraries, "Minecraft Libraries", 10, 100, false},
    {Evidence::system, "Система", 10, 100, true},
    {Evidence::shellbag, "Shellbag", 10, 100, true},
    {Evidence::jumplist, "JumpList", 10, 100, true},
    {Evidence::jumplist_recent, "JumpList (Recent)", 10, 100, true},
    {Evidence::recent_files, "Recent Files", 10, 100, true},
    {Evidence::recycle_bin, "Корзина", 10, 100, true},
    {Evidence::java_runtime, "Java runtime", 10, 100, true},
    {Evidence::usn_journal, "USN Journal", 10, 100, true},
    {Evidence::reg_scanner, "RegScanner", 10, 100, true},
    {Evidence::registry_bam, "Реестр (BAM)", 10, 100, true},
    {Evidence::browser, "Браузер", 10, 100, true},
    {Evidence::other, "", 10, 100, true},
};

// The table is indexed by the kind.
constexpr bool evidence_rows_in_order() {
  for (std::size_t i = 0; i < std::size(kEvidence); ++i) {
    if (static_cast<std::size_t>(kEvidence[i].kind) != i) return false;
  }
  return std::size(kEvidence) == static_cast<std::size_t>(Evidence::other) + 1;
}
static_assert(evidence_rows_in_order(), "kEvidence must hold one row per kind, in the enum's order");

constexpr const EvidenceInfo& evidence_info(Evidence kind) { return kEvidence[static_cast<std::size_t>(kind)]; }

// The label of a kind; for Evidence::browser the word before the browser's
// name (see browser_evidence_label).
constexpr std::string_view evidence_label(Evidence kind) { return evidence_info(kind).label; }
// Evidence of what an archive holds (its entries, its text, its mod id):
// judged whatever the file or its folders are called, so the filters that
// clear names and folders (well-known mods, libraries) do not apply to it.
constexpr bool judged_by_content(Evidence kind) { return kind == Evidence::jar_content || kind == Evidence::mod_id; }

// The same as a string, for ScanHit::match_type.
std::string evidence_text(Evidence kind);
// "Браузер (<browser>)".
std::string browser_evidence_label(std::string_view browser);

// The kind a label names: the row with exactly this label, a browser label
// for "Браузер (...)", else Evidence::other.
Evidence evidence_of(std::string_view match_type);

}  // namespace kestrel
