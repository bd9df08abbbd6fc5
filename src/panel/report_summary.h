// What the panel keeps beside each report so that the list, the search and
// the links between reports never read the findings again: the findings
// counted by severity, the state of the last verdict and the account names
// in a form that compares equal whatever their letter case. Computed once,
// when a report is stored (and once for reports stored before these were
// kept), by the same functions for every store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The findings of a report by severity. A finding whose level is none of
// the four words (or that is no object) counts as high, as the pages read it.
struct FindingCounts {
  int critical = 0;
  int high = 0;
  int medium = 0;
  int low = 0;
};
FindingCounts count_finding_levels(std::string_view threats_json);
// Counts one finding whose "level" is raw_level, the string's text as
// written between its quotes (escapes and all); empty for a finding without
// one, or that is no object.
void add_finding_level(FindingCounts& counts, std::string_view raw_level);

// The stored state of a report's verdicts: "" (none yet), "ban", "clean",
// or "other" (the last entry is of another form).
std::string verdict_decision(std::string_view verdicts_json);
// The same for one verdict object's text.
std::string decision_of_verdict(std::string_view verdict_json);

// The distinct account names of a usernames array, ASCII letters lower-cased
// (player names ignore letter case); names that are no text are left out.
std::vector<std::string> account_keys(std::string_view usernames_json);

// What the list's text search looks in: the key, each account name, the
// computer name, the IP and the hardware id, one per line, ASCII letters
// lower-cased. A search is a plain substring test on it (search_needle).
std::string search_text_of(std::string_view key, std::string_view usernames_json, std::string_view hostname,
                           std::string_view device_ip, std::string_view hwid);
// The text a search looks for in search_text_of(), in the same case.
std::string search_needle(std::string_view text);

}  // namespace kestrel
