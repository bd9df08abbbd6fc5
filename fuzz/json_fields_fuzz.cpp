// Fuzzes the reading of request bodies (member extraction by substring
// search, object counting, percent decoding) and the checks on the JSON
// arrays the panel stores, with the properties the answers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "panel/json_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"key", "threats", "usernames", "files_checked", "deep_scan", "id", "verdicts"}) {
    json_member_value(body, name);
    const std::string array = json_array_field(body, name);
    if (array.size() < 2 || array.front() != '[' || array.back() != ']') std::abort();
    count_json_objects(array);
    // What the panel inserts into an answer is always one JSON array.
    const std::string stored = stored_json_array(array);
    if (!is_json_array(stored)) std::abort();
  }
  // The panel's own array check agrees with a full JSON parser on every input.
  size_t first = 0;
  while (first < body.size() && (body[first] == ' ' || body[first] == '\t' || body[first] == '\n' || body[first] == '\r')) {
    ++first;
  }
  // nlohmann-json reads a NUL byte as the end of its input; JSON has no
  // place for one, so text holding one is never an array.
  const bool has_nul = body.find('\0') != std::string_view::npos;
  const bool parser_says = !has_nul && first < body.size() && body[first] == '[' &&
                           nlohmann::json::accept(body.begin(), body.end());
  if (is_json_array(body) != parser_says) std::abort();
  JsonArrayMember member = json_array_member(body, "threats");
  if (member.found == JsonArrayMember::Found::array && json_array_field(body, "threats") != member.text) std::abort();
  // An array the check takes has no raw control bytes in its strings, so
  // escaping leaves it as it is.
  if (parser_says && escape_control_bytes(body) != body) std::abort();
  const std::string repaired = repair_utf8(body);
  if (repair_utf8(repaired) != repaired) std::abort();
  url_decode(body);
  normalize_key(body);
  return 0;
}
