// Markers of cheat clients and injected code in the memory of running Java
// virtual machines.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

struct JavaMemoryRule {
  const char* threat_name;
  const char* marker;  // lower case; searched in the lower-cased sample
  const char* description;
};

// Searched in order; several rows may name the same cheat.
extern const std::array<JavaMemoryRule, 48> kJavaMemoryRules;

// Build stamps of a reference mod: reported for information, first found only.
extern const std::array<const char*, 12> kDpsReferenceMarkers;

// Whether a process is a Java virtual machine by its executable's name:
// "java" or "javaw" followed by the system's executable suffix (".exe" on
// Windows, nothing on Linux), in any ASCII case.
bool is_java_process_name(std::string_view exe_name, std::string_view exe_suffix);

// The findings for one process's memory sample (raw bytes; lower-cased here).
std::vector<ScanHit> judge_java_memory(unsigned long pid, std::string_view sample);

// Samples every running Java process and judges it. Never fails: processes
// that cannot be read are skipped.
std::vector<ScanHit> scan_java_processes();

}  // namespace kestrel
