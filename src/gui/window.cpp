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
#include <uxtheme.h>

namespace kestrel {

// The theme shared by every window procedure in this file. Its brushes are made by create_brushes
// and freed in on_destroy, so its colours and brushes are valid only between those two calls.
Theme g_theme;
// Null until make_fonts runs, and deleted again by free_fonts. Controls keep the handle they were
// sent with WM_SETFONT, so after any remake set_fonts must send the new handles out.
HFONT g_font_ui = nullptr;
HFONT g_font_title = nullptr;
HFONT g_font_small = nullptr;

namespace {

// The DPI the window is laid out for, and a length of the design (in pixels
// at 96 DPI) at that DPI. Window thread only.
int g_dpi = 96;
// MulDiv rounds instead of truncating. At 144 DPI px(24) is 36; at 120 DPI px(24) is 30; at 96 DPI
// every length stays as designed.
int px(int design) { return MulDiv(design, g_dpi, 96); }

// The three panel classes and the header class are registered when the first main window is
// created; the main class is registered in run_gui_app.
constexpr const wchar_t* kMainClass = L"KestrelCheckerCpp";
constexpr const wchar_t* kHeaderClass = L"KestrelHeader";
constexpr const wchar_t* kProgressClass = L"KestrelProgressPanel";
constexpr const wchar_t* kStatsClass = L"KestrelStatsPanel";
constexpr const wchar_t* kCardClass = L"KestrelResultsCard";
constexpr const wchar_t* kWindowTitle = L"KestrelChecker — Minecraft Cheat Scanner";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 820;
// How long run_gui_app waits for background workers after the message loop ends, in milliseconds.
constexpr std::uint32_t kWorkerExitWaitMs = 5000;
// Immersive dark mode of the title bar (older systems know no such
// attribute; the call then fails and the title bar stays light).
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

COLORREF to_colorref(const Rgb& c) { return RGB(c.r, c.g, c.b); }

// A negative height asks GDI for the character height rather than the cell height. It is scaled by
// px, so make_font(-16, ...) at 144 DPI asks for -24.
HFONT make_font(int height, int weight) {
  return CreateFontW(px(height), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// Each handle is deleted and set to null, so calling this twice, or before any font exists, does
// nothing harmful.
void free_fonts() {
  for (HFONT* font : {&g_font_ui, &g_font_title, &g_font_small}) {
    if (*font != nullptr) DeleteObject(*font);
    *font = nullptr;
  }
}

// The fonts at the current DPI.
void make_fonts() {
  // The old fonts are deleted first so that a DPI change does not leak them. Controls still hold
  // the deleted handles until set_fonts runs.
  free_fonts();
  g_font_ui = make_font(-16, FW_NORMAL);
  g_font_title = make_font(-28, FW_BOLD);
  g_font_small = make_font(-13, FW_NORMAL);
}

// The DPI a window is shown at: the monitor's under per-monitor awareness
// (GetDpiForWindow, Windows 10 1607 and later), else the system's.
int dpi_of(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // The export is looked up by name once, on the first call, so the program still loads where
  // user32 does not have it; the pointer is then null and the system DPI is used.
  static const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi_for_window != nullptr && hwnd != nullptr) {
    const UINT dpi = get_dpi_for_window(hwnd);
    // GetDpiForWindow returns 0 for a window it cannot resolve. Any value under 48 counts as no
    // answer and falls through to the system DPI.
    if (dpi >= 48) return static_cast<int>(dpi);
  }
  // The screen DC's LOGPIXELSX is the system DPI. When no DC can be had, 96 is used, as it also is
  // for any result under 48.
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi >= 48 ? dpi : 96;
}

// Panels keep a raw UiState* in GWLP_USERDATA, set at the end of on_create, while the main window
// keeps a UiStateHolder* there. The two must not be mixed, and the result is null until the
// pointer is set.
UiState* state_of_panel(HWND hwnd) { return reinterpret_cast<UiState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Null before on_create stores the holder and again after on_destroy clears it.
UiStateHolder* holder_of(HWND hwnd) {
  return reinterpret_cast<UiStateHolder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// A rounded region filled with a brush.
void fill_round(HDC dc, int left, int top, int right, int bottom, int corner, HBRUSH brush) {
  // The corner value is both the width and the height of the ellipse that rounds each corner. The
  // region is made and deleted on every call.
  HRGN region = CreateRoundRectRgn(left, top, right, bottom, corner, corner);
  FillRgn(dc, region, brush);
  DeleteObject(region);
}

// A 1-pixel rounded outline, not filled.
void outline_round(HDC dc, int left, int top, int right, int bottom, int corner, COLORREF colour) {
  // A null brush is selected so that RoundRect draws only the outline. The old pen and brush go
  // back into the DC before the pen is deleted, because a pen still selected into a DC must not be
  // deleted.
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  RoundRect(dc, left, top, right, bottom, corner, corner);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(pen);
}

// The old font is restored, but the text colour and the transparent background mode stay set on
// the DC after the call.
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
  // Returning nonzero tells the system that the background has been erased. Nothing then paints
  // the panel before `paint` covers it whole, which avoids flicker.
  if (msg == WM_ERASEBKGND) return 1;
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  // Drawing covers the whole client rectangle, not just ps.rcPaint; whatever falls outside the
  // update region is clipped by BeginPaint.
  GetClientRect(hwnd, &r);
  paint(dc, r);
  EndPaint(hwnd, &ps);
  return 0;
}

LRESULT CALLBACK HeaderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The header is a vertical gradient from accent at the top to accent_dark at the bottom. On it
  // sit a white rounded badge with a letter, the title, a subtitle and a version pill, all at
  // design coordinates scaled by px.
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    TRIVERTEX vertices[2] = {};
    vertices[0].x = r.left;
    vertices[0].y = r.top;
    // TRIVERTEX channels are 16-bit, so each 8-bit channel is shifted up by 8: 0xFF becomes
    // 0xFF00.
    vertices[0].Red = static_cast<COLOR16>(GetRValue(g_theme.accent) << 8);
    vertices[0].Green = static_cast<COLOR16>(GetGValue(g_theme.accent) << 8);
    vertices[0].Blue = static_cast<COLOR16>(GetBValue(g_theme.accent) << 8);
    vertices[1].x = r.right;
    vertices[1].y = r.bottom;
    vertices[1].Red = static_cast<COLOR16>(GetRValue(g_theme.accent_dark) << 8);
    vertices[1].Green = static_cast<COLOR16>(GetGValue(g_theme.accent_dark) << 8);
    vertices[1].Blue = static_cast<COLOR16>(GetBValue(g_theme.accent_dark) << 8);
    // A single rectangle runs from vertex 0 at the top left to vertex 1 at the bottom right;
    // GRADIENT_FILL_RECT_V blends the two colours from top to bottom.
    GRADIENT_RECT gradient = {0, 1};
    GradientFill(dc, vertices, 2, &gradient, 1, GRADIENT_FILL_RECT_V);

    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    const COLORREF white_text = RGB(255, 255, 255);
    fill_round(dc, px(24), px(22), px(77), px(75), px(26), white);
    draw_text(dc, L"K", RECT{px(24), px(22), px(76), px(74)}, g_font_title, g_theme.accent,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    draw_text(dc, L"KestrelChecker", RECT{px(88), px(20), r.right - px(24), px(54)}, g_font_title, white_text,
              DT_SINGLELINE);
    draw_text(dc, L"Сканер читов и запрещённых модов Minecraft", RECT{px(88), px(54), r.right - px(24), px(78)},
              g_font_small, RGB(233, 213, 255), DT_SINGLELINE | DT_END_ELLIPSIS);
    // The version pill is anchored to the right edge, so it follows the header's width.
    fill_round(dc, r.right - px(96), px(30), r.right - px(23), px(55), px(8), white);
    draw_text(dc, L"v2.0", RECT{r.right - px(96), px(30), r.right - px(24), px(54)}, g_font_small, g_theme.accent,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  });
}

LRESULT CALLBACK ProgressPanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    // The background is filled first because the panel never erases. The track is then inset 2
    // pixels at the top and 1 at the bottom, which leaves a strip of background showing.
    FillRect(dc, &r, g_theme.bg_brush);
    fill_round(dc, r.left, r.top + px(2), r.right + 1, r.bottom - px(1), px(7), g_theme.input_brush);
    const UiState* state = state_of_panel(hwnd);
    // progress_fill_width turns the panel width and shown_percent into a fill width in pixels.
    // Without state there is no fill.
    const int w = state != nullptr ? progress_fill_width(r.right - r.left, state->shown_percent) : 0;
    // A fill no wider than the scaled minimum is skipped, so at or near 0% only the track is drawn
    // and no squashed rounded sliver appears.
    if (w > px(kMinProgressFill)) {
      fill_round(dc, r.left, r.top + px(2), r.left + w + 1, r.bottom - px(1), px(7), g_theme.accent_brush);
    }
  });
}

LRESULT CALLBACK StatsPanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    FillRect(dc, &r, g_theme.bg_brush);
    // Without state only the background is painted, and no cards are drawn.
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
      // The cards' width at 96 DPI, scaled: the gaps scale with them.
      const int cw = px(stats_card_width(MulDiv(r.right - r.left, 96, g_dpi)));
      const int gap = px(8);
      for (int i = 0; i < 5; ++i) {
        const int x = r.left + i * (cw + gap);
        // The fill runs one pixel past the outline's rectangle on the right and bottom, because a
        // region leaves out its right and bottom edges.
        fill_round(dc, x, r.top, x + cw + 1, r.bottom + 1, px(10), g_theme.panel_brush);
        outline_round(dc, x, r.top, x + cw, r.bottom, px(10), g_theme.border);
        draw_text(dc, cards[i].label, RECT{x, r.top + px(8), x + cw, r.top + px(26)}, g_font_small,
                  g_theme.text_muted, DT_CENTER | DT_SINGLELINE);
        wchar_t value[16];
        // Sixteen characters hold any 32-bit value with its sign, which needs at most 11.
        swprintf(value, 16, L"%d", static_cast<int>(cards[i].value));
        draw_text(dc, value, RECT{x, r.top + px(26), x + cw, r.bottom - px(8)}, g_font_title, cards[i].colour,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      }
    }
  });
}

LRESULT CALLBACK ResultsCardProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return paint_panel(hwnd, msg, wp, lp, [&](HDC dc, const RECT& r) {
    fill_round(dc, r.left, r.top, r.right, r.bottom, px(10), g_theme.panel_brush);
    outline_round(dc, r.left, r.top, r.right, r.bottom, px(10), g_theme.border);
    const wchar_t* title = L"Результаты сканирования";
    // The title changes only while no scan runs and some results exist. Workers fill the results
    // under results_mutex, so they are read under that mutex here.
    if (UiState* state = state_of_panel(hwnd); state != nullptr && !state->scanning.load()) {
      std::lock_guard<std::mutex> lock(state->results_mutex);
      if (!state->results.empty()) title = L"Ожидание вердикта модератора";
    }
    draw_text(dc, title, RECT{px(16), px(10), r.right - px(16), px(34)}, g_font_ui, g_theme.text, DT_SINGLELINE);
  });
}

// The class gets no background brush and no cursor. A failed registration is ignored.
void register_class(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void register_header_class(HINSTANCE instance) {
  // The static flag means a second main window reuses the classes and does not try to register
  // them again.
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

// Colours come from the button and scan state. A disabled button gets the button colour with muted
// text. Start while scanning is drawn in danger red, with a brush made for this one draw and
// deleted after it. Start at rest uses the accent colour, and export is neutral with a lighter
// outline when focused. While pressed, the darker variant of each is used.
void draw_owner_button(const DRAWITEMSTRUCT* item, bool is_start, bool scanning, bool retry) {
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
  // The rectangle is shrunk by one pixel on every side, so the outline lies inside the item
  // rectangle.
  InflateRect(&r, -1, -1);
  fill_round(dc, r.left, r.top, r.right + 1, r.bottom + 1, px(8), fill);
  outline_round(dc, r.left, r.top, r.right, r.bottom, px(8), outline);
  if (temporary != nullptr) DeleteObject(temporary);

  // Export always has one caption. Start shows stop while a scan runs, retry after
  // delivery_failed, and otherwise the start caption.
  const wchar_t* caption = !is_start ? L"⬇  Экспорт JSON"
                           : scanning ? L"■  Остановить"
                           : retry    ? L"▶  Повторить"
                                      : L"▶  Начать сканирование";
  wchar_t text[64];
  // The caption is copied into a local buffer, cut to 63 characters plus the terminator.
  lstrcpynW(text, caption, 64);
  draw_text(dc, text, item->rcItem, g_font_ui, text_colour, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

HWND make_child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
                int id) {
  // The id is passed in the menu slot, which for a child window sets the id that GetDlgCtrlID
  // returns and WM_COMMAND and WM_DRAWITEM report.
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

// The footer is pinned to the bottom-right corner of the current client size. It is placed on
// every WM_SIZE and not only at layout, and the null check covers WM_SIZE messages that arrive
// before the footer exists.
void place_footer(UiState* state, int width, int height) {
  if (state->footer_label == nullptr) return;
  MoveWindow(state->footer_label, width - px(224), height - px(28), px(210), px(18), TRUE);
  ShowWindow(state->footer_label, SW_SHOW);
}

// Places every control for the current DPI: the design's pixels at 96 DPI,
// scaled. The card and the list take their height from the client height
// the window was opened with (`layout_height`), not from later resizes.
void layout_controls(UiState* s) {
  RECT client;
  GetClientRect(s->hwnd, &client);
  // The width is used only for the footer; the other controls sit at fixed design positions.
  const int W = client.right - client.left;
  const int H = s->layout_height;
  const auto place = [](HWND control, int x, int y, int w, int h) { MoveWindow(control, x, y, w, h, TRUE); };
  place(s->header, 0, 0, px(960), px(100));
  place(s->key_label, px(24), px(122), px(110), px(22));
  place(s->key_edit, px(142), px(116), px(794), px(34));
  place(s->deep_check, px(24), px(162), px(260), px(26));
  place(s->processes_check, px(304), px(162), px(260), px(26));
  place(s->start_button, px(24), px(200), px(280), px(44));
  place(s->export_button, px(320), px(200), px(200), px(44));
  place(s->status_label, px(24), px(256), px(842), px(22));
  place(s->percent_label, px(876), px(256), px(60), px(22));
  place(s->progress_panel, px(24), px(284), px(912), px(18));
  place(s->stats_panel, px(24), px(312), px(912), px(72));
  // The card is 450 design pixels shorter than layout_height and the list is 500 shorter. With a
  // layout_height of 781 at 96 DPI, the card is 331 pixels high and the list 281.
  place(s->results_card, px(24), px(396), px(912), H - px(450));
  place(s->results_list, px(40), px(438), px(880), H - px(500));
  // The 80-pixel hint is centred on the list: 438 + (H - 500) / 2 - 40 equals (H - 500) / 2 + 398,
  // with every design length scaled.
  place(s->hint_label, px(60), (H - px(500)) / 2 + px(398), px(840), px(80));
  // A list with fixed owner-drawn items asks for its item height only once, through WM_MEASUREITEM
  // when it is created, so the height is set again here for each DPI.
  SendMessageW(s->results_list, LB_SETITEMHEIGHT, 0, px(56));
  place_footer(s, W, client.bottom - client.top);
}

void set_fonts(UiState* s) {
  // Every control gets the UI font, the owner-drawn panels included. The percent and footer labels
  // then get the small font. FALSE skips the redraw; callers redraw afterwards.
  for (HWND control : {s->header, s->key_label, s->key_edit, s->deep_check, s->processes_check, s->start_button,
                       s->export_button, s->status_label, s->progress_panel, s->stats_panel, s->results_card,
                       s->results_list, s->hint_label}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_font_ui), FALSE);
  }
  SendMessageW(s->percent_label, WM_SETFONT, reinterpret_cast<WPARAM>(g_font_small), FALSE);
  SendMessageW(s->footer_label, WM_SETFONT, reinterpret_cast<WPARAM>(g_font_small), FALSE);
}

// The window moved to a monitor of another DPI (or the DPI changed): fonts
// and layout at the new DPI, in the rectangle the system suggests.
void on_dpi_changed(UiState* s, int dpi, const RECT& suggested) {
  // DPI values under 48 and repeats of the current DPI are ignored. layout_height is rescaled
  // before g_dpi changes: 781 at 96 DPI becomes 1172 at 144 DPI, because MulDiv rounds 1171.5 up.
  if (dpi < 48 || dpi == g_dpi) return;
  s->layout_height = MulDiv(s->layout_height, dpi, g_dpi);
  g_dpi = dpi;
  // The fonts are remade and sent out before layout, so the controls stop holding the deleted
  // handles as soon as possible.
  make_fonts();
  set_fonts(s);
  SetWindowPos(s->hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  layout_controls(s);
  // RDW_ALLCHILDREN makes the panels and the header repaint at the new scale as well.
  RedrawWindow(s->hwnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void on_create(HWND hwnd) {
  // The UiState is owned through a shared_ptr so that workers can keep it alive after the window
  // is gone, through shared_state_of. The holder stores the raw pointer and one shared copy, and
  // on_destroy deletes the holder.
  auto shared = std::make_shared<UiState>();
  UiState* s = shared.get();
  s->alive = true;
  s->hwnd = hwnd;
  // The settings are read here separately from run_gui_app; the accent stored in the state comes
  // from this read.
  const AppSettings settings = load_settings();
  s->deep_scan = settings.deep_scan;
  s->scan_processes = settings.scan_processes;
  s->require_api_key = settings.require_api_key;
  s->api_url = settings.api_url;
  s->accent_color = settings.accent_color;
  auto* holder = new UiStateHolder{s, shared};
  // From here on, WndProc finds the state on every message, including the WM_SIZE messages that
  // may arrive while the children are being created.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder));

  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
  register_header_class(instance);
  register_panel_classes(instance);

  // The window was sized for the DPI of the screen it opens on; a monitor
  // of another DPI sends WM_DPICHANGED once it is shown.
  const int dpi = dpi_of(hwnd);
  // g_dpi was taken from the primary screen in run_gui_app. If the window opens at another DPI,
  // the fonts are remade before any control uses them.
  if (dpi != g_dpi) {
    g_dpi = dpi;
    make_fonts();
  }
  RECT client;
  GetClientRect(hwnd, &client);
  // Taken only once, here. Later resizes leave it as it is; only on_dpi_changed rescales it.
  s->layout_height = client.bottom - client.top;

  // Every child is created at zero size; layout_controls places them all at the end.
  s->header = make_child(hwnd, kHeaderClass, L"", 0, 0, 0, 0, 0, 0);
  s->key_label = make_child(hwnd, L"STATIC", L"Ключ доступа", 0, 0, 0, 0, 0, 0);
  s->key_edit = make_child(hwnd, L"EDIT", L"", ES_AUTOHSCROLL, 0, 0, 0, 0, kIdKeyEdit);
  s->deep_check = make_child(hwnd, L"BUTTON", L"  Глубокое сканирование", BS_AUTOCHECKBOX, 0, 0, 0, 0, kIdDeepCheck);
  s->processes_check =
      make_child(hwnd, L"BUTTON", L"  Проверка процессов", BS_AUTOCHECKBOX, 0, 0, 0, 0, kIdProcessesCheck);
  // Themed check boxes draw their labels in the theme's text colour, never
  // the one WM_CTLCOLORSTATIC gives (dark text on the dark window): these
  // two are drawn unthemed, in the window's colours.
  for (HWND check : {s->deep_check, s->processes_check}) SetWindowTheme(check, L"", L"");
  s->start_button = make_child(hwnd, L"BUTTON", L"", BS_OWNERDRAW, 0, 0, 0, 0, kIdStartButton);
  // The export button starts disabled, so it is drawn with the disabled colours until it is
  // enabled.
  s->export_button = make_child(hwnd, L"BUTTON", L"", BS_OWNERDRAW | WS_DISABLED, 0, 0, 0, 0, kIdExportButton);
  s->status_label = make_child(hwnd, L"STATIC", kStatusReady, 0, 0, 0, 0, 0, kIdStatusLabel);
  s->percent_label = make_child(hwnd, L"STATIC", L"0%", SS_RIGHT, 0, 0, 0, 0, kIdPercentLabel);
  s->progress_panel = make_child(hwnd, kProgressClass, L"", 0, 0, 0, 0, 0, kIdProgressPanel);
  s->stats_panel = make_child(hwnd, kStatsClass, L"", 0, 0, 0, 0, 0, kIdStatsPanel);
  // The card clips the hint and the list that lie on it, so that repainting
  // the card never paints over them.
  s->results_card = make_child(hwnd, kCardClass, L"", WS_CLIPSIBLINGS, 0, 0, 0, 0, kIdResultsCard);
  s->results_list = make_child(hwnd, L"LISTBOX", L"",
                               WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_OWNERDRAWFIXED, 0, 0, 0, 0,
                               kIdResultsList);
  s->hint_label = make_child(hwnd, L"STATIC", kIdleHint, SS_CENTER, 0, 0, 0, 0, kIdHintLabel);
  s->footer_label = make_child(hwnd, L"STATIC", L"powered by tarnwick", SS_RIGHT | SS_NOPREFIX, 0, 0, 0, 0,
                               kIdFooterLabel);

  // The hint lies on the card and above the list.
  SetWindowPos(s->hint_label, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(s->results_list, s->hint_label, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The panel procedures read this raw pointer from their own userdata, as state_of_panel does.
  for (HWND panel : {s->progress_panel, s->stats_panel, s->results_card}) {
    SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  }
  layout_controls(s);
  SendMessageW(s->deep_check, BM_SETCHECK, s->deep_scan ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(s->processes_check, BM_SETCHECK, s->scan_processes ? BST_CHECKED : BST_UNCHECKED, 0);
  set_fonts(s);

  // Not forced, so it returns at once if interval_elapsed finds that kStatsRefreshMs has not
  // passed since last_stats_tick.
  update_stats(s, false);
  const BOOL dark = TRUE;
  // Fails on systems without the attribute; the title bar is then light.
  (void)DwmSetWindowAttribute(hwnd, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
}

void on_destroy(HWND hwnd) {
  // Order matters here. alive turns false first, then the engine is cancelled under engine_mutex,
  // and the timer is stopped while hwnd is still valid. The userdata is cleared before the holder
  // is deleted, so later messages see null. The UiState lives on while any shared copy remains.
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
  free_fonts();
  // PostQuitMessage(0) ends the message loop in run_gui_app and becomes its return value.
  PostQuitMessage(0);
}

// Each static gets the window background except the hint, which lies on the card and so takes the
// panel colours. The returned brush paints the control's background, and the theme keeps ownership
// of it.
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
  // s is null until on_create stores the holder and again after on_destroy, so every branch that
  // uses s checks it.
  UiStateHolder* holder = holder_of(hwnd);
  UiState* s = holder != nullptr ? holder->state : nullptr;
  switch (msg) {
    case WM_CREATE: on_create(hwnd); return 0;
    case WM_DESTROY: on_destroy(hwnd); return 0;
    case WM_SIZE:
      // lp carries the new client width and height in its low and high words; only the footer
      // follows resizes.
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
        // The look depends on scanning and delivery_failed at the moment of drawing, so the button
        // must be redrawn whenever either one changes.
        draw_owner_button(item, item->CtlID == static_cast<UINT>(kIdStartButton), s != nullptr && s->scanning.load(),
                          s != nullptr && s->delivery_failed);
        return TRUE;
      }
      break;
    }
    case WM_DPICHANGED:
      // The low word of wp is the new X DPI, and lp points at the window rectangle the system
      // suggests.
      if (s != nullptr) on_dpi_changed(s, LOWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (item->CtlID == static_cast<UINT>(kIdResultsList)) {
        // This matches the LB_SETITEMHEIGHT sent in layout_controls. It is asked only when the
        // list is created, at the DPI current then.
        item->itemHeight = static_cast<UINT>(px(56));
        return TRUE;
      }
      break;
    }
    case WM_COMMAND:
      if (s != nullptr) {
        // Commands are matched on the control id alone; only the two buttons act, and every other
        // WM_COMMAND returns 0.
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
    // The list and the buttons get the window background and text colours.
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, g_theme.text);
      SetBkColor(dc, g_theme.bg);
      return reinterpret_cast<LRESULT>(g_theme.bg_brush);
    }
    case WM_CTLCOLORSTATIC: return static_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_TIMER:
      // start_refresh_timer sets this timer. Each tick pushes any pending progress and status to
      // the labels.
      if (wp == kRefreshTimerId && s != nullptr) {
        apply_pending_progress(s);
        apply_pending_status(s);
        return 0;
      }
      break;
    default:
      // Every other message goes to handle_flow_message, which gets only lp; when it reports the
      // message handled, the window returns 0.
      if (s != nullptr && handle_flow_message(s, msg, lp)) return 0;
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// One solid brush per theme colour. The theme owns them until free_brushes.
void Theme::create_brushes() {
  bg_brush = CreateSolidBrush(bg);
  panel_brush = CreateSolidBrush(panel);
  input_brush = CreateSolidBrush(input);
  accent_brush = CreateSolidBrush(accent);
  accent_dark_brush = CreateSolidBrush(accent_dark);
  button_brush = CreateSolidBrush(button);
}

void Theme::free_brushes() {
  // Each brush is deleted and set to null, so a second call does nothing harmful.
  for (HBRUSH* brush : {&bg_brush, &panel_brush, &input_brush, &accent_brush, &accent_dark_brush, &button_brush}) {
    if (*brush != nullptr) DeleteObject(*brush);
    *brush = nullptr;
  }
}

// The returned copy keeps the UiState alive after the window is destroyed. It is null once
// on_destroy has cleared the holder.
std::shared_ptr<UiState> shared_state_of(HWND hwnd) {
  UiStateHolder* holder = holder_of(hwnd);
  return holder != nullptr ? holder->shared : nullptr;
}

void set_hint_text(UiState* state, const wchar_t* text) { SetWindowTextW(state->hint_label, text); }

void start_refresh_timer(UiState* state) {
  bool expected = false;
  // Only the call that turns the flag from false to true sets the timer, so callers racing on
  // different threads cannot start it twice.
  if (state->timer_active.compare_exchange_strong(expected, true)) {
    SetTimer(state->hwnd, kRefreshTimerId, kRefreshTimerMs, nullptr);
  }
}

void stop_refresh_timer(UiState* state) {
  // exchange returns the previous value, so KillTimer runs only when the timer was running.
  if (state->timer_active.exchange(false)) KillTimer(state->hwnd, kRefreshTimerId);
}

void update_stats(UiState* state, bool force) {
  const std::uint32_t now = GetTickCount();
  // Unless forced, the counts refresh at most once per kStatsRefreshMs, measured on GetTickCount.
  if (!force && !interval_elapsed(now, state->last_stats_tick, kStatsRefreshMs)) return;
  state->last_stats_tick = now;
  LevelCounts counts;
  {
    // Counts are taken under results_mutex and then stored in the fields that StatsPanelProc reads
    // when it paints. FALSE skips erasing.
    std::lock_guard<std::mutex> lock(state->results_mutex);
    counts = count_by_level(state->results);
  }
  state->total = counts.total;
  state->critical_count = counts.critical;
  state->high_count = counts.high;
  state->medium_count = counts.medium;
  state->low_count = counts.low;
  InvalidateRect(state->stats_panel, nullptr, FALSE);
  // The card is repainted as well because its title depends on whether any results exist.
  InvalidateRect(state->results_card, nullptr, FALSE);
  // The hint shows only while there are no results, with a waiting text during a scan and the idle
  // text otherwise.
  if (state->total == 0) {
    set_hint_text(state, state->scanning.load() ? L"Сканирование...\r\nОжидайте первые результаты" : kIdleHint);
    ShowWindow(state->hint_label, SW_SHOW);
  } else {
    ShowWindow(state->hint_label, SW_HIDE);
  }
}

void apply_pending_progress(UiState* state) {
  // take_progress_to_show returns nothing when there is nothing new to show; then nothing is
  // repainted.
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

  // Per-monitor DPI aware (the manifest): the layout is scaled here, at the
  // DPI of the primary screen to begin with.
  g_dpi = dpi_of(nullptr);
  make_fonts();
  // The brushes are first made with the theme's default colours, then freed and made again once
  // the accent has been loaded from the settings.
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

  // The scaled window is centred on the primary screen.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - px(kWindowWidth)) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - px(kWindowHeight)) / 2;
  HWND hwnd = CreateWindowExW(0, kMainClass, kWindowTitle, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
                              x, y, px(kWindowWidth), px(kWindowHeight), nullptr, nullptr, instance, nullptr);
  // Returns 1 when the window cannot be created.
  if (hwnd == nullptr) return 1;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);

  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; the test `> 0` ends the loop in both cases.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window is gone and its scan cancelled: a scan thread stops within
  // moments; a key check blocked on the network is not waited for long.
  wait_for_workers(kWorkerExitWaitMs);
  // After WM_QUIT this is the code PostQuitMessage gave, 0 here.
  return static_cast<int>(msg.wParam);
}

}  // namespace kestrel
