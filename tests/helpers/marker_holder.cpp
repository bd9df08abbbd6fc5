// A stand-in for a Java VM in the Java phase's tests under Wine: built as
// javaw.exe, it commits 96 MiB of memory of its own, writes its arguments,
// turned round (they arrive reversed, so that the command line the system
// keeps does not hold them), into the last MiB of it, says "ready" on
// standard output and holds them until standard input closes. The markers
// thus lie beyond 64 MiB of other committed memory, far into one region.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  std::vector<char> memory(96u << 20, 'b');
  std::size_t at = memory.size() - (1u << 20);
  for (int i = 1; i < argc; ++i) {
    std::string marker;
    for (const wchar_t* p = argv[i]; *p != L'\0'; ++p) marker += static_cast<char>(*p);
    std::reverse(marker.begin(), marker.end());
    std::copy(marker.begin(), marker.end(), memory.begin() + static_cast<std::ptrdiff_t>(at));
    at += marker.size() + 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return memory[at - 1] == 'b' ? 0 : 1;
}
