// The JAR detectors: one archive found by the file walk judged by every JAR
// test in a fixed order (its name, three hand-written detectors for specific
// cheats, the signature matcher on its entries and text, counted string
// markers, the JAR content rules).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/jar_reader.h"
#include "base/finding.h"
#include "detect/matcher.h"

namespace kestrel {

// Labels of the kinds of evidence of the hand-written detectors.
inline constexpr std::string_view kMatchFingerprint = evidence_label(Evidence::fingerprint);
inline constexpr std::string_view kMatchInject = evidence_label(Evidence::inject);
inline constexpr std::string_view kMatchSuspicions = evidence_label(Evidence::suspicions);

// Judges the JAR at `path`, appending findings to `hits`, and the archives
// packed in it (see nested_archives.h). Returns whether the archive itself
// could be read (the name test runs either way).
bool analyze_jar_file(const std::filesystem::path& path, std::vector<ScanHit>& hits);

// Every test after the name, on a JAR already read into `data` (the file
// itself or one packed in another archive, `data.path` naming it): the
// hand-written detectors, the matcher on the entries and, unless `fast`,
// the counted markers, the matcher on the text and the content rules.
void judge_jar_data(const SignatureMatcher& matcher, const JarScanData& data, bool fast, std::vector<ScanHit>& hits);

// Reduces a match list to at most one finding: severity first, then the
// kind of evidence ("Mod ID" over "Содержимое JAR" over "Имя файла").
void apply_matcher_hits(const SignatureMatcher& matcher, const std::string& path, const MatchList& matches,
                        std::vector<ScanHit>& hits);

// The Java-agent client, obfuscated client and injected-cheat detectors, and
// the game agent: a Java agent manifest (Premain-Class, Agent-Class,
// Launcher-Agent-Class) in a JAR that also names the game's packages
// (net/minecraft/, com/mojang/, a mod loader's) or carries a mod loader's
// metadata; a library's agent alone is not a cheat.
void run_specialized_jar_detectors(const JarScanData& data, std::vector<ScanHit>& hits);

// Counted markers in the archive's contents, unless its path names a
// legitimate mod; and the hitbox heuristic for archives marked "[capilist]".
void run_class_string_detectors(const JarScanData& data, std::vector<ScanHit>& hits);

// One finding with exactly these values and no ban length.
void push(ThreatLevel level, const std::string& threat_name, std::string_view match_type, const std::string& path,
          const std::string& description, std::vector<ScanHit>& hits);

// Whether any entry name contains `fragment` (lower-cased).
bool has_fragment(const std::vector<std::string>& entries, const std::string& fragment);

}  // namespace kestrel
