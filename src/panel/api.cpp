// Answering one request: the static pages and the JSON API.
//
// Two routes are open to everyone who reaches the port: the players'
// checkers consume their access key and submit their report, and the key is
// their credential. Every other API route lists, changes or deletes what
// players sent, so it asks for a moderator's token (accounts.h); the routes
// that manage the accounts ask for the owner's. What a moderator does is
// recorded in the audit trail under the name the token signed in as, never
// a name the request carries.
#include "panel/panel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/activity_log.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time.h"
#include "panel/accounts.h"
#include "panel/http.h"
#include "panel/json_fields.h"
#include "panel/notifier.h"
#include "panel/packed_text.h"
#include "panel/request_framing.h"
#include "panel/sign_in_throttle.h"
#include "panel/store.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJson = "application/json";
constexpr int kListLimit = 200;

// Every error answer of the API is built by error_answer: one member, a
// Russian message. No database or system text ever reaches a client.
HttpAnswer json_ok(std::string body) { return {200, std::string(kJson), std::move(body)}; }

HttpAnswer not_found() { return {404, "text/plain", "Not Found"}; }

// The C library's atoi without its undefined overflow: white space, a sign,
// digits; clamped to int.
int to_int(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The whole file; none when it is missing, no plain file (a folder, or a
// device name such as CON or NUL on Windows) or cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return platform::read_file(path, SIZE_MAX);
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The file that rest (what follows "/static/") names inside folder, with
// every link resolved; none when it does not exist or lies outside the
// folder once resolved.
std::optional<fs::path> file_inside(const fs::path& folder, std::string_view rest) {
  if (!static_path_allowed(rest)) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(folder / path_from_utf8(rest), ec);
  if (ec) return std::nullopt;
  const fs::path inside = file.lexically_relative(root);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return std::nullopt;
  return file;
}

// An array of a report as it is stored: well-formed JSON with its broken
// UTF-8 repaired (a computer or file name in a legacy code page), or none.
std::optional<std::string> checked_array(JsonArrayMember& member, int* objects) {
  if (member.found != JsonArrayMember::Found::array) return std::nullopt;
  if (member.well_formed) {
    if (objects != nullptr) *objects = member.objects;
    return std::move(member.text);
  }
  std::string repaired = repair_utf8(member.text);
  if (is_json_array(repaired, objects)) return repaired;
  return std::nullopt;
}

// The statuses of a source that was not read whole: the check is
// incomplete when any source has one of them.
constexpr std::string_view kIncompleteStatuses[] = {"partial", "no_rights", "failed", "skipped"};

// Looks for an entry's status among kIncompleteStatuses while the array is
// read, building no document: the array is a player's, as long and as
// deeply nested as the body allows.
class IncompleteStatusFinder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool found() const { return found_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (status_next_) {
      for (const std::string_view status : kIncompleteStatuses) found_ = found_ || text == status;
    }
    status_next_ = false;
    return !found_;  // the first one settles it
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // depth_ 2: a member of an object that is an element of the array.
  bool key(string_t& name) override {
    status_next_ = depth_ == 2 && name == "status";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    status_next_ = false;
    return true;
  }
  bool open() {
    ++depth_;
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool status_next_ = false;
  bool found_ = false;
};

// 1 when an entry of a coverage array has a status of kIncompleteStatuses,
// else 0.
int coverage_incomplete(const std::string& coverage) {
  IncompleteStatusFinder finder;
  nlohmann::json::sax_parse(coverage, &finder, nlohmann::json::input_format_t::json, false);
  return finder.found() ? 1 : 0;
}

// The submission's top-level "coverage" member. Its quoted name may also
// stand as a text inside the findings or account names (a file called
// "coverage"); only an occurrence followed by a colon names a member.
JsonArrayMember coverage_member(std::string_view body) {
  constexpr std::string_view kName = "\"coverage\"";
  for (size_t at = find_text(body, kName); at != std::string_view::npos; at = find_text(body, kName, at + 1)) {
    size_t next = at + kName.size();
    while (next < body.size() && (body[next] == ' ' || body[next] == '\t' || body[next] == '\n' || body[next] == '\r')) {
      ++next;
    }
    if (next < body.size() && body[next] == ':') return json_array_member(body.substr(at), "coverage");
  }
  return {};
}

// A report whose stored findings cannot be read back is never shown as one
// without findings.
HttpAnswer unreadable_findings() {
  crash_log_write("panel: the findings of a stored report cannot be read: the database file is damaged");
  return error_answer(500, "Находки этого отчёта не читаются: файл базы данных повреждён");
}

std::string report_object_json(const WebScanLog& log) {
  std::string out = "{\"id\":" + std::to_string(log.id);
  out += ",\"key_code\":\"" + json_escape(log.key_code) + "\"";
  out += ",\"usernames\":" + stored_json_array(log.usernames);
  out += ",\"threats\":" + stored_json_array(log.threats_json);
  out += ",\"threats_count\":" + std::to_string(log.threats_count);
  out += ",\"threats_found\":" + (log.threats_found < 0 ? std::string("null") : std::to_string(log.threats_found));
  out += ",\"files_checked\":" + std::to_string(log.files_checked);
  out += std::string(",\"deep_scan\":") + (log.deep_scan ? "true" : "false");
  out += ",\"hostname\":\"" + json_escape(log.hostname) + "\"";
  out += ",\"device_ip\":\"" + json_escape(log.device_ip) + "\"";
  out += ",\"hwid\":\"" + json_escape(log.hwid) + "\"";
  out += ",\"verdicts\":" + stored_json_array(log.verdicts);
  out += ",\"completed_at\":\"" + json_escape(log.completed_at) + "\"";
  out += ",\"scanned_at\":\"" + json_escape(log.scanned_at) + "\"";
  out += ",\"coverage\":" + (log.coverage_json.empty() ? std::string("null") : stored_json_array(log.coverage_json));
  out += ",\"key_created_at\":\"" + json_escape(log.key_created_at) + "\"}";
  return out;
}

HttpAnswer moderator_required() { return error_answer(401, "Требуется вход модератора"); }

void audit(const PanelContext& context, const Identity& who, const HttpRequest& req, const char* action,
           const std::string& key_code, int report_id, const std::string& detail) {
  AuditEntry entry;
  entry.actor = who.name;
  entry.action = action;
  entry.key_code = key_code;
  entry.report_id = report_id;
  entry.detail = detail;
  entry.address = req.client_address;
  if (!context.db->append_audit(entry)) crash_log_write(std::string("panel: an audit entry could not be stored: ") + action);
}

// The value of name=... in the request target's query, undecoded; "" when absent.
std::string query_value(std::string_view path, std::string_view name) {
  const size_t q = path.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = path.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return url_decode(pair.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

HttpAnswer generate_key(const HttpRequest& req, const PanelContext& context, const Identity& who) {
  std::string created_at, expires_at;
  const std::string key = context.db->generate_key(created_at, expires_at);
  if (key.empty()) {
    crash_log_write("panel: an access key could not be stored");
    return error_answer(500, "Не удалось создать ключ");
  }
  audit(context, who, req, "key_generated", key, 0, "");
  return json_ok("{\"key\":\"" + json_escape(key) + "\",\"created_at\":\"" + json_escape(created_at) +
                 "\",\"expires_at\":\"" + json_escape(expires_at) + "\",\"ttl_seconds\":" +
                 std::to_string(kAccessKeyLifetimeSeconds) + "}");
}

HttpAnswer consume_key(const HttpRequest& req, const PanelContext& context, const Identity&) {
  const std::string key = normalize_key(json_member_value(req.body, "key"));
  if (key.empty()) return error_answer(400, "Пустой ключ");
  if (context.db->consume_key(key)) {
    // Where the key was entered from, for the moderator's key card.
    if (!req.client_address.empty()) context.db->note_key_entered_from(key, req.client_address);
    return json_ok("{\"ok\":true,\"key\":\"" + json_escape(key) + "\"}");
  }
  std::string error, expires_at;
  context.db->validate_key(key, error, expires_at);
  if (error.empty()) error = "Недействительный ключ";
  return error_answer(400, error);
}

HttpAnswer submit_scan(const HttpRequest& req, const PanelContext& context, const Identity&) {
  // Checkers that do not escape control characters in their texts send them
  // raw; they are escaped here rather than costing the player the report.
  // A body without them, the usual one, is read where it lies.
  const bool raw_controls = has_control_byte(req.body);
  const std::string escaped = raw_controls ? escape_control_bytes(req.body) : std::string();
  const std::string_view body = raw_controls ? std::string_view(escaped) : std::string_view(req.body);
  const std::string key = normalize_key(json_member_value(body, "key"));
  if (key.empty()) return error_answer(400, "Пустой ключ");
  if (!context.db->can_submit(key)) return error_answer(400, "Сначала активируйте ключ в чекере");
  if (body.find("\"threats\"") == std::string::npos) return error_answer(400, "Неполное тело запроса (нет threats)");

  // Both arrays are later inserted unchanged into the moderator's answers,
  // and a report is stored whole or not at all: an array that is missing
  // its end, or is no array, refuses the report.
  JsonArrayMember threats = json_array_member(body, "threats");
  JsonArrayMember names = json_array_member(body, "usernames");
  if (names.found == JsonArrayMember::Found::missing) names = {JsonArrayMember::Found::array, "[]", true, 0};
  int threats_count = 0;  // what is stored, not what the checker says it sent
  const auto threats_json = checked_array(threats, &threats_count);
  const auto usernames = checked_array(names, nullptr);
  if (!threats_json || !usernames) return error_answer(400, "Некорректный JSON в отчёте");
  // What the checker read, source by source; older checkers send nothing.
  ReportCoverage coverage;
  if (threats.well_formed) coverage.levels = threats.levels;  // counted while checked
  if (JsonArrayMember sent = coverage_member(body); sent.found != JsonArrayMember::Found::missing) {
    auto checked = checked_array(sent, nullptr);
    if (!checked) return error_answer(400, "Некорректный JSON в отчёте");
    coverage.json = std::move(*checked);
    coverage.incomplete = coverage_incomplete(coverage.json);
  }

  // How many findings the checker had before it cut the list: a count of
  // digits, never below what was stored; anything else is taken as unsaid.
  if (const std::string found = json_member_value(body, "threats_found");
      !found.empty() && found.find_first_not_of("0123456789") == std::string::npos) {
    coverage.threats_found = std::max(threats_count, to_int(found));
  }
  const int files_checked = std::max(0, to_int(json_member_value(body, "files_checked")));
  const bool deep_scan = json_member_value(body, "deep_scan") == "true";
  const std::string hostname = repair_utf8(json_member_value(body, "hostname"));
  const std::string device_ip = repair_utf8(json_member_value(body, "device_ip"));
  const std::string hwid = repair_utf8(json_member_value(body, "hwid"));

  const SavedScan saved = context.db->save_scan(key, *usernames, *threats_json, threats_count, files_checked,
                                                deep_scan, hostname, device_ip, hwid, coverage);
  if (saved.limit_reached) {
    return error_answer(429, "По этому ключу уже принято " + std::to_string(kReportsPerKey) +
                                 " отчётов; выдайте игроку новый ключ");
  }
  if (saved.id <= 0) {
    crash_log_write("panel: a submitted report could not be stored");
    return error_answer(500, "Не удалось сохранить отчёт");
  }
  if (context.notifier != nullptr) {
    context.notifier->report_arrived({saved.id, key, hostname, *usernames, *threats_json});
  }
  return json_ok("{\"ok\":true,\"log_id\":" + std::to_string(saved.id) + "}");
}

// The verdict a request records: the last element of its "verdicts" array
// (the pages send the history they show with the new verdict at its end),
// an object, with "by" set to the signed-in name whatever the request
// said. Empty when there is no such object.
std::string stamped_verdict(const std::string& verdicts, const std::string& by, std::string& summary) {
  const auto parsed = nlohmann::ordered_json::parse(verdicts, nullptr, false);
  if (!parsed.is_array() || parsed.empty() || !parsed.back().is_object()) return {};
  nlohmann::ordered_json verdict = parsed.back();
  verdict.erase("by");
  verdict["by"] = by;
  for (const char* name : {"decision", "verdict"}) {
    if (const auto it = verdict.find(name); it != verdict.end() && it->is_string()) {
      summary = it->get<std::string>();
      break;
    }
  }
  if (const auto days = verdict.find("days"); days != verdict.end() && days->is_number_integer()) {
    summary += " " + std::to_string(days->get<long long>());
  }
  return verdict.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpAnswer complete_scan(const HttpRequest& req, const PanelContext& context, const Identity& who) {
  const int id = to_int(json_member_value(req.body, "id"));
  const std::string verdicts = repair_utf8(json_array_field(req.body, "verdicts"));
  // A malformed array is refused like a missing one: it would be inserted
  // into every later answer that carries this report.
  if (id < 1 || verdicts == "[]" || !is_json_array(verdicts)) return error_answer(400, "Укажите id и вердикт");
  std::string summary;
  const std::string verdict = stamped_verdict(verdicts, who.name, summary);
  if (verdict.empty()) return error_answer(400, "Укажите id и вердикт");
  if (!context.db->append_verdict(id, verdict)) return error_answer(400, "Не удалось завершить проверку");
  WebScanLog log;
  if (!context.db->get_scan_by_id(id, log)) return error_answer(404, "Лог не найден");
  audit(context, who, req, "verdict", log.key_code, id, summary);
  if (log.findings_unreadable) return unreadable_findings();
  return json_ok("{\"ok\":true,\"log\":" + report_object_json(log) + "}");
}

HttpAnswer delete_scan(const HttpRequest& req, const PanelContext& context, const Identity& who) {
  const int id = to_int(json_member_value(req.body, "id"));
  if (id < 1) return error_answer(400, "Некорректный id");
  WebScanLog log;
  context.db->get_scan_by_id(id, log);
  if (!context.db->delete_scan(id)) return error_answer(404, "Запись не найдена");
  audit(context, who, req, "report_deleted", log.key_code, id, log.hostname);
  return json_ok("{\"ok\":true}");
}

HttpAnswer scan_by_key(const HttpRequest& req, const PanelContext& context, const Identity&) {
  const std::string key = normalize_key(url_decode(std::string_view(req.path).substr(18)));
  WebScanLog log;
  if (key.empty() || !context.db->get_scan_by_key(key, log)) return json_ok("{\"found\":false}");
  if (log.findings_unreadable) return unreadable_findings();
  return json_ok("{\"found\":true,\"log\":" + report_object_json(log) + "}");
}

// A number given in the query: absent or empty (the fallback), or plain
// decimal digits within [low, high]; none otherwise.
std::optional<int> query_number(std::string_view path, std::string_view name, int fallback, int low, int high) {
  const std::string text = query_value(path, name);
  if (text.empty()) return fallback;
  if (text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool has_query_member(std::string_view path, std::string_view name) {
  const size_t q = path.find('?');
  if (q == std::string_view::npos) return false;
  const std::string needle = std::string(name) + "=";
  const std::string_view query = path.substr(q + 1);
  for (size_t at = 0; (at = query.find(needle, at)) != std::string_view::npos; ++at) {
    if (at == 0 || query[at - 1] == '&') return true;
  }
  return false;
}

constexpr int kPageLimit = 500;
constexpr size_t kSearchTextLimit = 200;

HttpAnswer list_scans(const HttpRequest& req, const PanelContext& context, const Identity&) {
  const std::string_view path = req.path;
  const bool searching = has_query_member(path, "q") || has_query_member(path, "verdict") ||
                         has_query_member(path, "before") || has_query_member(path, "limit");
  if (!searching) return json_ok(context.db->list_scans_json(kListLimit));
  ScanQuery query;
  query.text = repair_utf8(query_value(path, "q"));
  const auto first = query.text.find_first_not_of(" \t\r\n");
  query.text = first == std::string::npos ? "" : query.text.substr(first, query.text.find_last_not_of(" \t\r\n") - first + 1);
  if (query.text.size() > kSearchTextLimit || query.text.find('\0') != std::string::npos) {
    return error_answer(400, "Слишком длинный текст поиска");
  }
  const std::string verdict = query_value(path, "verdict");
  if (verdict == "pending" || verdict == "none") {
    query.decision = "pending";
  } else if (verdict == "ban" || verdict == "clean") {
    query.decision = verdict;
  } else if (!verdict.empty() && verdict != "all") {
    return error_answer(400, "Неизвестный вердикт для отбора: pending, ban или clean");
  }
  const auto before = query_number(path, "before", 0, 0, INT_MAX / 2);
  const auto limit = query_number(path, "limit", kListLimit, 1, kPageLimit);
  if (!before) return error_answer(400, "Некорректный before: номер отчёта");
  if (!limit) return error_answer(400, "Некорректный limit: от 1 до " + std::to_string(kPageLimit));
  query.before = *before;
  query.limit = *limit;
  std::string out;
  if (!context.db->search_scans_json(query, out)) return error_answer(500, "База данных недоступна");
  return json_ok(std::move(out));
}

HttpAnswer scan_stats(const HttpRequest&, const PanelContext& context, const Identity&) {
  ScanStats stats;
  if (!context.db->scan_stats(stats)) return error_answer(500, "База данных недоступна");
  return json_ok("{\"all\":" + std::to_string(stats.all) + ",\"pending\":" + std::to_string(stats.pending) +
                 ",\"ban\":" + std::to_string(stats.ban) + ",\"clean\":" + std::to_string(stats.clean) +
                 ",\"decided\":" + std::to_string(stats.other) + "}");
}

// GET /api/scans/<id> (the report with its findings) and
// GET /api/scans/<id>/related[?before=&limit=] (the other reports of the
// same hardware id, computer name or an account name).
HttpAnswer scan_by_id(const HttpRequest& req, const PanelContext& context, const Identity&) {
  std::string_view rest = std::string_view(req.path).substr(11);
  const std::string_view query = rest.substr(std::min(rest.size(), rest.find('?')));
  rest = rest.substr(0, rest.size() - query.size());
  bool related = false;
  if (rest.ends_with("/related")) {
    related = true;
    rest.remove_suffix(8);
  }
  if (rest.empty() || rest.size() > 9 ||
      !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return error_answer(400, "Некорректный id");
  }
  const int id = std::stoi(std::string(rest));
  if (!related) {
    WebScanLog log;
    if (id <= 0 || !context.db->get_scan_by_id(id, log)) return error_answer(404, "Отчёт не найден");
    if (log.findings_unreadable) return unreadable_findings();
    return json_ok(report_object_json(log));
  }
  const auto before = query_number(query, "before", 0, 0, INT_MAX / 2);
  const auto limit = query_number(query, "limit", kListLimit, 1, kPageLimit);
  if (!before) return error_answer(400, "Некорректный before: номер отчёта");
  if (!limit) return error_answer(400, "Некорректный limit: от 1 до " + std::to_string(kPageLimit));
  std::string out;
  if (id <= 0 || !context.db->related_scans_json(id, *before, *limit, out)) return error_answer(404, "Отчёт не найден");
  return json_ok(std::move(out));
}

// Where a key stands: "waiting" to be entered (until it expires),
// "entered" (the checker consumed it: its report may arrive while the
// submission window is open), "report_received", or "expired" (never
// entered in time, or entered and the window closed without a report).
HttpAnswer key_state(const HttpRequest& req, const PanelContext& context, const Identity&) {
  const std::string key = normalize_key(url_decode(std::string_view(req.path).substr(10)));
  // GET on the checker's and the key maker's routes stays an unknown route.
  if (!key.starts_with("KC-")) return not_found();
  KeyRecord k;
  if (key.empty() || !context.db->read_key(key, k)) return error_answer(404, "Ключ не найден");
  std::string state;
  std::int64_t seconds_left = 0;
  const auto expires = parse_utc_timestamp(k.expires_at);
  const auto entered = parse_utc_timestamp(k.entered_at);
  if (k.reports > 0) {
    state = "report_received";
  } else if (k.entered) {
    const bool open = !entered || k.now - *entered < kSubmitWindowSeconds;
    state = open ? "entered" : "expired";
    if (open && entered) seconds_left = *entered + kSubmitWindowSeconds - k.now;
  } else if (expires && k.now <= *expires) {
    state = "waiting";
    seconds_left = *expires - k.now;
  } else {
    state = "expired";
  }
  std::string out = "{\"key\":\"" + json_escape(k.key_code) + "\",\"state\":\"" + state + "\"";
  out += ",\"created_at\":\"" + json_escape(k.created_at) + "\",\"expires_at\":\"" + json_escape(k.expires_at) + "\"";
  out += ",\"seconds_left\":" + std::to_string(seconds_left);
  out += ",\"entered_at\":\"" + json_escape(k.entered ? k.entered_at : std::string()) + "\"";
  out += ",\"entered_from\":\"" + json_escape(repair_utf8(k.entered_from)) + "\"";
  out += ",\"reports\":" + std::to_string(k.reports) + ",\"report_id\":" + std::to_string(k.newest_report_id) + "}";
  return json_ok(std::move(out));
}

HttpAnswer who_am_i(const HttpRequest&, const PanelContext& context, const Identity& who) {
  return json_ok("{\"name\":\"" + json_escape(who.name) + "\",\"role\":\"" +
                 (who.role == Role::owner ? "owner" : "moderator") + "\",\"ban_command\":\"" +
                 json_escape(repair_utf8(context.ban_command)) + "\"}");
}

HttpAnswer list_moderators(const HttpRequest&, const PanelContext& context, const Identity&) {
  std::vector<ModeratorAccount> accounts;
  if (!context.db->list_moderators(accounts)) return error_answer(500, "База данных недоступна");
  std::string out = "{\"moderators\":[";
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":\"" + json_escape(accounts[i].name) + "\",\"created_at\":\"" +
           json_escape(accounts[i].created_at) + "\",\"created_by\":\"" + json_escape(accounts[i].created_by) +
           "\"}";
  }
  return json_ok(out + "]}");
}

HttpAnswer add_moderator(const HttpRequest& req, const PanelContext& context, const Identity& who) {
  const std::string name = json_member_value(req.body, "name");
  const NewModerator added = create_moderator(*context.db, name, who.name, req.client_address);
  if (!added.ok) return error_answer(added.status, added.error);
  return json_ok("{\"ok\":true,\"name\":\"" + json_escape(name) + "\",\"token\":\"" + added.token + "\"}");
}

HttpAnswer remove_moderator(const HttpRequest& req, const PanelContext& context, const Identity& who) {
  const std::string name = json_member_value(req.body, "name");
  if (!delete_moderator(*context.db, name, who.name, req.client_address)) {
    return error_answer(404, "Модератор не найден");
  }
  return json_ok("{\"ok\":true}");
}

constexpr int kAuditPage = 200;

HttpAnswer list_audit(const HttpRequest& req, const PanelContext& context, const Identity&) {
  const std::string key = normalize_key(query_value(req.path, "key"));
  const int before = std::max(0, to_int(query_value(req.path, "before")));
  std::vector<AuditEntry> entries;
  if (!context.db->list_audit(kAuditPage, before, key, entries)) return error_answer(500, "База данных недоступна");
  std::string out = "{\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const AuditEntry& e = entries[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + std::to_string(e.id) + ",\"at\":\"" + json_escape(e.at) + "\",\"actor\":\"" +
           json_escape(repair_utf8(e.actor)) + "\",\"action\":\"" + json_escape(e.action) + "\",\"key_code\":\"" +
           json_escape(repair_utf8(e.key_code)) + "\",\"report_id\":" + std::to_string(e.report_id) +
           ",\"detail\":\"" + json_escape(repair_utf8(e.detail)) + "\",\"address\":\"" + json_escape(e.address) +
           "\"}";
  }
  return json_ok(out + "]}");
}

fs::path static_folder(const PanelContext& context) {
  return context.static_dir.empty() ? find_static_folder() : context.static_dir;
}

HttpAnswer index_page(const HttpRequest&, const PanelContext& context, const Identity&) {
  std::string page = read_file(static_folder(context) / "index.html").value_or("");
  if (page.empty()) page = "<h1>KestrelChecker</h1>";
  return {200, "text/html; charset=utf-8", std::move(page)};
}

HttpAnswer static_file(const HttpRequest& req, const PanelContext& context, const Identity&) {
  const auto file = file_inside(static_folder(context), std::string_view(req.path).substr(8));
  if (!file) return not_found();
  auto bytes = read_file(*file);
  if (!bytes) return not_found();
  return {200, static_content_type(req.path), std::move(*bytes)};
}

enum class Method { get, post };
enum class Match { exact, prefix };
enum class Access { anyone, moderator, owner };

struct Route {
  Method method;
  Match match;
  std::string_view path;
  Access access;
  HttpAnswer (*handler)(const HttpRequest&, const PanelContext&, const Identity&);
};

// The panel's routes; the first that fits answers, anything else is a plain
// "Not Found". A moderator route asked without a valid token answers 401,
// an owner route asked by a moderator 403, before its handler runs.
constexpr Route kRoutes[] = {
    {Method::get, Match::exact, "/", Access::anyone, index_page},
    {Method::get, Match::exact, "/index.html", Access::anyone, index_page},
    {Method::get, Match::prefix, "/static/", Access::anyone, static_file},
    {Method::post, Match::exact, "/api/keys/consume", Access::anyone, consume_key},
    {Method::post, Match::exact, "/api/scans/submit", Access::anyone, submit_scan},
    {Method::post, Match::exact, "/api/keys/generate", Access::moderator, generate_key},
    {Method::post, Match::exact, "/api/scans/complete", Access::moderator, complete_scan},
    {Method::post, Match::exact, "/api/scans/delete", Access::moderator, delete_scan},
    {Method::get, Match::prefix, "/api/scans/by-key/", Access::moderator, scan_by_key},
    {Method::get, Match::exact, "/api/scans/stats", Access::moderator, scan_stats},
    {Method::get, Match::prefix, "/api/scans/", Access::moderator, scan_by_id},
    {Method::get, Match::prefix, "/api/keys/", Access::moderator, key_state},
    {Method::get, Match::exact, "/api/scans", Access::moderator, list_scans},
    {Method::get, Match::prefix, "/api/scans?", Access::moderator, list_scans},
    {Method::get, Match::exact, "/api/me", Access::moderator, who_am_i},
    {Method::get, Match::exact, "/api/audit", Access::moderator, list_audit},
    {Method::get, Match::prefix, "/api/audit?", Access::moderator, list_audit},
    {Method::get, Match::exact, "/api/moderators", Access::owner, list_moderators},
    {Method::post, Match::exact, "/api/moderators/add", Access::owner, add_moderator},
    {Method::post, Match::exact, "/api/moderators/remove", Access::owner, remove_moderator},
};

bool fits(const Route& route, const HttpRequest& req) {
  if (!(route.method == Method::get ? req.is_get : req.is_post)) return false;
  return route.match == Match::exact ? req.path == route.path : req.path.starts_with(route.path);
}

}  // namespace

fs::path find_static_folder() {
  std::vector<fs::path> candidates;
  if (const auto exe = platform::executable_path()) {
    const fs::path dir = exe->parent_path();
    candidates.push_back(dir / "web" / "static");
    candidates.push_back(dir.parent_path() / "web" / "static");
  }
  candidates.push_back(fs::path("web") / "static");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::exists(c / "index.html", ec)) return c;
  }
  return fs::path("web") / "static";
}

std::string sign_in_address(std::uint16_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token;
}

namespace {

// Who the request's token signs in as. Wrong tokens count against the
// client's address; while it must wait, its tokens are not looked at.
std::optional<HttpAnswer> sign_in(const HttpRequest& req, const PanelContext& context, Identity& who) {
  const std::string presented = bearer_token(req.headers);
  if (presented.empty()) return moderator_required();
  if (context.throttle != nullptr) {
    if (const std::int64_t wait = context.throttle->wait_seconds(req.client_address); wait > 0) {
      return error_answer(429, "Слишком много неудачных попыток входа; повторите через " + std::to_string(wait) +
                                   " с");
    }
  }
  who = identify(*context.db, context.token, presented);
  if (who.role == Role::none) {
    if (context.throttle != nullptr) context.throttle->failed(req.client_address);
    AuditEntry entry;
    entry.action = "sign_in_failed";
    entry.address = req.client_address;
    context.db->append_audit(entry);
    return moderator_required();
  }
  if (context.throttle != nullptr) context.throttle->succeeded(req.client_address);
  return std::nullopt;
}

HttpAnswer route_request(const HttpRequest& req, const PanelContext& context) {
  for (const Route& route : kRoutes) {
    if (!fits(route, req)) continue;
    Identity who;
    if (route.access != Access::anyone) {
      if (auto refused = sign_in(req, context, who)) return std::move(*refused);
      if (route.access == Access::owner && who.role != Role::owner) {
        return error_answer(403, "Доступно только владельцу панели");
      }
    }
    return route.handler(req, context, who);
  }
  return not_found();
}

}  // namespace

// A body sent deflated (Content-Encoding: deflate, one zlib stream; the
// checker sends its reports so) is inflated before routing, within the same
// cap as a plain body. Refused: a coding the panel does not take, a stream
// that does not inflate whole, or one that inflates past the cap.
HttpAnswer handle_request(const HttpRequest& req, const PanelContext& context) {
  const std::string coding = to_lower(req.content_encoding);
  if (coding.empty() || coding == "identity") return route_request(req, context);
  if (coding != "deflate") {
    return error_answer(415, "Панель принимает тело запроса без сжатия или со сжатием Content-Encoding: deflate");
  }
  bool too_long = false;
  std::optional<std::string> body = unpack_text(req.body, kBodyLimit, &too_long);
  if (!body) {
    if (too_long) return framing_refusal(413);
    return error_answer(400, "Сжатое тело запроса повреждено: это не целый поток deflate (zlib)");
  }
  HttpRequest decoded = req;
  decoded.body = std::move(*body);
  return route_request(decoded, context);
}

std::string handle_request(const std::string& request, const PanelContext& context) {
  FramedRequest framed = frame_request(request);
  if (framed.state != FramedRequest::State::complete) {
    return http_answer_text(framing_refusal(framed.state == FramedRequest::State::refused ? framed.status : 400),
                            false);
  }
  return http_answer_text(handle_request(framed.request, context), false);
}

}  // namespace kestrel
