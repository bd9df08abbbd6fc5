// How a marker is told apart from ordinary text: where an identifier starts
// and ends, which markers are ordinary words, and what context turns an
// ordinary word into evidence.
//
// The matchers read markers as identifiers, not as arbitrary substrings: an
// occurrence counts only where it starts and ends on a boundary of the
// evidence as written (its original letter case), so "ncode" is not found
// in "HttpEncoder" and "mercu" not in "mercurial". Markers long enough that
// no ordinary word holds them by accident are found anywhere.
//
// Some markers are ordinary words: English words ("venus", "expensive",
// "instrumentation") or programming vocabulary ("deadcode", "javaagent").
// Such a marker is evidence only in a context that makes it a cheat: a word
// such as "client" or "hack" beside it, the name of an executable or
// archive, a package folder inside a JAR, a file in a Minecraft or launcher
// folder.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrel {

// True when an identifier may start or end between raw[pos - 1] and raw[pos]:
// at either end of `raw`; next to a byte that is not an ASCII letter or digit
// (separators, slashes, punctuation, bytes above 127); at a change from a
// lower-case to an upper-case letter ("Kill|Aura"), unless the lower-case
// letter is a single one that starts the word ("iMatix", "eBay"); before the last capital
// of a run followed by a lower-case letter ("X|Mod", "HTTP|Server"); at a
// change between a digit and a letter ("sigma|5", "1|wurst").
bool is_identifier_boundary(std::string_view raw, std::size_t pos);

// Markers of this many bytes or more that are not ordinary words are found
// anywhere, boundaries or not: nothing ordinary holds them by accident.
inline constexpr std::size_t kDistinctiveMarkerLength = 16;

// What a marker (after normalize_token) is, for the context it needs:
//   distinctive  names a cheat on its own;
//   english      an English word of the vocabulary table ("venus",
//                "phobos"): needs context, and a text in a Minecraft or
//                launcher folder is context (a client's own settings);
//   term         a programming term of the table, two vocabulary words
//                written together ("deadcode", "newcode", "javaagent"), a
//                programming word behind one letter ("ncode"), or a marker
//                of four bytes or fewer ("kami"): needs context,
//                and the game folder is none (its configuration files are
//                full of such words).
enum class WordClass { distinctive, english, term };
WordClass classify_marker(std::string_view normalized);

// Whether a marker (normalised) needs context: not WordClass::distinctive.
bool is_ordinary_word(std::string_view normalized);

// Whether a marker (normalised) is found anywhere rather than only between
// boundaries.
bool is_distinctive_marker(std::string_view normalized);

// Whether a word that makes a cheat of an ordinary name stands right beside
// raw[begin, end): the identifier token just before or just after it,
// across separators, slashes and case changes, is "client", "hack",
// "cheat", "inject", "crack" or "loader" (or a form of them): "Venus
// Client", "phobos-hack", "AuroraClient", "cheat: flux".
bool has_cheat_word_beside(std::string_view raw, std::size_t begin, std::size_t end);

// Whether raw[begin, end) is written as a launcher option with its value:
// "-" before it, ":" and something other than a blank after it
// ("-javaagent:C:\\x\\a.jar").
bool is_option_with_value(std::string_view raw, std::size_t begin, std::size_t end);

// Whether raw[begin, end) is a folder of a class path inside a JAR: followed
// by "/" ("me/phobos/Main.class").
bool is_package_folder(std::string_view raw, std::size_t begin, std::size_t end);

// Whether a file name names an executable or an archive (".jar", ".exe",
// ".dll", ".zip", ".rar", ".7z", ".msi", ".litemod", ".fabricmod"), any case.
bool names_executable_or_archive(std::string_view file_name);

// Whether the text from `pos` on is ":" and the path of a Java agent that
// alternative launchers load for their own sign-in ("-javaagent:" followed
// by ".../authlib-injector-1.2.5.jar=ely.by"): such an agent is not a cheat.
bool names_launcher_agent(std::string_view raw, std::size_t pos);

}  // namespace kestrel
