// The signature matchers written the plain way: every call walks the whole
// table and every list, lower-casing and normalising each marker as it goes.
// The program's matcher must give exactly these results; the tests compare
// the two on generated evidence and the benchmarks time them side by side.
#pragma once

#include <string>
#include <vector>

#include "detect/matcher.h"

namespace kestrel::test {

class ReferenceMatcher {
 public:
  explicit ReferenceMatcher(const std::vector<CheatSignature>& table) : sigs_(table) {}

  MatchList match_file_name(const std::string& file_name) const;
  MatchList match_jar_entries(const std::vector<std::string>& entry_names) const;
  MatchList match_jar_blob(const std::string& blob) const;
  MatchList match_text(const std::string& text, TextPlace place = TextPlace::elsewhere) const;

 private:
  const std::vector<CheatSignature>& sigs_;
};

}  // namespace kestrel::test
