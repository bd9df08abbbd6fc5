// Paths that are never reported.
#include "detect/false_positive.h"

#include <string>

#include "base/text.h"

namespace kestrel {
namespace {

// The three folder fragments carry backslashes on both sides: they only ever
// match Windows-style paths.
constexpr const char* kFalsePositiveParts[] = {
    "xraycore", "bytecode-viewer", "minecraftforge", "fabric-api", "optifine", "\\libraries\\",
    "\\jre\\", "\\jdk\\", "lwjgl", "mixin", "guava", "voicechat", "simplevoicechat", "plasmovoice",
    "soundphysics", "replaymod", "alwaysshownames", "sodium", "lithium", "iris", "journeymap",
    "xaerominimap", "modmenu", "cloth-config", "ferritecore", "starlight", "modernfix", "apotheosis",
    "apotheotic", "betterthirdperson", "creativecore", "clearspam", "splitchat", "sulfuric",
    "phantasm", "curios", "geckolib", "mantle", "placebo", "attack-on-titan", "attackontitan",
    "findlist", "rgparse",
};

}  // namespace

bool is_false_positive_path(std::string_view path) {
  const std::string lower = to_lower(std::string(path));
  for (const char* part : kFalsePositiveParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  const size_t slash = lower.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? lower : lower.substr(slash + 1);
  return name == "client.jar" || name == "rt.jar";
}

}  // namespace kestrel
