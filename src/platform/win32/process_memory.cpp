// Processes from a Tool Help snapshot; memory through VirtualQueryEx and
// ReadProcessMemory.
#include "platform/process_memory.h"

#include <cstdint>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include "platform/detail/region_reader.h"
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

namespace {

// Regions listed per process at most; a JVM has a few thousand.
constexpr std::size_t kMaxRegions = 200000;

bool readable_protection(DWORD protect) {
  if ((protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  switch (protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Private memory only: MEM_IMAGE (the program and its DLLs) and MEM_MAPPED
// (file views: the runtime's modules image and class-data archive, which
// name the agent and instrumentation classes in every clean JVM) are left
// out.
std::optional<RegionReadSummary> for_each_readable_region(unsigned long pid, const RegionReadOptions& options,
                                                          const std::function<bool(const MemoryChunk&)>& visit) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) return std::nullopt;

  std::vector<detail::MemoryRegion> regions;
  std::uintptr_t address = 0;
  for (std::size_t queried = 0; queried < kMaxRegions; ++queried) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQueryEx(process.get(), reinterpret_cast<LPCVOID>(address), &info, sizeof(info)) != sizeof(info)) break;
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::size_t size = info.RegionSize;
    if (size == 0) break;
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE && readable_protection(info.Protect)) {
      regions.push_back(detail::MemoryRegion{base, size});
    }
    const std::uintptr_t next = base + size;
    if (next <= address) break;
    address = next;
  }

  HANDLE h = process.get();
  return detail::read_regions(
      std::move(regions), options,
      [h](std::uint64_t at, char* buffer, std::size_t size) -> std::size_t {
        SIZE_T got = 0;
        // A page released or protected meanwhile fails the read (or cuts it
        // short); what arrived still counts.
        if (!ReadProcessMemory(h, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(at)), buffer, size, &got) &&
            got == 0) {
          return 0;
        }
        return got;
      },
      visit);
}

}  // namespace kestrel::platform
