// Processes from /proc; memory through /proc/<pid>/maps and /proc/<pid>/mem.
//
// Reading another process's mem file needs the same rights as attaching a
// debugger to it (same user, and with Yama's ptrace_scope 1 only one's own
// descendants unless privileged); a refused process is not read.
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

#include "platform/detail/region_reader.h"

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

// The regions worth reading: private anonymous memory (the heaps, the
// stacks, the JVM's own allocations). Mappings of files are left out, even
// private writable ones: the JVM maps its class-data archive (classes.jsa)
// copy-on-write, and that archive, like the runtime's modules image, holds
// the names of the agent and instrumentation classes of every clean JVM.
// The kernel's own pages ([vvar], [vdso], [vsyscall]) are not memory of the
// process.
bool parse_maps_line(const char* line, detail::MemoryRegion& out) {
  unsigned long long start = 0, end = 0, offset = 0, inode = 0;
  char perms[8] = {};
  char dev[32] = {};
  int path_at = 0;
  if (std::sscanf(line, "%llx-%llx %7s %llx %31s %llu %n", &start, &end, perms, &offset, dev, &inode, &path_at) < 6) {
    return false;
  }
  if (end <= start || std::strlen(perms) < 4 || perms[0] != 'r' || perms[3] != 'p' || inode != 0) return false;
  std::string path = path_at > 0 ? std::string(line + path_at) : std::string();
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  const bool anonymous = path.empty() || path == "[heap]" || path.rfind("[stack", 0) == 0 || path.rfind("[anon:", 0) == 0;
  if (!anonymous) return false;
  out.base = start;
  out.size = end - start;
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

std::optional<RegionReadSummary> for_each_readable_region(unsigned long pid, const RegionReadOptions& options,
                                                          const std::function<bool(const MemoryChunk&)>& visit) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ScopedFd mem(::open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.valid()) return std::nullopt;
  std::FILE* maps = std::fopen((dir + "/maps").c_str(), "re");
  if (maps == nullptr) return std::nullopt;
  std::vector<detail::MemoryRegion> regions;
  char* line = nullptr;
  std::size_t line_cap = 0;
  while (::getline(&line, &line_cap, maps) >= 0) {
    detail::MemoryRegion region;
    if (parse_maps_line(line, region)) regions.push_back(region);
  }
  std::free(line);
  std::fclose(maps);

  const int fd = mem.get();
  return detail::read_regions(
      std::move(regions), options,
      [fd](std::uint64_t address, char* buffer, std::size_t size) -> std::size_t {
        std::size_t done = 0;
        while (done < size) {
          const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(address + done));
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) break;
          done += static_cast<std::size_t>(got);
        }
        return done;
      },
      visit);
}

}  // namespace kestrel::platform
