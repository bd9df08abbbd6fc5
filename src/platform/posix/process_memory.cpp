// Processes from /proc; memory through /proc/<pid>/maps and /proc/<pid>/mem.
//
// Reading another process's mem file needs the same rights as attaching a
// debugger to it (same user, and with Yama's ptrace_scope 1 only one's own
// descendants unless privileged); a refused process yields no sample.
#include "platform/process_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kestrel::platform {
namespace fs = std::filesystem;

const char* const kExecutableSuffix = "";

namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The program file's base name; the short command name when the link to the
// program cannot be read.
std::string process_exe_name(const fs::path& proc_dir) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(proc_dir / "exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    static constexpr char kDeleted[] = " (deleted)";
    if (name.size() > sizeof(kDeleted) - 1 &&
        name.compare(name.size() - (sizeof(kDeleted) - 1), std::string::npos, kDeleted) == 0) {
      name.resize(name.size() - (sizeof(kDeleted) - 1));
    }
    return name;
  }
  std::string comm;
  if (std::FILE* f = std::fopen((proc_dir / "comm").c_str(), "rb")) {
    char buffer[64] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    comm.assign(buffer, n);
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  }
  return comm;
}

struct MapsLine {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool readable = false;
};

bool parse_maps_line(const char* line, MapsLine& out) {
  char* rest = nullptr;
  errno = 0;
  const unsigned long long start = std::strtoull(line, &rest, 16);
  if (rest == line || *rest != '-' || errno != 0) return false;
  const char* p = rest + 1;
  const unsigned long long end = std::strtoull(p, &rest, 16);
  if (rest == p || *rest != ' ' || errno != 0) return false;
  out.start = static_cast<std::uintptr_t>(start);
  out.end = static_cast<std::uintptr_t>(end);
  out.readable = rest[1] == 'r';
  return true;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
    std::string exe = process_exe_name(it->path());
    if (exe.empty()) continue;  // kernel threads, or gone meanwhile
    out.push_back(ProcessEntry{pid, std::move(exe)});
  }
  return out;
}

std::optional<std::string> sample_process_memory(unsigned long pid, const MemorySampleLimits& limits) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ScopedFd mem(::open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.valid()) return std::nullopt;
  std::FILE* maps = std::fopen((dir + "/maps").c_str(), "re");
  if (maps == nullptr) return std::nullopt;

  std::string sample;
  std::vector<char> chunk(limits.chunk_bytes);
  char* line = nullptr;
  std::size_t line_cap = 0;
  std::uintptr_t address = 0;
  for (std::size_t region = 0; region < limits.max_regions; ++region) {
    if (sample.size() > limits.stop_above) break;
    if (::getline(&line, &line_cap, maps) < 0) break;
    MapsLine m;
    if (!parse_maps_line(line, m) || m.end <= m.start || m.start < address) break;
    address = m.end;
    if (!m.readable) continue;
    const std::size_t size = m.end - m.start;
    const std::size_t want = size < chunk.size() ? size : chunk.size();
    // Special mappings ([vvar], device memory) refuse the read; they simply
    // add nothing.
    const ssize_t got = ::pread(mem.get(), chunk.data(), want, static_cast<off_t>(m.start));
    if (got > 0) sample.append(chunk.data(), static_cast<std::size_t>(got));
  }
  std::free(line);
  std::fclose(maps);
  return sample;
}

}  // namespace kestrel::platform
