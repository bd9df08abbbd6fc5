// The player window: its theme and fonts, the child controls, the painting
// of the header, the progress bar, the counters, the results card and the
// owner-drawn buttons, and the refreshes the scan flow drives.
#include <cstdio>
#include <memory>
#include <string>

#include "app/crash_log.h"
#include "app/settings.h"
#include "app/window_model.h"
#include "gui/gui.h"
#include "gui/ui_state.h"

#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>

namespace kestrel {

Theme g_theme;
HFONT g_font_ui = nullptr;
HFONT g_font_title = nullptr;
HFONT g_font_small = nullptr;

namespace {

constexpr const wchar_t* kMainClass = L"KestrelCheckerCpp";
constexpr const wchar_t* kHeaderClass = L"KestrelHeader";
constexpr const wchar_t* kProgressClass = L"KestrelProgressPanel";
constexpr const wchar_t* kStatsClass = L"KestrelStatsPanel";
constexpr const wchar_t* kCardClass = L"KestrelResultsCard";
constexpr const wchar_t* kWindowTitle = L"KestrelChecker — Minecraft Cheat Scanner";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 820;
constexpr std::uint32_t kWorkerExitWaitMs = 5000;
// Immersive dark mode of the title bar (older systems know no such
// attribute; the call then fails and the title bar stays light).
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

COLORREF to_colorref(const Rgb& c) { return RGB(c.r, c.g, c.b); }

HFONT make_font(int height, int weight) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

UiState* state_of_panel(HWND hwnd) { return reinterpret_cast<UiState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

UiStateHolder* holder_of(HWND hwnd) {
  return reinterpret_cast<UiStateHolder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// A rounded region filled with a brush.
void fill_round(HDC dc, int left, int top, int right, int bottom, int corner, HBRUSH brush) {
  HRGN region = CreateRoundRectRgn(left, top, right, bottom, corner, corner);
  FillRgn(dc, region, brush);
  DeleteObject(region);
}

// A 1-pixel rounded outline, not filled.
void outline_round(HDC dc, int left, int top, int right, int bottom, int corner, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  RoundRect(dc, left, top, right, bottom, corner, corner);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(pen);
}

void draw_text(HDC dc, const wchar_t* text, RECT rect, HFONT font, COLORREF colour, UINT format) {
  HGDIOBJ old_font = SelectObject(dc, font);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text, -1, &rect, format);
  SelectObject(dc, old_font);
}

// The panels draw themselves whole on WM_PAINT and never erase their
// background (no flicker): `paint(dc, client rectangle)` does the drawing.
template <class Paint>
LRESULT paint_panel(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, Paint paint) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  paint(dc, r);
  EndPaint(hwnd, &ps);
  return 0;
}

LRESULT CALLBACK HeaderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    TRIVERTEX vertices[2] = {};
    vertices[0].x = r.left;
    vertices[0].y = r.top;
    vertices[0].Red = static_cast<COLOR16>(GetRValue(g_theme.accent) << 8);
    vertices[0].Green = static_cast<COLOR16>(GetGValue(g_theme.accent) << 8);
    vertices[0].Blue = static_cast<COLOR16>(GetBValue(g_theme.accent) << 8);
    vertices[1].x = r.right;
    vertices[1].y = r.bottom;
    vertices[1].Red = static_cast<COLOR16>(GetRValue(g_theme.accent_dark) << 8);
    vertices[1].Green = static_cast<COLOR16>(GetGValue(g_theme.accent_dark) << 8);
    vertices[1].Blue = static_cast<COLOR16>(GetBValue(g_theme.accent_dark) << 8);
    GRADIENT_RECT gradient = {0, 1};
    GradientFill(dc, vertices, 2, &gradient, 1, GRADIENT_FILL_RECT_V);

    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    const COLORREF white_text = RGB(255, 255, 255);
    fill_round(dc, 24, 22, 77, 75, 26, white);
    draw_text(dc, L"K", RECT{24, 22, 76, 74}, g_font_title, g_theme.accent, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    draw_text(dc, L"KestrelChecker", RECT{88, 20, r.right - 24, 54}, g_font_title, white_text, DT_SINGLELINE);
    draw_text(dc, L"Сканер читов и запрещённых модов Minecraft", RECT{88, 54, r.right - 24, 78}, g_font_small,
              RGB(233, 213, 255), DT_SINGLELINE | DT_END_ELLIPSIS);
    fill_round(dc, r.right - 96, 30, r.right - 23, 55, 8, white);
    draw_text(dc, L"v2.0", RECT{r.right - 96, 30, r.right - 24, 54}, g_font_small, g_theme.accent,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  });
}

LRESULT CALLBACK ProgressPanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    FillRect(dc, &r, g_theme.bg_brush);
    fill_round(dc, r.left, r.top + 2, r.right + 1, r.bottom - 1, 7, g_theme.input_brush);
    const UiState* state = state_of_panel(hwnd);
    const int w = state != nullptr ? progress_fill_width(r.right - r.left, state->shown_percent) : 0;
    if (w > kMinProgressFill) {
      fill_round(dc, r.left, r.top + 2, r.left + w + 1, r.bottom - 1, 7, g_theme.accent_brush);
    }
  });
}

LRESULT CALLBACK StatsPanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    FillRect(dc, &r, g_theme.bg_brush);
    if (const UiState* state = state_of_panel(hwnd)) {
      struct Card {
        const wchar_t* label;
        COLORREF colour;
        std::int32_t value;
      };
      const Card cards[5] = {
          {L"Всего", g_theme.text_muted, state->total},
          {L"Критических", g_theme.critical, state->critical_count},
          {L"Высоких", g_theme.high, state->high_count},
          {L"Средних", g_theme.medium, state->medium_count},
          {L"Низких", g_theme.low, state->low_count},
      };
      const int cw = stats_card_width(r.right - r.left);
      for (int i = 0; i < 5; ++i) {
        const int x = r.left + i * (cw + 8);
        fill_round(dc, x, r.top, x + cw + 1, r.bottom + 1, 10, g_theme.panel_brush);
        outline_round(dc, x, r.top, x + cw, r.bottom, 10, g_theme.border);
        draw_text(dc, cards[i].label, RECT{x, r.top + 8, x + cw, r.top + 26}, g_font_small, g_theme.text_muted,
                  DT_CENTER | DT_SINGLELINE);
        wchar_t value[16];
        swprintf(value, 16, L"%d", static_cast<int>(cards[i].value));
        draw_text(dc, value, RECT{x, r.top + 26, x + cw, r.bottom - 8}, g_font_title, cards[i].colour,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      }
    }
  });
}

LRESULT CALLBACK ResultsCardProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    fill_round(dc, r.left, r.top, r.right, r.bottom, 10, g_theme.panel_brush);
    outline_round(dc, r.left, r.top, r.right, r.bottom, 10, g_theme.border);
    const wchar_t* title = L"Результаты сканирования";
    if (UiState* state = state_of_panel(hwnd); state != nullptr && !state->scanning.load()) {
      std::lock_guard<std::mutex> lock(state->results_mutex);
      if (!state->results.empty()) title = L"Ожидание вердикта модератора";
    }
    draw_text(dc, title, RECT{16, 10, r.right - 16, 34}, g_font_ui, g_theme.text, DT_SINGLELINE);
  });
}

void register_class(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void register_header_class(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return;
  register_class(instance, kHeaderClass, HeaderProc);
  registered = true;
}

void register_panel_classes(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return;
  register_class(instance, kProgressClass, ProgressPanelProc);
  register_class(instance, kStatsClass, StatsPanelProc);
  register_class(instance, kCardClass, ResultsCardProc);
  registered = true;
}

void draw_owner_button(const DRAWITEMSTRUCT* item, bool is_start, bool scanning) {
  HDC dc = item->hDC;
  const bool disabled = (item->itemState & ODS_DISABLED) != 0;
  const bool pressed = (item->itemState & ODS_SELECTED) != 0;
  HBRUSH fill = nullptr;
  HBRUSH temporary = nullptr;
  COLORREF text_colour = RGB(255, 255, 255);
  COLORREF outline = g_theme.border;
  if (disabled) {
    fill = g_theme.button_brush;
    text_colour = g_theme.text_muted;
  } else if (is_start && scanning) {
    temporary = CreateSolidBrush(pressed ? g_theme.danger_dark : g_theme.danger);
    fill = temporary;
    outline = g_theme.danger_dark;
  } else if (is_start) {
    fill = pressed ? g_theme.accent_dark_brush : g_theme.accent_brush;
    outline = g_theme.accent_dark;
  } else {
    fill = pressed ? g_theme.input_brush : g_theme.button_brush;
    outline = (item->itemState & ODS_FOCUS) != 0 ? g_theme.text_muted : g_theme.border;
  }
  RECT r = item->rcItem;
  InflateRect(&r, -1, -1);
  fill_round(dc, r.left, r.top, r.right + 1, r.bottom + 1, 8, fill);
  outline_round(dc, r.left, r.top, r.right, r.bottom, 8, outline);
  if (temporary != nullptr) DeleteObject(temporary);

  const wchar_t* caption = !is_start ? L"⬇  Экспорт JSON" : scanning ? L"■  Остановить" : L"▶  Начать сканирование";
  wchar_t text[64];
  lstrcpynW(text, caption, 64);
  draw_text(dc, text, item->rcItem, g_font_ui, text_colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

HWND make_child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
                int id) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

void place_footer(UiState* state, int width, int height) {
  if (state->footer_label == nullptr) return;
  MoveWindow(state->footer_label, width - 224, height - 28, 210, 18, TRUE);
  ShowWindow(state->footer_label, SW_SHOW);
}

void on_create(HWND hwnd) {
  auto shared = std::make_shared<UiState>();
  UiState* s = shared.get();
  s->alive = true;
  s->hwnd = hwnd;
  const AppSettings settings = load_settings();
  s->deep_scan = settings.deep_scan;
  s->scan_processes = settings.scan_processes;
  s->require_api_key = settings.require_api_key;
  s->api_url = settings.api_url;
  s->accent_color = settings.accent_color;
  auto* holder = new UiStateHolder{s, shared};
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder));

  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
  register_header_class(instance);
  register_panel_classes(instance);

  RECT client;
  GetClientRect(hwnd, &client);
  const int W = client.right - client.left;
  const int H = client.bottom - client.top;

  HWND header = make_child(hwnd, kHeaderClass, L"", 0, 0, 0, 960, 100, 0);
  HWND key_label = make_child(hwnd, L"STATIC", L"Ключ доступа", 0, 24, 122, 110, 22, 0);
  s->key_edit = make_child(hwnd, L"EDIT", L"", ES_AUTOHSCROLL, 142, 116, 794, 34, kIdKeyEdit);
  s->deep_check =
      make_child(hwnd, L"BUTTON", L"  Глубокое сканирование", BS_AUTOCHECKBOX, 24, 162, 260, 26, kIdDeepCheck);
  s->processes_check =
      make_child(hwnd, L"BUTTON", L"  Проверка процессов", BS_AUTOCHECKBOX, 304, 162, 260, 26, kIdProcessesCheck);
  s->start_button = make_child(hwnd, L"BUTTON", L"", BS_OWNERDRAW, 24, 200, 280, 44, kIdStartButton);
  s->export_button = make_child(hwnd, L"BUTTON", L"", BS_OWNERDRAW | WS_DISABLED, 320, 200, 200, 44, kIdExportButton);
  s->status_label = make_child(hwnd, L"STATIC", kStatusReady, 0, 24, 256, 842, 22, kIdStatusLabel);
  s->percent_label = make_child(hwnd, L"STATIC", L"0%", SS_RIGHT, 876, 256, 60, 22, kIdPercentLabel);
  s->progress_panel = make_child(hwnd, kProgressClass, L"", 0, 24, 284, 912, 18, kIdProgressPanel);
  s->stats_panel = make_child(hwnd, kStatsClass, L"", 0, 24, 312, 912, 72, kIdStatsPanel);
  // The card clips the hint and the list that lie on it, so that repainting
  // the card never paints over them.
  s->results_card = make_child(hwnd, kCardClass, L"", WS_CLIPSIBLINGS, 24, 396, 912, H - 450, kIdResultsCard);
  s->results_list = make_child(hwnd, L"LISTBOX", L"",
                               WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_OWNERDRAWFIXED, 40, 438, 880,
                               H - 500, kIdResultsList);
  s->hint_label = make_child(hwnd, L"STATIC", kIdleHint, SS_CENTER, 60, (H - 500) / 2 + 398, 840, 80, kIdHintLabel);
  s->footer_label = make_child(hwnd, L"STATIC", L"powered by tarnwick", SS_RIGHT | SS_NOPREFIX, W - 224, H - 28, 210,
                               18, kIdFooterLabel);

  // The hint lies on the card and above the list.
  SetWindowPos(s->hint_label, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(s->results_list, s->hint_label, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  for (HWND panel : {s->progress_panel, s->stats_panel, s->results_card}) {
    SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  }
  SendMessageW(s->results_list, LB_SETITEMHEIGHT, 0, 56);
  SendMessageW(s->deep_check, BM_SETCHECK, s->deep_scan ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(s->processes_check, BM_SETCHECK, s->scan_processes ? BST_CHECKED : BST_UNCHECKED, 0);

  for (HWND control : {header, key_label, s->key_edit, s->deep_check, s->processes_check, s->start_button,
                       s->export_button, s->status_label, s->progress_panel, s->stats_panel, s->results_card,
                       s->results_list, s->hint_label}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_font_ui), FALSE);
  }
  SendMessageW(s->percent_label, WM_SETFONT, reinterpret_cast<WPARAM>(g_font_small), FALSE);
  SendMessageW(s->footer_label, WM_SETFONT, reinterpret_cast<WPARAM>(g_font_small), FALSE);

  place_footer(s, W, H);
  update_stats(s, false);
  const BOOL dark = TRUE;
  // Fails on systems without the attribute; the title bar is then light.
  (void)DwmSetWindowAttribute(hwnd, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
}

void on_destroy(HWND hwnd) {
  UiStateHolder* holder = holder_of(hwnd);
  if (holder != nullptr) {
    UiState* s = holder->state;
    s->alive = false;
    {
      std::lock_guard<std::mutex> lock(s->engine_mutex);
      if (s->engine) s->engine->cancel();
    }
    stop_refresh_timer(s);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete holder;
  }
  g_theme.free_brushes();
  for (HFONT* font : {&g_font_ui, &g_font_title, &g_font_small}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
  PostQuitMessage(0);
}

LRESULT static_colours(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  SetBkColor(dc, g_theme.bg);
  HBRUSH brush = g_theme.bg_brush;
  switch (id) {
    case kIdStatusLabel: SetTextColor(dc, g_theme.text_muted); break;
    case kIdHintLabel:
      SetTextColor(dc, g_theme.text_dim);
      SetBkColor(dc, g_theme.panel);
      brush = g_theme.panel_brush;
      break;
    case kIdPercentLabel: SetTextColor(dc, g_theme.accent_light); break;
    case kIdFooterLabel: SetTextColor(dc, g_theme.text_dim); break;
    default: SetTextColor(dc, g_theme.text); break;
  }
  return reinterpret_cast<LRESULT>(brush);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  UiStateHolder* holder = holder_of(hwnd);
  UiState* s = holder != nullptr ? holder->state : nullptr;
  switch (msg) {
    case WM_CREATE: on_create(hwnd); return 0;
    case WM_DESTROY: on_destroy(hwnd); return 0;
    case WM_SIZE:
      if (s != nullptr) place_footer(s, LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, g_theme.bg_brush);
      return 1;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (item->CtlID == static_cast<UINT>(kIdStartButton) || item->CtlID == static_cast<UINT>(kIdExportButton)) {
        draw_owner_button(item, item->CtlID == static_cast<UINT>(kIdStartButton), s != nullptr && s->scanning.load());
        return TRUE;
      }
      break;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (item->CtlID == static_cast<UINT>(kIdResultsList)) {
        item->itemHeight = 56;
        return TRUE;
      }
      break;
    }
    case WM_COMMAND:
      if (s != nullptr) {
        if (LOWORD(wp) == kIdStartButton) start_scan(s);
        if (LOWORD(wp) == kIdExportButton) export_results(s);
      }
      return 0;
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, g_theme.text);
      SetBkColor(dc, g_theme.input);
      return reinterpret_cast<LRESULT>(g_theme.input_brush);
    }
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, g_theme.text);
      SetBkColor(dc, g_theme.bg);
      return reinterpret_cast<LRESULT>(g_theme.bg_brush);
    }
    case WM_CTLCOLORSTATIC: return static_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_TIMER:
      if (wp == kRefreshTimerId && s != nullptr) {
        apply_pending_progress(s);
        apply_pending_status(s);
        return 0;
      }
      break;
    default:
      if (s != nullptr && handle_flow_message(s, msg, lp)) return 0;
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void Theme::create_brushes() {
  bg_brush = CreateSolidBrush(bg);
  panel_brush = CreateSolidBrush(panel);
  input_brush = CreateSolidBrush(input);
  accent_brush = CreateSolidBrush(accent);
  accent_dark_brush = CreateSolidBrush(accent_dark);
  button_brush = CreateSolidBrush(button);
}

void Theme::free_brushes() {
  for (HBRUSH* brush : {&bg_brush, &panel_brush, &input_brush, &accent_brush, &accent_dark_brush, &button_brush}) {
    if (*brush != nullptr) DeleteObject(*brush);
    *brush = nullptr;
  }
}

std::shared_ptr<UiState> shared_state_of(HWND hwnd) {
  UiStateHolder* holder = holder_of(hwnd);
  return holder != nullptr ? holder->shared : nullptr;
}

void set_hint_text(UiState* state, const wchar_t* text) { SetWindowTextW(state->hint_label, text); }

void start_refresh_timer(UiState* state) {
  bool expected = false;
  if (state->timer_active.compare_exchange_strong(expected, true)) {
    SetTimer(state->hwnd, kRefreshTimerId, kRefreshTimerMs, nullptr);
  }
}

void stop_refresh_timer(UiState* state) {
  if (state->timer_active.exchange(false)) KillTimer(state->hwnd, kRefreshTimerId);
}

void update_stats(UiState* state, bool force) {
  const std::uint32_t now = GetTickCount();
  if (!force && !interval_elapsed(now, state->last_stats_tick, kStatsRefreshMs)) return;
  state->last_stats_tick = now;
  LevelCounts counts;
  {
    std::lock_guard<std::mutex> lock(state->results_mutex);
    counts = count_by_level(state->results);
  }
  state->total = counts.total;
  state->critical_count = counts.critical;
  state->high_count = counts.high;
  state->medium_count = counts.medium;
  state->low_count = counts.low;
  InvalidateRect(state->stats_panel, nullptr, FALSE);
  InvalidateRect(state->results_card, nullptr, FALSE);
  if (state->total == 0) {
    set_hint_text(state, state->scanning.load() ? L"Сканирование...\r\nОжидайте первые результаты" : kIdleHint);
    ShowWindow(state->hint_label, SW_SHOW);
  } else {
    ShowWindow(state->hint_label, SW_HIDE);
  }
}

void apply_pending_progress(UiState* state) {
  const auto percent = take_progress_to_show(*state, GetTickCount());
  if (!percent) return;
  state->shown_percent = *percent;
  SetWindowTextW(state->percent_label, percent_label_text(*percent).c_str());
  InvalidateRect(state->progress_panel, nullptr, FALSE);
}

void apply_pending_status(UiState* state) {
  if (const auto status = take_pending_status(*state)) SetWindowTextW(state->status_label, status->c_str());
}

int run_gui_app() {
  init_crash_logging();
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);

  g_font_ui = make_font(-16, FW_NORMAL);
  g_font_title = make_font(-28, FW_BOLD);
  g_font_small = make_font(-13, FW_NORMAL);
  g_theme.create_brushes();

  const AppSettings settings = load_settings();
  const AccentColors accent = accent_from_setting(settings.accent_color);
  g_theme.accent = to_colorref(accent.accent);
  g_theme.accent_dark = to_colorref(accent.accent_dark);
  g_theme.free_brushes();
  g_theme.create_brushes();

  // Registered after the brushes are made again, so that the class keeps a
  // live background brush.
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = g_theme.bg_brush;
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);

  const int x = (GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2;
  HWND hwnd = CreateWindowExW(0, kMainClass, kWindowTitle, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
                              x, y, kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) return 1;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window is gone and its scan cancelled: a scan thread stops within
  // moments; a key check blocked on the network is not waited for long.
  wait_for_workers(kWorkerExitWaitMs);
  return static_cast<int>(msg.wParam);
}

}  // namespace kestrel
