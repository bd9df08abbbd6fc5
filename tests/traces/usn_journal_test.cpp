// The change-journal scanner over journal answers assembled byte by byte:
// the record parser, the name map and path rebuild, the choice of events,
// the labels and ages, and the findings.
#include "traces/usn_journal.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_info.h"

#include "base/text.h"

namespace kestrel {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Every test measures ages and the window against this fixed instant rather than the clock, so
// expected age texts and finding times stay the same on each run.
const UsnTime kNow = UsnTime(std::chrono::microseconds(1'750'000'000'000'000LL));  // June 2025
// Fourteen days before kNow; the collectors below drop events older than this, as old.jar at
// fifteen days shows.
const UsnTime kCutoff = kNow - hours(24 * 14);

// 100 ns units since 1601, as a record's TimeStamp.
std::int64_t filetime(UsnTime t) {
  // Shifts microseconds since 1970 back to the 1601 FILETIME epoch (11644473600 seconds earlier),
  // then multiplies by ten to get 100 ns units; the path test undoes this by dividing by ten and
  // subtracting the same offset.
  return (t.time_since_epoch().count() + 11644473600LL * 1000000LL) * 10;
}

// Little-endian, as the journal's fields are; the caller must have sized b to hold at + 2 bytes,
// since std::string::operator[] does no bounds check.
void put16(std::string& b, size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// The same little-endian writing for 32 bits; put64 below does it for 64.
void put32(std::string& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Fields in aggregate order ref, parent, timestamp, reason, name, major, so brace lists such as
// {11, 5, 1000, 0x200, u"a.jar"} fill them by position and major stays 2.
struct Rec {
  std::uint64_t ref = 0;
  std::uint64_t parent = 0;
  std::int64_t timestamp = 0;
  std::uint32_t reason = 0;
  std::u16string name;
  std::uint16_t major = 2;
  // Overrides for malformed records.
  std::optional<std::uint32_t> record_length = std::nullopt;
  // When set, these replace the header values computed from the real name and padded size, so a
  // record can misstate its own extent.
  std::optional<std::uint16_t> name_offset = std::nullopt;
  std::optional<std::uint16_t> name_length = std::nullopt;
};

// One record in the USN_RECORD_V2 (or V3, V4) layout, padded to 8 bytes.
std::string record_bytes(const Rec& r) {
  // Size of each layout's fixed header, where the name starts by default; any major other than 3
  // or 4, including 1 and 5, takes 60.
  const size_t fixed = r.major == 3 ? 76 : (r.major == 4 ? 64 : 60);
  const size_t name_bytes = r.name.size() * 2;
  // Zero-filled and rounded up to a multiple of 8: a V2 record named a.jar needs 60 + 10 = 70
  // bytes and is stored in 72, which is why offset 70 puts its 10 name bytes past the end.
  std::string b((fixed + name_bytes + 7) / 8 * 8, '\0');
  // The major version sits at offset 4 in every layout, so the parser can choose the layout before
  // reading anything else.
  put16(b, 4, r.major);
  if (r.major == 2) {
    put64(b, 8, r.ref);
    put64(b, 16, r.parent);
    put64(b, 24, 4096);  // Usn
    put64(b, 32, static_cast<std::uint64_t>(r.timestamp));
    put32(b, 40, r.reason);
    put32(b, 52, 0x20);  // FileAttributes
    put16(b, 56, r.name_length.value_or(static_cast<std::uint16_t>(name_bytes)));
    put16(b, 58, r.name_offset.value_or(static_cast<std::uint16_t>(fixed)));
  } else if (r.major == 3) {
    // V3 IDs are 16 bytes each, at 8 and 24; only the low 8 bytes are written and the rest stay
    // zero, and the parser must return the same reference as for V2.
    put64(b, 8, r.ref);  // FILE_ID_128: NTFS puts the reference in the low half
    put64(b, 24, r.parent);
    put64(b, 40, 4096);
    put64(b, 48, static_cast<std::uint64_t>(r.timestamp));
    put32(b, 56, r.reason);
    put16(b, 72, r.name_length.value_or(static_cast<std::uint16_t>(name_bytes)));
    put16(b, 74, r.name_offset.value_or(static_cast<std::uint16_t>(fixed)));
  } else {
    // No name length, offset or timestamp is written here; majors 1 and 5 also take this branch,
    // and the malformed-record test expects the answer to end at them.
    put64(b, 8, r.ref);
    put64(b, 24, r.parent);
    put32(b, 48, r.reason);
  }
  // Name units always go at the fixed offset, even when name_offset is overridden, so an override
  // changes only where the parser looks.
  for (size_t i = 0; i < r.name.size(); ++i) put16(b, fixed + 2 * i, static_cast<std::uint16_t>(r.name[i]));
  // Written last with the padded buffer size as default; overrides of 0, 56 or 4096 make the
  // length wrong on purpose.
  put32(b, 0, r.record_length.value_or(static_cast<std::uint32_t>(b.size())));
  return b;
}

// A journal answer: the next USN, then the records.
std::string answer(const std::vector<Rec>& records, std::int64_t next_usn = 1 << 20) {
  // The leading 8 bytes hold the next USN; records follow directly, each already padded.
  std::string b(8, '\0');
  put64(b, 0, static_cast<std::uint64_t>(next_usn));
  for (const Rec& r : records) b += record_bytes(r);
  return b;
}

std::vector<UsnRecord> parse(const std::string& bytes) {
  std::vector<UsnRecord> out;
  // The count the parser returns must match the records it handed to the callback, checked for
  // every answer parsed through this helper.
  const size_t n = parse_usn_records(bytes, [&](const UsnRecord& r) { out.push_back(r); });
  EXPECT_EQ(n, out.size());
  return out;
}

// Parsing stops at the first record that fails a check: records before it are kept and the valid b
// after it is not, so the parser never tries to resynchronise.
TEST(UsnRecords, ParserKeepsWhatPrecedesAMalformedRecord) {
  const Rec a{11, 5, 1000, 0x200, u"a.jar"};
  const Rec b{12, 5, 2000, 0x1000, u"b.exe"};
  Rec too_short = b;
  // Shorter than the 60-byte fixed part of a V2 record.
  too_short.record_length = 56;
  Rec too_long = b;
  too_long.record_length = 4096;
  Rec zero = b;
  // A zero length would leave the read position in place forever, so it must end the answer.
  zero.record_length = 0;
  Rec v1 = b;
  v1.major = 1;
  Rec v5 = b;
  v5.major = 5;
  Rec name_past_end = b;
  // 200 name bytes cannot fit inside the record's 72 bytes.
  name_past_end.name_length = 200;
  Rec name_offset_past_end = b;
  name_offset_past_end.name_offset = 70;  // 70 + 10 > 72

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> names;  // the usable records, in order
  };
  const Case kCases[] = {
      {"two good records", answer({a, b}), {"a.jar", "b.exe"}},
      {"only the next USN", answer({}), {}},
      {"shorter than the next USN", std::string(5, '\0'), {}},
      {"record length below the fixed part", answer({a, too_short, b}), {"a.jar"}},
      {"record longer than the answer", answer({a, too_long}), {"a.jar"}},
      {"record length 0 (would never advance)", answer({a, zero, b}), {"a.jar"}},
      {"major version 1", answer({a, v1, b}), {"a.jar"}},
      {"major version 5", answer({a, v5, b}), {"a.jar"}},
      {"name longer than the record", answer({a, name_past_end, b}), {"a.jar"}},
      {"name starting inside, ending outside", answer({a, name_offset_past_end}), {"a.jar"}},
      {"a tail too short for a record", answer({a}) + std::string(40, '\x01'), {"a.jar"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const UsnRecord& r : parse(c.bytes)) names.push_back(r.name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(UsnRecords, FieldsOfEachVersion) {
  // The references carry nonzero top bytes to show all 64 bits survive, and the timestamp is
  // expected back as the raw FILETIME count without conversion.
  const Rec v2{0x0001000000000123ULL, 0x0005000000000005ULL, 132000000000000000LL, 0x80000200, u"Cheat.jar"};
  Rec v3 = v2;
  v3.major = 3;
  Rec v4{0x77, 0x5, 0, 0x2, u"", 4};
  // V4 sits between the other two, so the test also shows that a nameless record does not end the
  // answer.
  const std::vector<UsnRecord> got = parse(answer({v2, v4, v3}));
  ASSERT_EQ(got.size(), 3u);
  // Indices 0 and 2 are the V2 and V3 records, which must give identical fields.
  for (const size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].file_ref, 0x0001000000000123ULL);
    EXPECT_EQ(got[i].parent_ref, 0x0005000000000005ULL);
    EXPECT_EQ(got[i].timestamp, 132000000000000000LL);
    EXPECT_EQ(got[i].reason, 0x80000200u);
    EXPECT_EQ(got[i].name, "Cheat.jar");
  }
  EXPECT_EQ(got[0].major_version, 2);
  EXPECT_EQ(got[2].major_version, 3);
  // A byte-range record names nothing but does not end the answer.
  EXPECT_EQ(got[1].major_version, 4);
  EXPECT_EQ(got[1].file_ref, 0x77u);
  EXPECT_EQ(got[1].name, "");
}

TEST(UsnRecords, NamesAreConvertedFromUtf16) {
  struct Case {
    const char* what;
    std::u16string name;
    std::string utf8;
  };
  // Bad UTF-16 does not reject the record: a lone surrogate becomes the three-byte replacement
  // sequence and conversion goes on, while a NUL unit ends the name.
  const Case kCases[] = {
      {"Cyrillic", u"читы.jar", "читы.jar"},
      {"a pair of surrogates", u"\U0001F600.exe", "\xF0\x9F\x98\x80.exe"},
      {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b"},
      {"a lone low surrogate at the end", std::u16string(u"a") + char16_t(0xDC00), "a\xEF\xBF\xBD"},
      {"stops at a NUL", std::u16string(u"ab") + char16_t(0) + u"cd", "ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto got = parse(answer({{1, 5, 0, 0x200, c.name}}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, c.utf8);
  }
  // An odd byte count drops the half unit.
  Rec odd{1, 5, 0, 0x200, u"abc"};
  // Five bytes are two and a half units; the half unit is dropped, leaving ab, and the record
  // still counts as well formed.
  odd.name_length = 5;
  const auto got = parse(answer({odd}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "ab");
}

// The records of a small tree: C:\Users\name\Downloads and C:\Games\mods.
// Directory records are older than the window, as on a real volume.
std::vector<Rec> tree() {
  // Two hundred days old, far outside the window, yet these directory names still build the paths
  // of recent events, so the name map takes records whatever their age.
  const std::int64_t old = filetime(kNow - hours(24 * 200));
  // Reference 5 is its own parent, which ends the walk up the tree at the drive root.
  return {
      {5, 5, old, 0x100, u"."},  // the root names itself "."
      {100, 5, old, 0x100, u"Users"},
      {101, 100, old, 0x100, u"name"},
      {102, 101, old, 0x100, u"Downloads"},
      {200, 5, old, 0x100, u"Games"},
      {201, 200, old, 0x100, u"mods"},
  };
}

TEST(UsnJournal, EventsAndTheirRebuiltPaths) {
  // Three days and two hours back, inside the fourteen-day window.
  const std::int64_t three_days = filetime(kNow - hours(24 * 3 + 2));
  const std::int64_t recent = filetime(kNow - minutes(30));
  const std::int64_t old = filetime(kNow - hours(24 * 15));
  std::vector<Rec> records = tree();
  // Only deleted or renamed-away records inside the window on an interesting path become events;
  // the directory records, 304 (fifteen days old), 305 (reason 0x2) and 306 (a .txt under Games)
  // are dropped.
  const std::vector<Rec> changes = {
      {300, 102, three_days, 0x200, u"cheat.jar"},          // deleted in Downloads
      {301, 201, recent, 0x1000, u"OldName"},               // renamed away from mods, no extension
      {302, 201, recent, 0x1200, u"both.zip"},              // both reasons
      {303, 999, recent, 0x200, u"orphan.dll"},             // parent never seen
      {304, 102, old, 0x200, u"old.jar"},                   // outside the window
      {305, 102, recent, 0x2, u"written.jar"},              // neither deleted nor renamed
      {306, 200, recent, 0x200, u"notes.txt"},              // nothing telling about it
      {307, 200, recent, 0x200, u"readme.json"},            // a telling extension anywhere
      {308, 200, 0, 0x200, u"now.exe"},                     // no time: now
      {309, 200, filetime(kNow + hours(3)), 0x200, u"future.bat"},
      {0, 200, recent, 0x200, u"noref.cmd"},                // no reference: only its own name
  };
  records.insert(records.end(), changes.begin(), changes.end());
  // A lower-case letter is accepted; the expected paths show it printed as C:.
  UsnVolumeCollector volume('c', kCutoff, kNow);
  EXPECT_TRUE(volume.add_answer(answer(records)));
  // The count covers every parsed record, kept or dropped: 6 directories plus 11 changes is 17.
  EXPECT_EQ(volume.records_counted(), records.size());

  struct Event {
    std::string name;
    std::string path;
    std::uint32_t reason;
  };
  // Events keep record order; orphan.dll has an unknown parent and noref.cmd a zero reference, so
  // both sit directly under the drive root.
  const std::vector<Event> expected = {
      {"cheat.jar", "C:\\Users\\name\\Downloads\\cheat.jar", 0x200},
      {"OldName", "C:\\Games\\mods\\OldName", 0x1000},
      {"both.zip", "C:\\Games\\mods\\both.zip", 0x1200},
      {"orphan.dll", "C:\\orphan.dll", 0x200},
      {"readme.json", "C:\\Games\\readme.json", 0x200},
      {"now.exe", "C:\\Games\\now.exe", 0x200},
      {"future.bat", "C:\\Games\\future.bat", 0x200},
      {"noref.cmd", "C:\\noref.cmd", 0x200},
  };
  const auto& events = volume.events();
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(events[i].name, expected[i].name);
    EXPECT_EQ(events[i].path, expected[i].path);
    EXPECT_EQ(events[i].reason, expected[i].reason);
  }
  // Back from the record: 100 ns units divided by ten give microseconds, minus the 1601-to-1970
  // offset.
  EXPECT_EQ(events[0].time, UsnTime(std::chrono::microseconds((three_days / 10) - 11644473600LL * 1000000LL)));
  // events[5] is now.exe, whose timestamp of 0 is read as the scan time rather than as 1601.
  EXPECT_EQ(events[5].time, kNow);
}

TEST(UsnJournal, PathRebuildStopsAtCyclesAndKeepsTheNewestNames) {
  const std::int64_t recent = filetime(kNow - minutes(5));
  UsnVolumeCollector volume('d', kCutoff, kNow);
  // 400 and 401 are each other's parent; 402 is its own parent.
  volume.add_answer(answer({
      {400, 401, recent, 0x100, u"loopA"},
      {401, 400, recent, 0x100, u"loopB"},
      {402, 402, recent, 0x100, u"self"},
      {500, 5, recent, 0x100, u"before"},
      {500, 5, recent, 0x2000, u"after"},  // a newer record renames the folder
      {600, 400, recent, 0x200, u"x.jar"},
      {601, 402, recent, 0x200, u"y.jar"},
      {602, 500, recent, 0x200, u"z.jar"},
  }));
  // Only the three .jar deletions are events; the folder records, with reasons that are neither
  // deletion nor old-name rename, are not.
  ASSERT_EQ(volume.events().size(), 3u);
  // Walk: 400 is loopA, its parent 401 is loopB, whose parent 400 was already seen, so the walk
  // stops and the chain is printed root first under D:.
  EXPECT_EQ(volume.events()[0].path, "D:\\loopB\\loopA\\x.jar");
  EXPECT_EQ(volume.events()[1].path, "D:\\self\\y.jar");
  // Reference 500 was named twice; the later record's name, after, replaces before.
  EXPECT_EQ(volume.events()[2].path, "D:\\after\\z.jar");
  // A name that already carries a drive (a rebuilt chain never adds one).
  EXPECT_EQ(volume.rebuild_path(999, "E:\\given.jar"), "E:\\given.jar");
}

// A busy drive's journal holds more records than are judged: the whole
// journal is read and the newest records count, so the deletion made just
// before the scan is found and the oldest ones are what the limit drops.
TEST(UsnJournal, TheNewestRecordsCountOnAJournalLongerThanTheLimit) {
  // Two hours old, well inside the window, unlike noise, which is a hundred days old with reason
  // 0x2 and so never an event.
  const std::int64_t recent = filetime(kNow - hours(2));
  const Rec noise{7, 5, filetime(kNow - hours(24 * 100)), 0x2, u"f.txt"};
  // Every deletion shares reference 9 and unknown parent 8, so each lands under the drive root and
  // differs only by name.
  const auto deletion = [&](const char16_t* name) { return Rec{9, 8, recent, 0x200, name}; };
  struct Case {
    const char* name;
    std::size_t answers;  // of 1024 records each
    bool oldest_kept;
  };
  // 200 answers are 204800 records and 244 answers 249856, both within the limit; 300 and 1200
  // answers exceed it, so the journal's oldest record falls out.
  const Case kCases[] = {
      {"shorter than the limit", 200, true},
      {"exactly the limit", kUsnRecordLimit / 1024, true},  // 244 answers: 249856 records
      {"longer", 300, false},
      {"much longer", 1200, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // first[0] is the oldest record of the whole journal and last.back() its newest.
    std::vector<Rec> first(1024, noise);
    first[0] = deletion(u"first-cheat.jar");  // the journal's oldest record
    std::vector<Rec> last(1024, noise);
    last.back() = deletion(u"wurst.jar");  // its newest
    const std::string middle = answer(std::vector<Rec>(1024, noise));
    // Fed the way the journal reader does: until the collector says stop.
    std::vector<const std::string*> journal;
    const std::string first_answer = answer(first), last_answer = answer(last);
    journal.push_back(&first_answer);
    // The answers between first and last share one buffer by pointer, giving c.answers answers in
    // all.
    for (std::size_t i = 2; i < c.answers; ++i) journal.push_back(&middle);
    journal.push_back(&last_answer);
    UsnVolumeCollector volume('C', kCutoff, kNow);
    for (const std::string* a : journal) {
      // A false return ends the feed as the journal reader would; records_counted equal to every
      // record fed shows the collector took every answer, even at 1200.
      if (!volume.add_answer(*a)) break;
    }
    EXPECT_EQ(volume.records_counted(), c.answers * 1024);
    std::vector<std::string> names;
    for (const UsnEvent& e : volume.events()) names.push_back(e.name);
    std::vector<std::string> expected;
    if (c.oldest_kept) expected.push_back("first-cheat.jar");
    expected.push_back("wurst.jar");
    EXPECT_EQ(names, expected);
  }

  // The limit counts records, to the one: the record 250000 records before
  // the newest is the oldest kept.
  std::vector<Rec> edge(kUsnRecordLimit + 1, noise);
  // With limit + 1 records in one answer, only the oldest falls outside the limit, so dropped.jar
  // goes and kept.jar at index 1 stays.
  edge[0] = deletion(u"dropped.jar");
  edge[1] = deletion(u"kept.jar");
  UsnVolumeCollector exact('C', kCutoff, kNow);
  exact.add_answer(answer(edge));
  ASSERT_EQ(exact.events().size(), 1u);
  EXPECT_EQ(exact.events()[0].name, "kept.jar");
}

TEST(UsnJournal, LabelsAndAges) {
  EXPECT_EQ(usn_reason_labels(0x200), "удалён");
  EXPECT_EQ(usn_reason_labels(0x1000), "переименован (старое имя)");
  // Labels are joined with a comma, deletion first; the 0x80000000 bit adds nothing, and a reason
  // with neither bit, like 0x2000, gives an empty label.
  EXPECT_EQ(usn_reason_labels(0x80001200), "удалён, переименован (старое имя)");
  EXPECT_EQ(usn_reason_labels(0x2000), "");

  struct Case {
    std::chrono::microseconds ago;
    const char* text;
  };
  // Under 24 hours, and any time in the future, reads as recent; otherwise whole days are counted
  // and the rest dropped, so 3 days 23 hours reads as 3.
  const Case kCases[] = {
      {hours(0), "недавно"},
      {hours(24) - std::chrono::microseconds(1), "недавно"},
      {-hours(5), "недавно"},  // in the future
      {hours(24), "1 дн. назад"},
      {hours(24 * 3 + 23), "3 дн. назад"},
      {hours(24 * 14), "14 дн. назад"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(usn_age_text(kNow - c.ago, kNow), c.text);
  }
  // Both slash kinds separate components; a trailing separator leaves an empty final name.
  EXPECT_EQ(final_component("a/b\\c.jar"), "c.jar");
  EXPECT_EQ(final_component("plain.exe"), "plain.exe");
  EXPECT_EQ(final_component("dir\\"), "");
}

TEST(UsnJournal, InterestingPaths) {
  struct Case {
    const char* lower_path;
    bool interesting;
  };
  // The extension is taken from the last dot of the final component only; a folder such as mods,
  // $recycle.bin, desktop or .minecraft, or one containing injector, makes any file there
  // interesting.
  const Case kCases[] = {
      {"c:\\work\\x.jar", true},         {"c:\\work\\x.7z", true},
      {"c:\\work\\x.fabricmod", true},   {"c:\\work\\x.litemod", true},
      {"c:\\work\\x.jar.txt", false},    {"c:\\work.jar\\notes", false},  // from the last "." only
      {"c:\\work\\notes.txt", false},    {"c:\\games\\mods\\notes.txt", true},
      {"c:\\$recycle.bin\\s-1\\$r1", true}, {"c:\\users\\a\\desktop\\a.txt", true},
      {"c:\\x\\.minecraft\\a", true},    {"c:\\tools\\myinjector\\a", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lower_path);
    EXPECT_EQ(is_interesting_usn_path(c.lower_path), c.interesting);
  }
}

TEST(UsnJournal, Findings) {
  const UsnEvent exe{"x7q.exe", "C:\\Games\\x7q.exe", 0x200, kNow - hours(24 * 3 + 1)};
  // The name has a folder part, but only its final component appears in the description; the
  // upper-case extension is kept as written.
  const UsnEvent json{"sub\\settings-qz.JSON", "C:\\Games\\mods\\settings-qz.JSON", 0x1200, kNow - hours(2)};
  const UsnEvent dll{"Q.DLL", "C:\\Games\\Q.DLL", 0x1000, kNow};

  struct Case {
    const UsnEvent* event;
    std::string threat_name;
    std::string description;
  };
  // Without a signature the level is medium with no ban, the evidence kind is USN Journal, and the
  // description is the labels, the age in brackets and the final name.
  const Case kCases[] = {
      {&exe, "Подозрительный след USN", "JournalTrace: удалён (3 дн. назад) — x7q.exe"},
      {&json, "Подозрительный файл",
       "JournalTrace: удалён, переименован (старое имя) (недавно) — settings-qz.JSON"},
      {&dll, "Подозрительный след USN", "JournalTrace: переименован (старое имя) (недавно) — Q.DLL"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event->name);
    const ScanHit hit = usn_finding(*c.event, kNow, std::nullopt);
    EXPECT_EQ(hit.threat_name, c.threat_name);
    EXPECT_EQ(hit.level, ThreatLevel::medium);
    EXPECT_EQ(hit.path, c.event->path);
    EXPECT_EQ(hit.match_type, "USN Journal");
    EXPECT_EQ(hit.description, c.description);
    EXPECT_FALSE(hit.ban_days.has_value());
  }

  // A signature entry's finding keeps its name, level, path and ban length;
  // the kind of evidence and the description's head are the journal's.
  const ScanHit signature{"Some Client", ThreatLevel::critical, exe.path, "USN Journal", "Some client — x7q.exe", 30};
  // The signature's name, level, path and ban length survive, while its description is appended
  // after the journal's labels and age.
  const ScanHit hit = usn_finding(exe, kNow, signature);
  EXPECT_EQ(hit.threat_name, "Some Client");
  EXPECT_EQ(hit.level, ThreatLevel::critical);
  EXPECT_EQ(hit.path, exe.path);
  EXPECT_EQ(hit.match_type, "USN Journal");
  EXPECT_EQ(hit.description, "JournalTrace: удалён (3 дн. назад) — Some client — x7q.exe");
  EXPECT_EQ(hit.ban_days, 30);
  // Both kinds of finding carry the event's time.
  EXPECT_EQ(hit.at, "2025-06-12T14:06:40Z");
  // The time is the event's, three days and one hour before kNow, written in UTC, not the scan
  // time.
  EXPECT_EQ(usn_finding(exe, kNow, std::nullopt).at, "2025-06-12T14:06:40Z");
}

TEST(UsnJournal, CoverageOfTheVolumesRead) {
  using platform::JournalReadEnd;
  struct Volume {
    char letter;
    JournalReadEnd end;
    std::string system_text;
  };
  struct Case {
    const char* name;
    std::vector<Volume> volumes;
    CoverageStatus status;
    std::string reason;
    std::uint64_t read;
  };
  // A single volume's reason has no drive prefix; with several volumes reasons name the drive, and
  // a drive that fails with code 1 beside a read C leaves coverage complete.
  const Case kCases[] = {
      {"C read", {{'C', {true, 0, false}, ""}}, CoverageStatus::complete, "", 1},
      // A standard user: CreateFile on \\.\C: answers ERROR_ACCESS_DENIED.
      {"standard user", {{'C', {false, 5, false}, "Access is denied"}}, CoverageStatus::no_rights,
       "нет прав администратора", 0},
      {"no journal on C", {{'C', {false, 1179, false}, ""}}, CoverageStatus::not_available,
       "журнал изменений на диске выключен", 0},
      {"deep: a FAT stick beside C", {{'C', {true, 0, false}, ""}, {'E', {false, 1, false}, ""}},
       CoverageStatus::complete, "", 1},
      {"deep: nothing read", {{'C', {false, 5, false}, ""}, {'E', {false, 1, false}, ""}},
       CoverageStatus::no_rights, "C: нет прав администратора", 0},
      {"deep: one drive refused", {{'C', {true, 0, false}, ""}, {'D', {false, 5, false}, ""}},
       CoverageStatus::no_rights, "D: нет прав администратора", 1},
      {"read cut short", {{'C', {true, 23, true}, "Data error"}}, CoverageStatus::partial,
       "журнал диска C: прочитан не весь (ошибка Windows 23: Data error)", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    JournalCoverage journal;
    // The fourth argument is true when more than one volume is noted, which switches reasons to
    // the drive-prefixed form seen in the deep cases.
    for (const Volume& v : c.volumes) note_journal_read(v.letter, v.end, v.system_text, c.volumes.size() > 1, journal);
    SourceCoverage coverage;
    finish_journal_coverage(journal, coverage);
    EXPECT_EQ(coverage.status, c.status);
    EXPECT_EQ(coverage.reason, c.reason);
    // Only the volumes noted with a first value of true are counted as read, so a refused or
    // journal-less drive adds nothing.
    EXPECT_EQ(journal.volumes_read, c.read);
  }
}

TEST(UsnJournal, OneFindingPerKeyAcrossEventsAndVolumes) {
  const UsnEvent first{"x7q.exe", "C:\\Games\\x7q.exe", 0x200, kNow - hours(30)};
  const UsnEvent again{"x7q.exe", "C:\\Games\\x7q.exe", 0x200, kNow - hours(2)};
  std::unordered_set<std::string> reported;
  std::vector<ScanHit> out;
  // The reported set is shared by both calls, so the repeat at the same path is dropped within the
  // first call and again in the second, leaving only the first event's finding.
  judge_usn_events({first, again}, kNow, reported, out);
  judge_usn_events({again}, kNow, reported, out);
  ASSERT_EQ(out.size(), 1u);
  // Thirty hours is one whole day, confirming the kept finding is the earlier event's.
  EXPECT_EQ(out[0].description, "JournalTrace: удалён (1 дн. назад) — x7q.exe");
}

TEST(UsnJournal, SignatureEntriesNameTheFinding) {
  struct Case {
    UsnEvent event;
    std::string threat_name;
    ThreatLevel level;
    std::optional<std::int32_t> ban_days;
    std::string description;
  };
  const Case kCases[] = {
      {{"wurst.jar", "C:\\Users\\name\\Downloads\\wurst.jar", 0x200, kNow - hours(24 * 3 + 2)},
       "Wurst Client", ThreatLevel::critical, std::nullopt,
       "JournalTrace: удалён (3 дн. назад) — Чит-клиент Wurst — wurst.jar"},
      // Matched by its final name; the record's whole name is the detail.
      {{"old\\ElytraSwap-1.2.jar", "C:\\Games\\mods\\ElytraSwap-1.2.jar", 0x1000, kNow - hours(1)},
       "ElytraSwap", ThreatLevel::high, 5,
       "JournalTrace: переименован (старое имя) (недавно) — Запрещённый мод — бан 5д. Быстрая смена элитр — "
       "old\\ElytraSwap-1.2.jar"},
      // Never reported by signature under a game's libraries folder.
      {{"wurst.jar", "C:\\Games\\.minecraft\\libraries\\wurst.jar", 0x200, kNow - hours(1)},
       "Подозрительный след USN", ThreatLevel::medium, std::nullopt,
       "JournalTrace: удалён (недавно) — wurst.jar"},
      {{"x7q.exe", "C:\\Games\\x7q.exe", 0x200, kNow - hours(1)}, "Подозрительный след USN",
       ThreatLevel::medium, std::nullopt, "JournalTrace: удалён (недавно) — x7q.exe"},
  };
  // Catalogue entries match on the event's final name and supply the name, level and ban length,
  // except under a .minecraft libraries folder, where the generic medium finding is given.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event.path);
    std::unordered_set<std::string> reported;
    std::vector<ScanHit> out;
    // A fresh reported set per case, so each event yields exactly one finding.
    judge_usn_events({c.event}, kNow, reported, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].threat_name, c.threat_name);
    EXPECT_EQ(out[0].level, c.level);
    EXPECT_EQ(out[0].path, c.event.path);
    EXPECT_EQ(out[0].match_type, "USN Journal");
    EXPECT_EQ(out[0].description, c.description);
    EXPECT_EQ(out[0].ban_days, c.ban_days);
  }
}

TEST(UsnJournal, ScanRunsWhereThereIsNoJournal) {
  // Linux has no journal and Wine none either; on Windows without
  // administrator rights the volumes do not open. Whatever it finds here is
  // a journal finding.
  SourceCoverage coverage;
  // On any platform, every finding returned must be a journal finding.
  for (const ScanHit& hit : scan_usn_journal(true, 14, &coverage)) EXPECT_EQ(hit.match_type, "USN Journal");
  // Without Windows state the coverage must say the source is unavailable and count no records.
  if (!platform::has_windows_state()) {
    EXPECT_EQ(coverage.status, CoverageStatus::not_available);
    EXPECT_EQ(coverage.count("records"), 0u);
  }
}

}  // namespace
}  // namespace kestrel
