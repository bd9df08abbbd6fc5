// The crafted archives the archive reader is tested against: the shapes
// the JVM runs although a strict ZIP library refuses them, the shapes it
// refuses, and hostile ones. Shared by the unit tests, the JVM oracle test
// and the fuzzer's seed corpus.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace kestrel::test {

struct CraftedZip {
  std::string name;        // a file name for it, e.g. "stub_prepended.jar"
  std::string bytes;
  std::size_t read_limit;  // bytes of each entry compared between readers
};

// An ordinary small mod: manifest, a folder entry, classes, fabric.mod.json.
std::vector<ZipItem> sample_jar_items();

std::vector<CraftedZip> crafted_archives();

}  // namespace kestrel::test
