// The Java phase against a running process named javaw.exe (a small program
// built beside the tests) that holds markers in its memory: Tool Help,
// VirtualQueryEx and ReadProcessMemory as the scanner uses them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/paths.h"
#include "platform/process_memory.h"
#include "traces/java_memory.h"

namespace kestrel {
namespace {

// javaw.exe started with the markers (reversed) as arguments; stopped
// (stdin closed, waited for) when the object dies.
class MarkerHolder {
 public:
  explicit MarkerHolder(const std::vector<std::wstring>& markers) {
    const auto exe = platform::executable_path();
    if (!exe) return;
    const std::wstring program = (exe->parent_path() / L"javaw.exe").wstring();
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!CreatePipe(&in_read, &stdin_, &sa, 0) || !CreatePipe(&stdout_, &out_write, &sa, 0)) return;
    SetHandleInformation(stdin_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdout_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + program + L"\"";
    for (std::wstring m : markers) {
      std::reverse(m.begin(), m.end());
      command += L" " + m;
    }
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
      pid_ = pi.dwProcessId;
    }
    CloseHandle(in_read);
    CloseHandle(out_write);
    std::string said;
    char c = 0;
    DWORD got = 0;
    while (process_ != nullptr && said.find("ready") == std::string::npos &&
           ReadFile(stdout_, &c, 1, &got, nullptr) && got == 1) {
      said += c;
    }
    ready_ = said.find("ready") != std::string::npos;
  }
  ~MarkerHolder() {
    if (stdin_ != nullptr) CloseHandle(stdin_);
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    if (stdout_ != nullptr) CloseHandle(stdout_);
  }
  MarkerHolder(const MarkerHolder&) = delete;
  MarkerHolder& operator=(const MarkerHolder&) = delete;

  unsigned long pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  HANDLE stdin_ = nullptr;
  HANDLE stdout_ = nullptr;
  HANDLE process_ = nullptr;
  unsigned long pid_ = 0;
  bool ready_ = false;
};

// Where `text` first lies in the process's readable private memory: the
// offset into its region, or -1.
long long offset_in_region(unsigned long pid, const std::string& text) {
  long long where = -1;
  platform::RegionReadOptions options;
  options.read_size = 256u << 20;  // whole regions at once
  platform::for_each_readable_region(pid, options, [&](const platform::MemoryChunk& chunk) {
    const std::size_t at = chunk.bytes.find(text);
    if (at == std::string_view::npos) return true;
    where = static_cast<long long>(chunk.offset + at);
    return false;
  });
  return where;
}

TEST(JavaProcessScan, FindsMarkersFarIntoAProcessNamedJavaw) {
  MarkerHolder holder({L"net.CortexClient.Loader", L"-JavaAgent:inject.jar", L"2025/01/16:14:21:21"});
  ASSERT_TRUE(holder.ready()) << "javaw.exe (the test helper) did not start";

  const auto listed = platform::list_processes();
  const auto entry = std::find_if(listed.begin(), listed.end(),
                                  [&](const platform::ProcessEntry& p) { return p.pid == holder.pid(); });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(entry->exe_name, "javaw.exe");
  // Beyond the first 256 KiB of its region, all the old sampler read.
  EXPECT_GT(offset_in_region(holder.pid(), "net.CortexClient.Loader"), 64ll << 20);

  const std::string path = "Java PID " + std::to_string(holder.pid());
  std::vector<std::string> mine;
  for (const ScanHit& hit : scan_java_processes(false)) {
    if (hit.path == path) mine.push_back(hit.threat_name + " | " + hit.description);
  }
  const std::vector<std::string> expected = {
      "Cortex Client | Cortex client — cortexclient",
      "Java Agent Inject | Java agent inject — -javaagent:",
      "DPS Reference | DPS метка (справка, не для бана): 2025/01/16:14:21:21",
  };
  EXPECT_EQ(mine, expected);
}

TEST(JavaProcessScan, ProcessesThatCannotBeOpenedAreSkipped) {
  // Process identifiers are multiples of 4: an odd one never names a process.
  EXPECT_FALSE(platform::for_each_readable_region(4243, {}, [](const platform::MemoryChunk&) {
                 return true;
               }).has_value());
  EXPECT_FALSE(scan_java_process(4243, kNormalJavaMemoryBudget).has_value());
}

}  // namespace
}  // namespace kestrel
