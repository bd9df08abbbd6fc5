// Answering one request: the static pages and the JSON API.
//
// Two routes are open to everyone who reaches the port: the players'
// checkers consume their access key and submit their report, and the key is
// their credential. Every other API route lists, changes or deletes what
// players sent, so it asks for the moderator's token.
#include "panel/panel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/activity_log.h"
#include "base/json.h"
#include "panel/http.h"
#include "panel/json_fields.h"
#include "panel/request_framing.h"
#include "panel/web_db.h"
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

std::string report_object_json(const WebScanLog& log) {
  std::string out = "{\"id\":" + std::to_string(log.id);
  out += ",\"key_code\":\"" + json_escape(log.key_code) + "\"";
  out += ",\"usernames\":" + stored_json_array(log.usernames);
  out += ",\"threats\":" + stored_json_array(log.threats_json);
  out += ",\"threats_count\":" + std::to_string(log.threats_count);
  out += ",\"files_checked\":" + std::to_string(log.files_checked);
  out += std::string(",\"deep_scan\":") + (log.deep_scan ? "true" : "false");
  out += ",\"hostname\":\"" + json_escape(log.hostname) + "\"";
  out += ",\"device_ip\":\"" + json_escape(log.device_ip) + "\"";
  out += ",\"hwid\":\"" + json_escape(log.hwid) + "\"";
  out += ",\"verdicts\":" + stored_json_array(log.verdicts);
  out += ",\"completed_at\":\"" + json_escape(log.completed_at) + "\"";
  out += ",\"scanned_at\":\"" + json_escape(log.scanned_at) + "\"}";
  return out;
}

bool is_moderator(const HttpRequest& req, const PanelContext& context) {
  const std::string presented = bearer_token(req.headers);
  return !context.token.empty() && !presented.empty() && constant_time_equals(presented, context.token);
}

HttpAnswer moderator_required() { return error_answer(401, "Требуется вход модератора"); }

HttpAnswer generate_key(const HttpRequest&, const PanelContext& context) {
  std::string created_at, expires_at;
  const std::string key = context.db->generate_key(created_at, expires_at);
  if (key.empty()) {
    crash_log_write("panel: an access key could not be stored");
    return error_answer(500, "Не удалось создать ключ");
  }
  return json_ok("{\"key\":\"" + json_escape(key) + "\",\"created_at\":\"" + json_escape(created_at) +
                 "\",\"expires_at\":\"" + json_escape(expires_at) + "\",\"ttl_seconds\":" +
                 std::to_string(kAccessKeyLifetimeSeconds) + "}");
}

HttpAnswer consume_key(const HttpRequest& req, const PanelContext& context) {
  const std::string key = normalize_key(json_member_value(req.body, "key"));
  if (key.empty()) return error_answer(400, "Пустой ключ");
  if (context.db->consume_key(key)) return json_ok("{\"ok\":true,\"key\":\"" + json_escape(key) + "\"}");
  std::string error, expires_at;
  context.db->validate_key(key, error, expires_at);
  if (error.empty()) error = "Недействительный ключ";
  return error_answer(400, error);
}

HttpAnswer submit_scan(const HttpRequest& req, const PanelContext& context) {
  // Checkers that do not escape control characters in their texts send them
  // raw; they are escaped here rather than costing the player the report.
  const std::string body = escape_control_bytes(req.body);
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

  const int files_checked = std::max(0, to_int(json_member_value(body, "files_checked")));
  const bool deep_scan = json_member_value(body, "deep_scan") == "true";
  const std::string hostname = repair_utf8(json_member_value(body, "hostname"));
  const std::string device_ip = repair_utf8(json_member_value(body, "device_ip"));
  const std::string hwid = repair_utf8(json_member_value(body, "hwid"));

  const SavedScan saved = context.db->save_scan(key, *usernames, *threats_json, threats_count, files_checked,
                                                deep_scan, hostname, device_ip, hwid);
  if (saved.limit_reached) {
    return error_answer(429, "По этому ключу уже принято " + std::to_string(kReportsPerKey) +
                                 " отчётов; выдайте игроку новый ключ");
  }
  if (saved.id <= 0) {
    crash_log_write("panel: a submitted report could not be stored");
    return error_answer(500, "Не удалось сохранить отчёт");
  }
  return json_ok("{\"ok\":true,\"log_id\":" + std::to_string(saved.id) + "}");
}

HttpAnswer complete_scan(const HttpRequest& req, const PanelContext& context) {
  const int id = to_int(json_member_value(req.body, "id"));
  const std::string verdicts = repair_utf8(json_array_field(req.body, "verdicts"));
  // A malformed array is refused like a missing one: it would be inserted
  // into every later answer that carries this report.
  if (id < 1 || verdicts == "[]" || !is_json_array(verdicts)) return error_answer(400, "Укажите id и вердикт");
  if (!context.db->complete_scan(id, verdicts)) return error_answer(400, "Не удалось завершить проверку");
  WebScanLog log;
  if (!context.db->get_scan_by_id(id, log)) return error_answer(404, "Лог не найден");
  return json_ok("{\"ok\":true,\"log\":" + report_object_json(log) + "}");
}

HttpAnswer delete_scan(const HttpRequest& req, const PanelContext& context) {
  const int id = to_int(json_member_value(req.body, "id"));
  if (id < 1) return error_answer(400, "Некорректный id");
  if (!context.db->delete_scan(id)) return error_answer(404, "Запись не найдена");
  return json_ok("{\"ok\":true}");
}

HttpAnswer scan_by_key(const HttpRequest& req, const PanelContext& context) {
  const std::string key = normalize_key(url_decode(std::string_view(req.path).substr(18)));
  WebScanLog log;
  if (key.empty() || !context.db->get_scan_by_key(key, log)) return json_ok("{\"found\":false}");
  return json_ok("{\"found\":true,\"log\":" + report_object_json(log) + "}");
}

HttpAnswer unknown_scan_route(const HttpRequest&, const PanelContext&) { return error_answer(404, "Not found"); }

HttpAnswer list_scans(const HttpRequest&, const PanelContext& context) {
  return json_ok(context.db->list_scans_json(kListLimit));
}

fs::path static_folder(const PanelContext& context) {
  return context.static_dir.empty() ? find_static_folder() : context.static_dir;
}

HttpAnswer index_page(const HttpRequest&, const PanelContext& context) {
  std::string page = read_file(static_folder(context) / "index.html").value_or("");
  if (page.empty()) page = "<h1>KestrelChecker</h1>";
  return {200, "text/html; charset=utf-8", std::move(page)};
}

HttpAnswer static_file(const HttpRequest& req, const PanelContext& context) {
  const auto file = file_inside(static_folder(context), std::string_view(req.path).substr(8));
  if (!file) return not_found();
  auto bytes = read_file(*file);
  if (!bytes) return not_found();
  return {200, static_content_type(req.path), std::move(*bytes)};
}

enum class Method { get, post };
enum class Match { exact, prefix };
enum class Access { anyone, moderator };

struct Route {
  Method method;
  Match match;
  std::string_view path;
  Access access;
  HttpAnswer (*handler)(const HttpRequest&, const PanelContext&);
};

// The panel's routes; the first that fits answers, anything else is a plain
// "Not Found". A moderator route asked without the right token answers 401
// before its handler runs.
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
    {Method::get, Match::prefix, "/api/scans/", Access::moderator, unknown_scan_route},
    {Method::get, Match::exact, "/api/scans", Access::moderator, list_scans},
    {Method::get, Match::prefix, "/api/scans?", Access::moderator, list_scans},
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

HttpAnswer handle_request(const HttpRequest& req, const PanelContext& context) {
  for (const Route& route : kRoutes) {
    if (!fits(route, req)) continue;
    if (route.access == Access::moderator && !is_moderator(req, context)) return moderator_required();
    return route.handler(req, context);
  }
  return not_found();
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
