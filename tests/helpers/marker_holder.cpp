// A stand-in for a Java VM in the Java phase's tests under Wine: built as
// javaw.exe, it copies its arguments into memory of its own, says "ready"
// on standard output and holds them until standard input closes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  std::vector<std::unique_ptr<std::string>> held;
  for (int i = 1; i < argc; ++i) {
    auto marker = std::make_unique<std::string>();
    for (const wchar_t* p = argv[i]; *p != L'\0'; ++p) *marker += static_cast<char>(*p);
    held.push_back(std::move(marker));
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  std::size_t total = 0;
  for (const auto& m : held) total += m->size();
  return total > 0 ? 0 : 1;
}
