// The checker's side of the panel protocol: the HTTP client routine and the
// access-key step every scan begins with.
#pragma once

#include <string>

#include "platform/http.h"

namespace kestrel {

using platform::HttpResult;

// Why a request to the panel failed.
enum class PanelFailure {
  none,         // it did not
  no_key,       // nothing to send: no key
  no_address,   // nothing to send to: no panel address (or neither, for a submission)
  unreachable,  // no answer: the address, the connection, a time-out
  refused,      // the panel answered with an error status
};

// What the panel client reports to its caller: success, or the kind of
// failure and a Russian text for the player.
struct PanelResult {
  bool ok = false;
  std::string message;  // empty when ok
  PanelFailure failure = PanelFailure::none;
};

inline constexpr const char* kMsgEnterKey = "Введите ключ доступа";
inline constexpr const char* kMsgNoPanelUrl = "API URL не настроен в settings.json";
inline constexpr const char* kMsgPanelUnreachable =
    "Не удалось связаться с сервером. Запустите панель: KestrelChecker.exe --web 8080";
inline constexpr const char* kMsgKeyRefused = "Недействительный или просроченный ключ";

// Blocking POST of a JSON body with the client's user agent and time-outs;
// status 0 when no response was obtained.
HttpResult http_post_json(const std::string& url, const std::string& body);

// Sends the key, unchanged, to <api_url>/api/keys/consume. Blocks: call it
// off the window thread.
PanelResult consume_access_key(const std::string& api_url, const std::string& key);

// The text of the "detail" member of a panel error body
// (json_quoted_after_member, base/json.h); "" when there is none or it is
// empty.
std::string extract_json_detail(const std::string& text);

// The base address without its trailing slashes, followed by `route`.
std::string panel_endpoint(const std::string& api_url, const char* route);

}  // namespace kestrel
