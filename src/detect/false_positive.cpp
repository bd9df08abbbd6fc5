// Paths that are never reported.
#include "detect/false_positive.h"

#include <string>

#include "base/text.h"
#include "detect/vocabulary.h"

namespace kestrel {
namespace {

// Fragments are names, matched as identifiers (detect/vocabulary.h): the
// mod "creativecore" is not "creativecoreinject". The three folder fragments
// are written with "/" and match either separator.
constexpr const char* kFalsePositiveParts[] = {
    "xraycore", "bytecode-viewer", "minecraftforge", "fabric-api", "optifine", "/libraries/",
    "/jre/", "/jdk/", "lwjgl", "mixin", "guava", "voicechat", "simplevoicechat", "plasmovoice",
    "soundphysics", "replaymod", "alwaysshownames", "sodium", "lithium", "iris", "journeymap",
    "xaerominimap", "modmenu", "cloth-config", "ferritecore", "starlight", "modernfix", "apotheosis",
    "apotheotic", "betterthirdperson", "creativecore", "clearspam", "splitchat", "sulfuric",
    "phantasm", "curios", "geckolib", "mantle", "placebo", "attack-on-titan", "attackontitan",
    "findlist", "rgparse",
};

constexpr const char* kWhitelistTokens[] = {
    "voicechat", "simplevoicechat", "plasmovoice", "soundphysics", "sound-physics",
    "alwaysshownames", "always shownames", "replaymod", "fabric-api", "fabric_api", "optifine",
    "sodium", "lithium", "iris", "jei-", "wthit", "wthud", "journeymap", "xaero", "minimap",
    "worldedit", "controlling", "modmenu", "cloth-config", "roughlyenoughitems", "rei-",
    "dynamiclights", "entityculling", "ferritecore", "starlight", "modernfix", "embeddium",
    "rubidium", "oculus", "mouse tweaks", "inventoryhud", "appleskin", "chat heads", "chatheads",
    "presence footsteps", "presencefootsteps", "fallingtree", "treecapitator", "naturescompass",
    "apotheosis", "apotheotic", "betterthirdperson", "creativecore", "clearspam", "splitchat",
    "sulfuric", "phantasm", "curios", "geckolib", "mantle", "placebo", "attack-on-titan",
    "attackontitan", "findlist", "rgparse", "checknyt", "clannicks", "neat", "clumps", "smoothboot",
    "cofh", "botania", "mantle", "tconstruct",
};

// `part` (lower case) in the path as an identifier; `lower` is the path
// lower-cased with "/" for every "\", `raw` the path as given.
bool has_name(std::string_view raw, const std::string& lower, std::string_view part) {
  for (std::size_t at = lower.find(part); at != std::string::npos; at = lower.find(part, at + 1)) {
    if (is_identifier_boundary(raw, at) && is_identifier_boundary(raw, at + part.size())) return true;
  }
  return false;
}

// `part` in the lower-cased `text` as an identifier, never inside a longer
// name: the mod "creativecore" does not clear "creativecoreinject".
bool contains(const std::string& text, const char* part) { return has_name(text, text, part); }

std::string folded_path(std::string_view path) {
  std::string out = to_lower(std::string(path));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

bool is_false_positive_path(std::string_view path) {
  const std::string lower = folded_path(path);
  for (const char* part : kFalsePositiveParts) {
    if (has_name(path, lower, part)) return true;
  }
  const std::string_view name = final_component(lower);
  return name == "client.jar" || name == "rt.jar";
}

bool is_whitelisted_mod_path(const std::string& path) {
  const std::string p = to_lower(path);
  // The file's own name: a folder called after a mod (or a user called Iris)
  // says nothing about the files below it.
  const std::string name(final_component(p));
  for (const char* token : kWhitelistTokens) {
    if (contains(name, token)) return true;
  }
  if (contains(p, "\\mods\\") || contains(p, "/mods/")) {
    if (contains(name, "vision-") || contains(name, "vision_")) return true;
    if (contains(name, "forge-") && contains(name, "minecraftforge")) return true;
  }
  return false;
}

}  // namespace kestrel
