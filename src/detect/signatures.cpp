// The signature catalogue, built once from the data compiled in from
// src/detect/signatures.txt.
#include "detect/signatures.h"

#include <cstddef>
#include <iterator>

namespace kestrel {
namespace {

// The generated data: every list item of every entry in one array, and one
// plain record per entry whose lists are ranges of that array. Keeping the
// generated part to constant data keeps it cheap to compile.
struct RawList {
  std::uint16_t first;
  std::uint8_t count;
};

struct RawSignature {
  const char* name;
  ThreatLevel level;
  bool has_ban;
  std::int32_t ban_days;
  RawList lists[5];  // file_names, artifact_names, keywords, jar_markers, mod_ids
  const char* description;
};

#include "detect/signature_table.inc"

std::vector<std::string> to_list(const RawList& range) {
  return std::vector<std::string>(std::begin(kListStrings) + range.first,
                                  std::begin(kListStrings) + range.first + range.count);
}

std::vector<CheatSignature> build_signatures() {
  std::vector<CheatSignature> sigs;
  sigs.reserve(std::size(kRawSignatures));
  for (const RawSignature& raw : kRawSignatures) {
    CheatSignature sig;
    sig.name = raw.name;
    sig.level = raw.level;
    sig.file_names = to_list(raw.lists[0]);
    sig.artifact_names = to_list(raw.lists[1]);
    sig.keywords = to_list(raw.lists[2]);
    sig.jar_markers = to_list(raw.lists[3]);
    sig.mod_ids = to_list(raw.lists[4]);
    sig.description = raw.description;
    if (raw.has_ban) sig.ban_days = raw.ban_days;
    sigs.push_back(std::move(sig));
  }
  return sigs;
}

}  // namespace

const std::vector<CheatSignature>& embedded_signatures() {
  // Function-local static: the first caller builds, concurrent callers wait;
  // a build that throws leaves it unbuilt for the next call to retry.
  static const std::vector<CheatSignature> sigs = build_signatures();
  return sigs;
}

const CheatSignature* find_signature(std::string_view name) {
  for (const CheatSignature& sig : embedded_signatures()) {
    if (sig.name == name) return &sig;
  }
  return nullptr;
}

}  // namespace kestrel
