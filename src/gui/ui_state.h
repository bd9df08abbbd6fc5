// The player window's shared state, its theme and fonts, and the pieces the
// window (window.cpp) and the scan flow (flow.cpp) call in each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/check_flow.h"
#include "app/window_model.h"
#include "base/finding.h"
#include "scan/engine.h"

#include <windows.h>

namespace kestrel {

// Control ids.
inline constexpr int kIdKeyEdit = 1001;
inline constexpr int kIdDeepCheck = 1002;
inline constexpr int kIdProcessesCheck = 1003;
inline constexpr int kIdStartButton = 1004;
inline constexpr int kIdStatusLabel = 1006;
inline constexpr int kIdResultsList = 1007;
inline constexpr int kIdExportButton = 1008;
inline constexpr int kIdHintLabel = 1009;
inline constexpr int kIdProgressPanel = 1010;
inline constexpr int kIdStatsPanel = 1011;
inline constexpr int kIdResultsCard = 1012;
inline constexpr int kIdPercentLabel = 1013;
inline constexpr int kIdFooterLabel = 1014;

// Private messages: posted by the worker threads to the window.
inline constexpr UINT kWmScanDone = WM_APP + 3;
inline constexpr UINT kWmProgress = WM_APP + 4;
inline constexpr UINT kWmKeyAccepted = WM_APP + 6;
inline constexpr UINT kWmKeyRefused = WM_APP + 7;
inline constexpr UINT kWmScanFailed = WM_APP + 8;
// A kept report is being sent (no scan runs); and the delivery failed after
// every try (payload: DeliveryFailure).
inline constexpr UINT kWmDelivering = WM_APP + 9;
inline constexpr UINT kWmSubmitFailed = WM_APP + 10;

inline constexpr UINT_PTR kRefreshTimerId = 42;

inline constexpr const wchar_t* kIdleHint =
    L"Нажмите «Начать сканирование» для проверки системы\r\nна чит-клиенты и запрещённые моды (.exe, .jar и др.)";
inline constexpr const wchar_t* kStatusReady = L"Готов к сканированию";

struct Theme {
  COLORREF accent = RGB(124, 58, 237);
  COLORREF accent_dark = RGB(109, 40, 217);
  COLORREF accent_light = RGB(167, 139, 250);
  COLORREF bg = RGB(17, 24, 39);
  COLORREF panel = RGB(31, 41, 55);
  COLORREF input = RGB(55, 65, 81);
  COLORREF border = RGB(55, 65, 81);
  COLORREF text = RGB(249, 250, 251);
  COLORREF text_muted = RGB(156, 163, 175);
  COLORREF text_dim = RGB(107, 114, 128);
  COLORREF critical = RGB(239, 68, 68);
  COLORREF high = RGB(249, 115, 22);
  COLORREF medium = RGB(234, 179, 8);
  COLORREF low = RGB(34, 197, 94);
  COLORREF button = RGB(55, 65, 81);
  COLORREF danger = RGB(220, 38, 38);
  COLORREF danger_dark = RGB(185, 28, 28);

  HBRUSH bg_brush = nullptr;
  HBRUSH panel_brush = nullptr;
  HBRUSH input_brush = nullptr;
  HBRUSH accent_brush = nullptr;
  HBRUSH accent_dark_brush = nullptr;
  HBRUSH button_brush = nullptr;

  void create_brushes();
  void free_brushes();
};

extern Theme g_theme;
extern HFONT g_font_ui;
extern HFONT g_font_title;
extern HFONT g_font_small;

// A report the panel did not acknowledge: what «Повторить» sends again.
struct DeliveryFailure {
  CheckRequest request;
  std::string message;  // the panel's reason, or why it could not be reached
  std::string report;   // the request body, for when it could not be kept on disk
  bool kept = false;
};

// One window's state, shared by the window thread and the worker threads
// (each holds a shared pointer). The pending-progress fields come from
// PendingProgress.
struct UiState : PendingProgress {
  std::atomic<bool> alive{false};
  HWND hwnd = nullptr;
  HWND header = nullptr;
  HWND key_label = nullptr;
  HWND key_edit = nullptr;
  HWND deep_check = nullptr;
  HWND processes_check = nullptr;
  HWND start_button = nullptr;
  HWND progress_panel = nullptr;
  HWND stats_panel = nullptr;
  HWND results_card = nullptr;
  HWND status_label = nullptr;
  HWND results_list = nullptr;
  HWND export_button = nullptr;
  HWND percent_label = nullptr;
  HWND hint_label = nullptr;
  HWND footer_label = nullptr;

  std::atomic<bool> scanning{false};
  // The last delivery failed: the start button reads «Повторить» and sends
  // `retry` again. Window thread only.
  bool delivery_failed = false;
  DeliveryFailure retry;
  std::atomic<bool> timer_active{false};

  std::mutex results_mutex;
  std::mutex engine_mutex;
  std::shared_ptr<ScanEngine> engine;
  std::vector<ScanHit> results;

  double shown_percent = 0;
  std::uint32_t last_stats_tick = 0;
  std::int32_t total = 0;
  std::int32_t critical_count = 0;
  std::int32_t high_count = 0;
  std::int32_t medium_count = 0;
  std::int32_t low_count = 0;

  int layout_height = 0;  // the client height the layout is made for (window thread)
  bool deep_scan = false;
  bool scan_processes = true;
  bool require_api_key = true;
  std::string api_url;
  std::string accent_color = "#7C3AED";
};

// The window's holder in its user data: the raw pointer for the window
// procedures, the shared pointer that keeps the state alive.
struct UiStateHolder {
  UiState* state = nullptr;
  std::shared_ptr<UiState> shared;
};

// window.cpp
void update_stats(UiState* state, bool force);
void apply_pending_progress(UiState* state);
void apply_pending_status(UiState* state);
std::shared_ptr<UiState> shared_state_of(HWND hwnd);
void set_hint_text(UiState* state, const wchar_t* text);
void start_refresh_timer(UiState* state);
void stop_refresh_timer(UiState* state);

// flow.cpp
void start_scan(UiState* state);
// The window turns to the scan display and starts the scan's thread: the key
// was accepted, or needs no consuming.
void launch_scan(const std::shared_ptr<UiState>& state, CheckRequest request);
void show_player_verdict_screen(UiState* state);
void export_results(UiState* state);
bool safe_post(HWND hwnd, UINT message, LPARAM lparam);
// Waits until no key or scan thread runs any more; false after the timeout.
bool wait_for_workers(std::uint32_t timeout_ms);
// The private messages; true when `message` was one of them.
bool handle_flow_message(UiState* state, UINT message, LPARAM lparam);

}  // namespace kestrel
