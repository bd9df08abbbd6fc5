// Identifier boundaries, the vocabulary of ordinary words and the words and
// places that give an ordinary word its context.
#include "detect/vocabulary.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_set>

namespace kestrel {
namespace {

// English words: the words of Debian's American English word list (package
// wamerican, /usr/share/dict/words) that the markers of the catalogue, the
// file-name rules and the registry table coincide with, and a few more of
// the same kind ("francium"). tests/detect/vocabulary_test.cpp checks the
// catalogue against the word list where it is installed: every marker that
// is such a word is here or a programming term.
constexpr const char* kEnglishWords[] = {
    "abstract", "atomic",    "aurora",  "avalon", "baritone", "celestial", "clarinet",        "cortex",
    "delta",    "doomsday",  "eclipse", "elysium", "energy",  "excellent", "expensive",       "flux",
    "francium", "future",    "impact",  "infinity", "meteor", "minced",    "nova",            "phobos",
    "prestige", "sigma",     "venus",   "wild",
};

// Programming vocabulary: words and terms of code and its tooling. Catalogue
// markers written together from two of these ("deadcode", "newcode",
// "viaproxy") are identifiers any program may hold.
constexpr const char* kProgrammingWords[] = {
    "agent", "byte",  "class", "code",   "dead",  "debug", "hash",  "java", "main",
    "new",   "null",  "object", "proxy", "source", "string", "test", "value", "via",
    // The agent vocabulary of Java: the manifest headers, the launcher option
    // and the interface an agent is handed (an English word too, but in a
    // configuration file it names the tooling, not a cheat).
    "agentclass", "instrumentation", "javaagent", "launcheragentclass", "premainclass",
};

// Words that make a cheat of an ordinary name beside them.
constexpr const char* kCheatWords[] = {
    "client", "clients", "hack",   "hacks",    "hacked",    "cheat",  "cheats", "inject",
    "injector", "injected", "injection", "crack", "cracked", "loader",
};

constexpr const char* kExecutableEndings[] = {".jar", ".exe", ".dll", ".zip", ".rar",
                                             ".7z",  ".msi", ".litemod", ".fabricmod"};

// Agents that alternative launchers load for their own sign-in servers.
constexpr const char* kLauncherAgents[] = {"authlib-injector"};

bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_lower(c) || is_upper(c) || is_digit(c); }
char lower(char c) { return is_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c; }

template <std::size_t N>
bool in_table(const char* const (&table)[N], std::string_view word) {
  return std::any_of(std::begin(table), std::end(table), [&](const char* w) { return word == w; });
}

bool is_vocabulary_word(std::string_view word) {
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> out;
    for (const char* w : kEnglishWords) out.insert(w);
    for (const char* w : kProgrammingWords) out.insert(w);
    return out;
  }();
  return words.count(word) != 0;
}

bool is_cheat_word(std::string_view raw_token) {
  std::string token(raw_token);
  for (char& c : token) c = lower(c);
  return in_table(kCheatWords, token);
}

// Bytes that may stand between an ordinary name and a word beside it.
bool is_gap(unsigned char c) { return c == ' ' || c == '-' || c == '.' || c == '_' || c == '/' || c == '\\' || c == ':'; }

}  // namespace

bool is_identifier_boundary(std::string_view raw, std::size_t pos) {
  if (pos == 0 || pos >= raw.size()) return true;
  const auto a = static_cast<unsigned char>(raw[pos - 1]);
  const auto b = static_cast<unsigned char>(raw[pos]);
  if (!is_alnum(a) || !is_alnum(b)) return true;
  // A lower-case letter before a capital starts the next word ("kill|Aura"),
  // unless it is a single letter that starts the word itself: a prefix of
  // the name, as in "iMatix" or "eBay", not a word of its own.
  if (is_lower(a) && is_upper(b)) return pos >= 2 && is_alnum(static_cast<unsigned char>(raw[pos - 2]));
  // The last capital of a run of them starts the next word ("XMod", "HTTPServer").
  if (is_upper(a) && is_upper(b) && pos + 1 < raw.size() && is_lower(static_cast<unsigned char>(raw[pos + 1]))) {
    return true;
  }
  return is_digit(a) != is_digit(b);
}

WordClass classify_marker(std::string_view normalized) {
  if (in_table(kEnglishWords, normalized)) return WordClass::english;
  if (normalized.size() <= 4 || is_vocabulary_word(normalized)) return WordClass::term;
  // A programming word behind a one-letter prefix ("ncode", "jdebug"), as
  // many tools and libraries name themselves.
  if (in_table(kProgrammingWords, normalized.substr(1))) return WordClass::term;
  for (std::size_t cut = 1; cut < normalized.size(); ++cut) {
    if (is_vocabulary_word(normalized.substr(0, cut)) && is_vocabulary_word(normalized.substr(cut))) {
      return WordClass::term;
    }
  }
  return WordClass::distinctive;
}

bool is_ordinary_word(std::string_view normalized) { return classify_marker(normalized) != WordClass::distinctive; }

bool is_option_with_value(std::string_view raw, std::size_t begin, std::size_t end) {
  if (begin == 0 || raw[begin - 1] != '-' || end + 1 >= raw.size() || raw[end] != ':') return false;
  const char next = raw[end + 1];
  return next != ' ' && next != '\t' && next != '\r' && next != '\n';
}

bool is_distinctive_marker(std::string_view normalized) {
  return normalized.size() >= kDistinctiveMarkerLength && !is_ordinary_word(normalized);
}

bool has_cheat_word_beside(std::string_view raw, std::size_t begin, std::size_t end) {
  // The token after: skip the gap, then the letters up to the next boundary.
  std::size_t p = end;
  while (p < raw.size() && is_gap(static_cast<unsigned char>(raw[p]))) ++p;
  if (p < raw.size() && is_alnum(static_cast<unsigned char>(raw[p]))) {
    std::size_t q = p + 1;
    while (q < raw.size() && !is_identifier_boundary(raw, q)) ++q;
    if (is_cheat_word(raw.substr(p, q - p))) return true;
  }
  // The token before.
  p = begin;
  while (p > 0 && is_gap(static_cast<unsigned char>(raw[p - 1]))) --p;
  if (p > 0 && is_alnum(static_cast<unsigned char>(raw[p - 1]))) {
    std::size_t q = p - 1;
    while (q > 0 && !is_identifier_boundary(raw, q)) --q;
    if (is_cheat_word(raw.substr(q, p - q))) return true;
  }
  return false;
}

bool is_package_folder(std::string_view raw, std::size_t /*begin*/, std::size_t end) {
  return end < raw.size() && raw[end] == '/';
}

bool names_executable_or_archive(std::string_view file_name) {
  std::string lowered(file_name);
  for (char& c : lowered) c = lower(c);
  return std::any_of(std::begin(kExecutableEndings), std::end(kExecutableEndings), [&](const char* e) {
    const std::size_t n = std::strlen(e);
    return lowered.size() >= n && lowered.compare(lowered.size() - n, n, e) == 0;
  });
}

bool names_launcher_agent(std::string_view raw, std::size_t pos) {
  if (pos >= raw.size() || raw[pos] != ':') return false;
  // The agent's path runs to the first blank, quote or "=" (its options).
  std::size_t end = pos + 1;
  while (end < raw.size()) {
    const char c = raw[end];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '=' || c == '\0') break;
    ++end;
  }
  std::string path(raw.substr(pos + 1, end - pos - 1));
  for (char& c : path) c = lower(c);
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::any_of(std::begin(kLauncherAgents), std::end(kLauncherAgents), [&](const char* agent) {
    return name.compare(0, std::strlen(agent), agent) == 0;
  });
}

}  // namespace kestrel
