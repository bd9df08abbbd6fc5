// The program's phase table: what a scan runs, in which order, with which
// progress and status text. Percentages and texts are what the player's
// window shows.
#include "scan/engine.h"
#include "scan/file_walk.h"
#include "traces/anti_forensics.h"
#include "traces/browser_history.h"
#include "traces/java_memory.h"
#include "traces/registry_traces.h"
#include "traces/shell_traces.h"
#include "traces/system_traces.h"
#include "traces/usn_journal.h"

namespace kestrel {

const ScanPlan& default_scan_plan() {
  static const ScanPlan plan = [] {
    ScanPlan p;
    p.locations = get_scan_locations;
    p.phases = {
        {5, L"Сканирование файлов и JAR...", "files", PhaseCondition::always, scan_files_parallel, {}},
        {55, L"Файловая система проверена", nullptr, PhaseCondition::always, {}, {}},
        {65, L"Java процессы и память...", "java_processes", PhaseCondition::processes_enabled, {},
         {[](const ScanOptions& options) { return scan_java_processes(options.deep_scan, options.cancel); }}},
        {72, L"Реестр Windows...", "registry", PhaseCondition::not_cancelled, {},
         {[](const ScanOptions&) { return scan_registry_traces(); },
          [](const ScanOptions&) { return scan_suspicious_bat_files(); }}},
        {78, L"История браузера...", "browser", PhaseCondition::not_cancelled, {},
         {[](const ScanOptions&) { return scan_browser_history(14); }}},
        {80, L"Анти-форензика...", "anti_forensics", PhaseCondition::not_cancelled, {},
         {[](const ScanOptions&) { return scan_anti_forensics(); }}},
        {82, L"Shellbag / JumpList / Recent...", "shellbag_jumplist", PhaseCondition::not_cancelled, {},
         {[](const ScanOptions&) { return scan_shellbag_traces(); },
          [](const ScanOptions&) { return scan_jumplist_traces(); },
          [](const ScanOptions&) { return scan_recent_traces(); },
          [](const ScanOptions&) { return scan_recycle_bin_traces(); }}},
        {85, L"USB / Minecraft / Система...", "usb_minecraft_system", PhaseCondition::not_cancelled, {},
         {[](const ScanOptions&) { return scan_usb_traces(); },
          [](const ScanOptions&) { return scan_minecraft_integrity(); },
          [](const ScanOptions&) { return scan_system_traces(); }}},
        {90, L"USN Journal (JournalTrace)...", "usn_journal", PhaseCondition::not_cancelled, {},
         {[](const ScanOptions& options) { return scan_usn_journal(options.deep_scan, 14); }}},
        {100, L"Сканирование завершено", nullptr, PhaseCondition::always, {}, {}},
    };
    return p;
  }();
  return plan;
}

}  // namespace kestrel
