// Telling someone that a report has arrived. The panel calls
// report_arrived on the request's thread after the report is stored; an
// implementation must return at once and never fail the submission.
#pragma once

#include <string>

namespace kestrel {

struct ArrivedReport {
  int id = 0;
  std::string key;
  std::string hostname;
  std::string usernames_json;  // the stored arrays
  std::string threats_json;
};

class ReportNotifier {
 public:
  virtual ~ReportNotifier() = default;
  virtual void report_arrived(ArrivedReport report) = 0;
};

}  // namespace kestrel
