// Fuzzes the archive reader: open any bytes, list every entry, read each one
// with a cap, and run the JAR entry walk over the same bytes in both modes.
// Besides memory errors it checks the reader's promises: names lie inside
// the buffer, no read returns more than its cap, and the JAR record stays
// within its limits; and the archives packed inside are opened and judged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "analyze/jar_reader.h"
#include "analyze/nested_archives.h"
#include "analyze/zip_reader.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto archive = kestrel::ZipArchive::open(bytes)) {
    const std::size_t count = archive->size();
    for (std::size_t i = 0; i < count && i < 4096; ++i) {
      const kestrel::ZipEntry e = archive->entry(i);
      require(e.name.empty() || (e.name.data() >= bytes.data() && e.name.data() + e.name.size() <= bytes.data() + size));
      const std::size_t cap = (i % 3 == 0) ? 0 : (i % 3 == 1) ? 100 : 70000;
      if (const auto contents = archive->read(i, cap)) require(contents->size() <= cap);
    }
  }
  for (const bool fast : {false, true}) {
    kestrel::JarScanData jar;
    if (kestrel::fill_jar_data_from_bytes(bytes, jar, fast)) {
      require(jar.entries.size() <= (fast ? kestrel::kJarFastVisitedEntries : kestrel::kJarVisitedEntries));
      require(jar.blob.size() <= kestrel::kJarBlobStop + kestrel::kJarClassTake);
      require(jar.manifest.size() <= kestrel::kJarManifestMax);
      require(!fast || (jar.blob.empty() && jar.json_text.empty()));
    }
  }
  // Archives packed inside: opened and judged within one budget.
  kestrel::NestedBudget budget;
  std::vector<kestrel::ScanHit> hits;
  kestrel::judge_packed_archives(bytes, "fuzz.zip", 1, budget, hits);
  require(budget.bytes_left <= kestrel::NestedBudget{}.bytes_left);
  return 0;
}
