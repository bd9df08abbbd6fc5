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

// The plan is a function-local static, so it is built once, on the first call, with initialization
// that C++ makes thread-safe; it lives until the program exits.
const ScanPlan& default_scan_plan() {
  static const ScanPlan plan = [] {
    // Each phase row gives a progress percentage, the status text, a coverage key (nullptr on the
    // two marker rows at 55 and 100, which run nothing), a run condition, an optional callback
    // over the roots and a list of named sources; the percentages rise in table order from 5 to
    // 100.
    ScanPlan p;
    // The plan stores the function itself rather than a list of roots, so roots are not looked up
    // when the plan is built; get_scan_locations needs the deep flag, which the plan does not
    // have.
    p.locations = get_scan_locations;
    // Each source fills in its own coverage; the Windows-only ones are not
    // run elsewhere.
    p.phases = {
        {5, L"Сканирование файлов и JAR...", "files", PhaseCondition::always,
         [](const std::vector<ScanLocation>& locations, const ScanOptions& o, std::vector<ScanHit>& out,
            std::int32_t& files, SourceCoverage& c) { scan_files_parallel(locations, o, out, files, &c); },
         {}},
        {55, L"Файловая система проверена", nullptr, PhaseCondition::always, {}, {}},
        {65, L"Java процессы и память...", "java_processes", PhaseCondition::processes_enabled, {},
         {{"java_processes", [](const ScanOptions& o, SourceCoverage& c) {
             // Of the per-source scanners, only this one is handed the cancel flag from the
             // options; the file walk receives the whole options object instead.
             return scan_java_processes(o.deep_scan, o.cancel, &c);
           }}}},
        {72, L"Реестр Windows...", "registry", PhaseCondition::not_cancelled, {},
         {{"registry", [](const ScanOptions&, SourceCoverage& c) { return scan_registry_traces(&c); }, true},
          {"bat_files", [](const ScanOptions&, SourceCoverage& c) { return scan_suspicious_bat_files(&c); }}}},
        {78, L"История браузера...", "browser", PhaseCondition::not_cancelled, {},
         {{"browser", [](const ScanOptions&, SourceCoverage& c) { return scan_browser_history(14, &c); }}}},
        {80, L"Анти-форензика...", "anti_forensics", PhaseCondition::not_cancelled, {},
         {{"anti_forensics", [](const ScanOptions&, SourceCoverage& c) { return scan_anti_forensics(&c); }, true},
          {"prefetch", [](const ScanOptions&, SourceCoverage& c) { return scan_prefetch(&c); }, true}}},
        {82, L"Shellbag / JumpList / Recent...", "shellbag_jumplist", PhaseCondition::not_cancelled, {},
         {{"shellbag", [](const ScanOptions&, SourceCoverage& c) { return scan_shellbag_traces(&c); }},
          {"jumplist", [](const ScanOptions&, SourceCoverage& c) { return scan_jumplist_traces(&c); }},
          {"recent", [](const ScanOptions&, SourceCoverage& c) { return scan_recent_traces(&c); }},
          {"recycle_bin", [](const ScanOptions&, SourceCoverage& c) { return scan_recycle_bin_traces(&c); },
           true}}},
        {85, L"USB / Minecraft / Система...", "usb_minecraft_system", PhaseCondition::not_cancelled, {},
         {{"usb", [](const ScanOptions&, SourceCoverage& c) { return scan_usb_traces(&c); }, true},
          {"minecraft", [](const ScanOptions&, SourceCoverage& c) { return scan_minecraft_integrity(&c); }},
          {"system", [](const ScanOptions&, SourceCoverage& c) { return scan_system_traces(&c); }, true}}},
        {90, L"USN Journal (JournalTrace)...", "usn_journal", PhaseCondition::not_cancelled, {},
         {{"usn_journal",
           [](const ScanOptions& o, SourceCoverage& c) { return scan_usn_journal(o.deep_scan, 14, &c); }, true}}},
        {100, L"Сканирование завершено", nullptr, PhaseCondition::always, {}, {}},
    };
    // The browser history and USN journal sources both look back a fixed 14 days, whatever the
    // options say.
    return p;
  }();
  // Every call returns a reference to the same object, so callers may keep it.
  return plan;
}

}  // namespace kestrel
