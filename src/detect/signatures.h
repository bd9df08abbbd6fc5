// The signature catalogue: the built-in list of cheat clients, forbidden mods,
// tools and suspicious-activity categories that the matchers look for.
//
// The catalogue's data lives in src/detect/signatures.txt (one record per
// entry, in table order) and is compiled into the program at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace kestrel {

// One entry of the catalogue. Letter case in the lists carries no meaning:
// the matchers fold case (or normalise) both sides before comparing.
struct CheatSignature {
  std::string name;  // display name; the threat_name of every finding made from the entry
  ThreatLevel level = ThreatLevel::critical;
  std::vector<std::string> file_names;      // whole file names or fragments ("wurst.jar")
  std::vector<std::string> artifact_names;  // folders and processes of the product; not matched
  std::vector<std::string> keywords;        // name keywords, matched at token boundaries
  std::vector<std::string> jar_markers;     // class paths, packages, asset paths, strings in a JAR
  std::vector<std::string> mod_ids;         // values of an "id" member in mod metadata
  std::string description;                  // Russian text for the moderator; may be empty
  std::optional<std::int32_t> ban_days;     // ban length in days, for known forbidden mods
};

// The process's one catalogue, in the order of signatures.txt. Built on the
// first call (any thread; the build happens exactly once), read-only and
// alive until the process exits; pointers into it stay valid that long.
const std::vector<CheatSignature>& embedded_signatures();

// The first entry, in table order, whose name equals `name` byte for byte;
// null when there is none (callers then fall back to level critical and no
// ban length). "Baritone / Fabritone" therefore yields the general entry.
const CheatSignature* find_signature(std::string_view name);

}  // namespace kestrel
