// Processes from a Tool Help snapshot; memory through VirtualQueryEx and
// ReadProcessMemory.
#include "platform/process_memory.h"

#include <cstdint>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include "platform/unicode.h"
#include "platform/win32/unique_handle.h"

namespace kestrel::platform {

const char* const kExecutableSuffix = ".exe";

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    out.push_back(ProcessEntry{entry.th32ProcessID, wide_to_utf8(entry.szExeFile)});
  }
  return out;
}

std::optional<std::string> sample_process_memory(unsigned long pid, const MemorySampleLimits& limits) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return std::nullopt;

  std::string sample;
  std::vector<char> chunk(limits.chunk_bytes);
  std::uintptr_t address = 0;
  for (std::size_t region = 0; region < limits.max_regions; ++region) {
    if (sample.size() > limits.stop_above) break;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQueryEx(process.get(), reinterpret_cast<LPCVOID>(address), &info, sizeof(info)) != sizeof(info)) break;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::size_t size = info.RegionSize;
    if (size == 0) break;
    if (info.State == MEM_COMMIT) {
      const std::size_t want = size < chunk.size() ? size : chunk.size();
      SIZE_T got = 0;
      // Protection and type are not looked at: a guarded or no-access region
      // simply fails to read and adds nothing.
      if (ReadProcessMemory(process.get(), info.BaseAddress, chunk.data(), want, &got) && got > 0) {
        sample.append(chunk.data(), got);
      }
    }
    const std::uintptr_t next = base + size;
    if (next <= address) break;
    address = next;
  }
  return sample;
}

}  // namespace kestrel::platform
