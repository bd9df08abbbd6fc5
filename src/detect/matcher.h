// The signature matcher: compares one piece of evidence (a file name, the
// entry names of a JAR, text gathered from a JAR, the contents of a text
// file) with every entry of the signature catalogue and says which entries
// it matches and how; turns a chosen entry into a finding; picks the most
// convincing entry of several.
//
// Every operation is a pure function of its arguments and the read-only
// catalogue; any number of threads may use one matcher, or their own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"
#include "detect/false_positive.h"  // is_false_positive_path, part of this interface
#include "detect/signatures.h"

namespace kestrel {

// The labels of the kinds of evidence the matchers produce (ScanHit::match_type).
inline constexpr std::string_view kMatchFileName = evidence_label(Evidence::file_name);      // match_file_name
inline constexpr std::string_view kMatchJarContent = evidence_label(Evidence::jar_content);  // match_jar_entries, match_jar_blob
inline constexpr std::string_view kMatchModId = evidence_label(Evidence::mod_id);            // match_jar_blob
inline constexpr std::string_view kMatchText = evidence_label(Evidence::text_memory);        // match_text

// One matched entry and the kind of evidence that matched it.
struct SignatureMatch {
  const CheatSignature* signature = nullptr;  // points into the matcher's table
  std::string match_type;
  bool operator==(const SignatureMatch&) const = default;
};
// Matches in table order (for match_jar_entries: in order of the JAR entry
// that first matched). One call reports an entry name at most once, with the
// kind of evidence of the rule that fired first; separate calls are separate.
using MatchList = std::vector<SignatureMatch>;

// Drops the separators (space, "-", ".", "_") and lower-cases ASCII letters;
// other bytes, UTF-8 included, pass unchanged. "Elytra-Swap_v1.2 x" becomes
// "elytraswapv12x".
std::string normalize_token(std::string_view text);

// The keyword rule on a name. `evidence` as written (its letter case marks
// identifier boundaries), `keyword` normalised. True when the keyword occurs
// in the normalised evidence at a stretch that starts and ends on identifier
// boundaries of the evidence (detect/vocabulary.h): "Kill-Aura.jar" and
// "MyKillAuraMod.jar" hold "killaura", "mercurial.py" does not hold "mercu"
// and "mywurstmod.jar" not "wurst". Keywords shorter than 4 bytes match
// only the whole normalised evidence. Whether an ordinary word has its
// context is the matchers' question, not this one's.
bool keyword_matches_name(std::string_view evidence, std::string_view keyword);

// Whether a stretch of text that equals a keyword once both are normalised
// holds separators only where the keyword has them, and of its kind: a
// blank in the keyword is a name written as words, which any separator may
// join ("ncode-client" fits "ncode client"); "_", "-" or "." in it is an
// identifier, written only that way ("xray_ultimate" and "xrayultimate" fit
// "xray_ultimate", the prose "xray ultimate" does not; "new code" does not
// fit "newcode").
bool separators_fit(std::string_view span, std::string_view keyword);

// Where a text file lies: a Minecraft or launcher folder gives the ordinary
// words of its text their context.
enum class TextPlace { elsewhere, game_folder };

namespace detail {
struct MatcherIndex;
}

class SignatureMatcher {
 public:
  // A matcher over the embedded catalogue. Cheap: the search structures of
  // the embedded catalogue are built once per process and shared.
  SignatureMatcher();
  // A matcher over `table`, which must outlive it. For the embedded
  // catalogue this is as cheap as the default; any other table gets search
  // structures of its own, built here.
  explicit SignatureMatcher(const std::vector<CheatSignature>& table);
  explicit SignatureMatcher(const std::vector<CheatSignature>&& table) = delete;  // would dangle

  const std::vector<CheatSignature>& table() const;

  // `file_name`: the final component of a path, any case. An entry matches
  // by a file name (equal after normalising both, or contained at identifier
  // boundaries after lower-casing both) or by a keyword (keyword_matches_name;
  // an ordinary word only in the name of an executable or archive or beside
  // a word such as "client"); "Имя файла". After all entries:
  // "[capilist]" reports "CapiList Inject", "impactclient" or
  // "impact-client" reports "Impact Client", "xray" together with "ultimate"
  // reports "XRay Ultimate Pack".
  MatchList match_file_name(std::string_view file_name) const;

  // `entry_names`: the names of a JAR's entries as stored (forward slashes).
  // Markers of 4 bytes or more against each name, at identifier boundaries
  // (ordinary words only as a package folder or beside a word such as
  // "client"), markers of 8 bytes or more also normalised against the class
  // name (the file name part without its extension), with two exceptions: a name containing "/integration/" never matches a marker
  // it contains, and the markers "aimassist", "aim_assistance" and
  // "meteordevelopment" only match inside the cheat's own module or package
  // folders; "Содержимое JAR".
  MatchList match_jar_entries(const std::vector<std::string>& entry_names) const;

  // `blob`: text gathered from inside one JAR. Markers of 6 bytes or more,
  // lower-cased or (for blobs up to 512 KiB) normalised, at identifier
  // boundaries (ordinary words only as a package folder or beside a word
  // such as "client"), give "Содержимое JAR"; failing those, a mod id as the value of an "id"
  // member gives "Mod ID".
  MatchList match_jar_blob(std::string_view blob) const;

  // `text`: the contents of a text file (callers pass at most 512 KiB).
  // Markers of 6 bytes or more, then keywords; "Текст/память". Keywords
  // hold their separators where they are written with them (or none), and
  // ordinary words need a word such as "client" beside them unless `place`
  // is a game folder.
  MatchList match_text(std::string_view text, TextPlace place = TextPlace::elsewhere) const;

  // The entry of the most convincing match, or null when `matches` is empty
  // or `path` is a false-positive path. Score = the pick rank of the kind of
  // evidence (base/evidence.h: "Mod ID" 1000, "Inject" 920, "Fingerprint"
  // 910, "Содержимое JAR" 900, "Подозрения" 880, "Имя файла" 700, other 100)
  // + 4 − level (critical 4 ... low 1; levels outside 0..4 add nothing). The
  // first of equal scores wins.
  const CheatSignature* pick_best(std::string_view path, const MatchList& matches) const;

  // Appends one finding made from `signature`: its name, level and ban
  // length, the given path and match type, and its description (its name
  // when the description is empty) followed by " — " and `detail` when
  // `detail` is not empty.
  void apply_hit(const CheatSignature& signature, std::string_view match_type, std::string_view path,
                 std::string_view detail, std::vector<ScanHit>& hits) const;

 private:
  std::shared_ptr<const detail::MatcherIndex> index_;
};

}  // namespace kestrel
