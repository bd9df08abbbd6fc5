// The signature matchers against the plain, rule-by-rule form of the same
// rules: file names one at a time, a 512 KiB text file, a 2 MiB JAR blob,
// the entry names of a JAR of 5000 classes.
//
// The evidence is mostly ordinary (words, paths, class names, numbers) with
// the catalogue's markers sprinkled in, as on a real disk.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "detect/matcher.h"
#include "support/reference_matcher.h"

namespace kestrel {
namespace {

class Corpus {
 public:
  // The fixed seed gives the same corpus on every run. The marker pool holds every embedded
  // signature's JAR markers and keywords.
  Corpus() : rng_(1234) {
    for (const CheatSignature& s : embedded_signatures()) {
      markers_.insert(markers_.end(), s.jar_markers.begin(), s.jar_markers.end());
      markers_.insert(markers_.end(), s.keywords.begin(), s.keywords.end());
    }
  }

  // One token of ordinary text; about one in fifty is a catalogue marker.
  std::string token() {
    static const char* const kWords[] = {
        "the",      "minecraft", "server",  "config",    "render",   "player",  "world",    "options",
        "launcher", "version",   "profile", "texture",   "shader",   "client",  "settings", "enabled",
        "false",    "true",      "java",    "forge",     "fabric",   "loader",  "module",   "event",
        "handler",  "entity",    "block",   "inventory", "keybind",  "sound",   "volume",   "chunk",
        "net",      "com",       "org",     "mojang",    "blaze3d",  "gui",     "screen",   "network"};
    // The roll is 0 to 99: 0 and 1 pick a marker (2%), 2 to 9 pick a number up to 100000 (8%), and
    // the rest pick a plain word.
    const int roll = between(0, 99);
    if (roll < 2) return markers_[static_cast<size_t>(between(0, static_cast<int>(markers_.size()) - 1))];
    if (roll < 10) return std::to_string(between(0, 100000));
    return kWords[between(0, static_cast<int>(std::size(kWords)) - 1)];
  }

  // Appends token plus glue until at least size bytes exist, then truncates to exactly size, which
  // can cut the last token short. Three of the ten glue entries are a space.
  std::string text(size_t size) {
    static const char* const kGlue[] = {" ", " ", " ", "\n", ".", "/", "_", "=", ": ", "-"};
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size) {
      out += token();
      out += kGlue[between(0, static_cast<int>(std::size(kGlue)) - 1)];
    }
    out.resize(size);
    return out;
  }

  // Builds names such as "render-chunk_7.2.jar". Half get a second token, a third get a "_N.2"
  // suffix, and a quarter get the first letter capitalised.
  std::vector<std::string> file_names(int count) {
    static const char* const kExt[] = {".jar", ".exe", ".dll", ".zip", ".txt", ".json", ".png", ".log"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      std::string name = token();
      if (between(0, 1) == 0) name += "-" + token();
      if (between(0, 2) == 0) name += "_" + std::to_string(between(1, 20)) + ".2";
      name += kExt[between(0, static_cast<int>(std::size(kExt)) - 1)];
      // Subtracting 32 turns an ASCII lowercase letter into its capital. Any other first byte
      // stays as it is.
      if (between(0, 3) == 0) name[0] = static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0]);
      out.push_back(name);
    }
    return out;
  }

 private:
  // Both ends are included, so between(0, 1) returns 0 or 1.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::mt19937 rng_;
  std::vector<std::string> markers_;
};

// One shared generator for all inputs. Each input draws from the same random sequence, so what it
// contains depends on which input is built first.
Corpus& corpus() {
  static Corpus c;
  return c;
}

const std::vector<std::string>& names() {
  // 4096 names are built once, and the file-name benchmarks cycle through them.
  static const std::vector<std::string> n = corpus().file_names(4096);
  return n;
}
const std::string& text_512k() {
  static const std::string t = corpus().text(512 * 1024);
  return t;
}
const std::vector<std::string>& jar_entries() {
  // Entries have the form "net/<token>/<token>/<token>/C<i>.class", so a marker can land in any of
  // the three folder levels.
  static const std::vector<std::string> e = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 5000; ++i) {
      out.push_back("net/" + corpus().token() + "/" + corpus().token() + "/" + corpus().token() + "/C" +
                    std::to_string(i) + ".class");
    }
    return out;
  }();
  return e;
}
const std::string& blob_2m() {
  static const std::string b = corpus().text(2 * 1024 * 1024);
  return b;
}

void BM_FileName_Fast(benchmark::State& state) {
  const SignatureMatcher m;
  size_t i = 0;
  // i++ % size gives each iteration the next name, wrapping after 4096.
  for (auto _ : state) benchmark::DoNotOptimize(m.match_file_name(names()[i++ % names().size()]));
  state.SetItemsProcessed(state.iterations());
}
void BM_FileName_Reference(benchmark::State& state) {
  // The same embedded signatures as the fast matcher, so both sides look for the same rules.
  const test::ReferenceMatcher m(embedded_signatures());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.match_file_name(names()[i++ % names().size()]));
  state.SetItemsProcessed(state.iterations());
}

void BM_Text512K_Fast(benchmark::State& state) {
  const SignatureMatcher m;
  for (auto _ : state) benchmark::DoNotOptimize(m.match_text(text_512k()));
  // Bytes per iteration are 524288, which makes the rates comparable with the 2 MiB blob.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text_512k().size()));
}
void BM_Text512K_Reference(benchmark::State& state) {
  const test::ReferenceMatcher m(embedded_signatures());
  for (auto _ : state) benchmark::DoNotOptimize(m.match_text(text_512k()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text_512k().size()));
}

void BM_JarBlob2M_Fast(benchmark::State& state) {
  const SignatureMatcher m;
  for (auto _ : state) benchmark::DoNotOptimize(m.match_jar_blob(blob_2m()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob_2m().size()));
}
void BM_JarBlob2M_Reference(benchmark::State& state) {
  const test::ReferenceMatcher m(embedded_signatures());
  for (auto _ : state) benchmark::DoNotOptimize(m.match_jar_blob(blob_2m()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(blob_2m().size()));
}

void BM_JarEntries5000_Fast(benchmark::State& state) {
  const SignatureMatcher m;
  for (auto _ : state) benchmark::DoNotOptimize(m.match_jar_entries(jar_entries()));
  // Items counts entries, 5000 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jar_entries().size()));
}
void BM_JarEntries5000_Reference(benchmark::State& state) {
  const test::ReferenceMatcher m(embedded_signatures());
  for (auto _ : state) benchmark::DoNotOptimize(m.match_jar_entries(jar_entries()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jar_entries().size()));
}

BENCHMARK(BM_FileName_Fast);
BENCHMARK(BM_FileName_Reference);
// The larger inputs are reported in milliseconds.
BENCHMARK(BM_Text512K_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text512K_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JarBlob2M_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JarBlob2M_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JarEntries5000_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JarEntries5000_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrel

BENCHMARK_MAIN();
