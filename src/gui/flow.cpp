// The scan flow of the player window: the start/stop button, the key check
// and the scan on their own detached threads, the progress hand-over, the
// verdict screen and the export. Worker threads touch no window: they hold
// the shared UiState and post private messages, and post nothing once the
// window is gone.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/check.h"
#include "app/check_flow.h"
#include "app/report.h"
#include "base/activity_log.h"
#include "base/text.h"
#include "gui/ui_state.h"
#include "platform/process.h"
#include "scan/engine.h"

#include <windows.h>
#include <commdlg.h>

namespace kestrel {
namespace {

// Titles and status texts for the window thread. kStatusSending also prefixes the upload
// percentage in report_upload, and it becomes the stored progress text when the check reaches the
// submitting step.
constexpr const wchar_t* kTitleKey = L"Ключ доступа";
constexpr const wchar_t* kTitleScanError = L"Ошибка сканирования";
constexpr const wchar_t* kStatusScanning = L"Сканирование...";
constexpr const wchar_t* kVerdictStatus = L"Модератору пришли результаты. Дождитесь вердикта";
constexpr const wchar_t* kStatusSending = L"Отправка результатов модератору...";

// Worker threads still running. The program waits a little for them when
// the window is gone, so that the process does not tear down its static
// state under a scan that is just stopping.
std::atomic<int> g_active_workers{0};

// Keeps one worker counted in g_active_workers for the life of one stack object, so
// wait_for_workers sees the thread as running until its function returns, early returns included.
// Copying is deleted so that each object adds one and removes one.
struct WorkerCount {
  WorkerCount() { g_active_workers.fetch_add(1); }
  ~WorkerCount() { g_active_workers.fetch_sub(1); }
  WorkerCount(const WorkerCount&) = delete;
  WorkerCount& operator=(const WorkerCount&) = delete;
};

// All three must hold before a worker uses hwnd: the state's own alive flag, a non-null handle,
// and IsWindow still naming a window.
bool window_alive(const UiState& state) {
  return state.alive.load() && state.hwnd != nullptr && IsWindow(state.hwnd);
}

// Posts a message carrying a heap payload; the window owns the payload once
// the message is queued, otherwise it is freed here.
template <typename T>
void post_payload(const UiState& state, UINT message, std::unique_ptr<T> payload) {
  // For a window that is gone nothing is posted, and the unique_ptr frees the payload on return.
  if (!window_alive(state)) return;
  // Ownership is released only after the post succeeded, which leaves the handler that calls
  // take_payload as the single owner. If the post fails, the pointer is still owned here and
  // freed.
  if (safe_post(state.hwnd, message, reinterpret_cast<LPARAM>(payload.get()))) payload.release();
}

// Takes back ownership of a pointer sent through post_payload. Each handler must call it once per
// message, or the payload leaks.
template <typename T>
std::unique_ptr<T> take_payload(LPARAM lparam) {
  return std::unique_ptr<T>(reinterpret_cast<T*>(lparam));
}

// A zero lparam yields the fallback. Otherwise the posted UTF-8 string is converted, and the
// temporary unique_ptr frees it at the end of the statement.
std::wstring payload_text(LPARAM lparam, const wchar_t* fallback) {
  if (lparam == 0) return fallback;
  return utf8_to_wide(*take_payload<std::string>(lparam));
}

template <typename... Args>
void start_detached(Args&&... args) {
  try {
    // Nothing joins the detached thread. Its lifetime is seen only through WorkerCount and the
    // shared UiState it was given.
    std::thread(std::forward<Args>(args)...).detach();
  } catch (const std::system_error& e) {
    // A failed thread creation is rethrown with the same error code and a fixed message, so
    // callers still catch std::system_error.
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

// Called by the thread that uploads the report.
void report_upload(UiState* state, std::size_t sent, std::size_t total) {
  // A total of zero is skipped, so the division below never divides by zero.
  if (!window_alive(*state) || total == 0) return;
  // Example: sent 750 of total 1000 gives 75.0, shown as "75%" after the cast to int truncates.
  const double percent = 100.0 * static_cast<double>(sent) / static_cast<double>(total);
  const std::wstring status =
      std::wstring(kStatusSending) + L" " + std::to_wstring(static_cast<int>(percent)) + L"%";
  // Only when store_progress returns true is a payload-free kWmProgress posted; the window reads
  // the stored values itself.
  if (store_progress(*state, percent, status)) safe_post(state->hwnd, kWmProgress, 0);
}

// Sets only upload_progress. Used by the retry and the kept-report resend, where no scan progress
// exists.
CheckCallbacks delivery_callbacks(UiState* raw) {
  CheckCallbacks callbacks;
  callbacks.upload_progress = [raw](std::size_t sent, std::size_t total) { report_upload(raw, sent, total); };
  return callbacks;
}

// The verdict screen once the panel acknowledged the report; the failure
// screen with «Повторить» when it did not.
void post_delivery_outcome(const UiState& state, const CheckRequest& request, CheckOutcome& outcome) {
  // Only submit_failed gets the failure screen. Every other status that reaches here posts
  // kWmScanDone, which leads to the verdict screen.
  if (outcome.status == CheckStatus::submit_failed) {
    auto failure = std::make_unique<DeliveryFailure>();
    // The request is copied so «Повторить» can send under the same key. The message and report are
    // moved out, leaving them empty in the caller's outcome.
    failure->request = request;
    failure->message = std::move(outcome.message);
    failure->report = std::move(outcome.report);
    failure->kept = outcome.kept;
    post_payload(state, kWmSubmitFailed, std::move(failure));
    return;
  }
  if (window_alive(state)) safe_post(state.hwnd, kWmScanDone, 0);
}

// «Повторить»: the report of the failed delivery, sent again.
void deliver_again_thread(std::shared_ptr<UiState> state, DeliveryFailure failed) {
  // Counted first, so the window's shutdown wait covers the whole retry.
  const WorkerCount counted;
  platform::lower_current_thread_priority();
  crash_log_write("delivery retried by the player");
  // state.get() stays valid here because this thread holds the shared_ptr until it returns.
  CheckOutcome outcome = deliver_again(failed.request, failed.report, delivery_callbacks(state.get()));
  // When the retry fails again without a body, the previous body is put back, so a further
  // «Повторить» still has something to send.
  if (outcome.status == CheckStatus::submit_failed && outcome.report.empty()) outcome.report = failed.report;
  post_delivery_outcome(*state, failed.request, outcome);
}

// The key step on a thread of its own; an accepted key goes back to the
// window, which turns to the scan display and starts the scan's thread. A
// report kept under the same key from an earlier check is sent instead,
// without consuming the key again or scanning.
void check_key_thread(std::shared_ptr<UiState> state, CheckRequest request) {
  const WorkerCount counted;
  platform::lower_current_thread_priority();
  UiState* raw = state.get();
  CheckCallbacks resend = delivery_callbacks(raw);
  // The resend goes on only while the window exists, and it first switches the window to the
  // sending screen through kWmDelivering. Returning false tells it to stop.
  resend.proceed = [raw](CheckStep) {
    if (!window_alive(*raw)) return false;
    safe_post(raw->hwnd, kWmDelivering, 0);
    return true;
  };
  // A value from resend_kept_report ends the thread here, so the key step below is skipped. An
  // abandoned outcome posts nothing.
  if (std::optional<CheckOutcome> resent = resend_kept_report(request, resend)) {
    if (resent->status != CheckStatus::abandoned) post_delivery_outcome(*state, request, *resent);
    return;
  }
  // An outcome comes back only on refusal; an empty optional means the key was accepted.
  std::optional<CheckOutcome> refused = check_key(request);
  // A window closed during the key check gets no message.
  if (!window_alive(*state)) return;
  if (refused) {
    post_payload(*state, kWmKeyRefused, std::make_unique<std::string>(refused->message));
  } else {
    // The request travels as the payload; the kWmKeyAccepted handler takes it and calls
    // launch_scan on the window thread.
    post_payload(*state, kWmKeyAccepted, std::make_unique<CheckRequest>(std::move(request)));
  }
}

// Called by the scan thread and the file walk's workers.
void report_progress(UiState* state, const ScanProgress& progress) {
  if (!window_alive(*state)) return;
  // Same pattern as report_upload: store first, post only when store_progress returns true.
  if (store_progress(*state, progress.percent, progress.status)) safe_post(state->hwnd, kWmProgress, 0);
}

// The rest of the check: scan, account names, submission.
void run_scan_thread(std::shared_ptr<UiState> state, CheckRequest request) {
  const WorkerCount counted;
  platform::lower_current_thread_priority();
  // A window closed before this thread ran starts no scan.
  if (!state->alive.load()) return;
  crash_log_phase("scan_thread");
  crash_log_write("scan thread started");

  UiState* raw = state.get();
  CheckCallbacks callbacks;
  // At submitting, shows 100% with the sending text. At scan_finished, returns false once the
  // window is gone, and every other step gets true.
  callbacks.proceed = [raw](CheckStep step) {
    if (step == CheckStep::submitting && window_alive(*raw)) {
      if (store_progress(*raw, 100, kStatusSending)) safe_post(raw->hwnd, kWmProgress, 0);
    }
    if (step != CheckStep::scan_finished) return true;
    crash_log_write("scan thread finished ok");
    return raw->alive.load();
  };
  callbacks.upload_progress = [raw](std::size_t sent, std::size_t total) { report_upload(raw, sent, total); };
  callbacks.progress = [raw](const ScanProgress& p) { report_progress(raw, p); };
  // Published under engine_mutex so the window thread can call cancel on the engine from
  // start_scan or launch_scan.
  callbacks.scan_started = [raw](const std::shared_ptr<ScanEngine>& engine) {
    std::lock_guard<std::mutex> lock(raw->engine_mutex);
    raw->engine = engine;
  };

  CheckOutcome outcome = check_after_key(request, callbacks);
  // abandoned posts nothing. scan_failed posts its message and leaves results and engine
  // untouched; on_scan_failed resets the engine on the window thread.
  switch (outcome.status) {
    case CheckStatus::abandoned: return;
    case CheckStatus::scan_failed:
      post_payload(*state, kWmScanFailed, std::make_unique<std::string>(outcome.message));
      return;
    case CheckStatus::key_refused:
    case CheckStatus::panel_unreachable:
    case CheckStatus::submitted:
    case CheckStatus::not_submitted:
    case CheckStatus::submit_failed:
      break;
  }
  {
    // Hits are stored under results_mutex before the outcome is posted, so export_results sees
    // them once the window reacts.
    std::lock_guard<std::mutex> lock(state->results_mutex);
    state->results = std::move(outcome.hits);
  }
  {
    std::lock_guard<std::mutex> lock(state->engine_mutex);
    // Dropping the engine means a later stop press finds nothing to cancel.
    state->engine.reset();
  }
  post_delivery_outcome(*state, request, outcome);
}

void message_box(const UiState* state, const std::wstring& text, const wchar_t* title, UINT icon) {
  // Owned by the window, so the box is modal to it.
  MessageBoxW(state->hwnd, text.c_str(), title, MB_OK | icon);
}

void repaint(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

void on_scan_failed(UiState* state, LPARAM lparam) {
  // Falls back to kScanFailedText when no message came with the post.
  const std::wstring text = payload_text(lparam, utf8_to_wide(kScanFailedText).c_str());
  {
    std::lock_guard<std::mutex> lock(state->engine_mutex);
    state->engine.reset();
  }
  // Cleared on the window thread, so the next start press begins a new check instead of taking the
  // stop branch.
  state->scanning = false;
  repaint(state->start_button);
  EnableWindow(state->start_button, TRUE);
  EnableWindow(state->export_button, TRUE);
  ShowWindow(state->results_list, SW_HIDE);
  ShowWindow(state->stats_panel, SW_SHOW);
  set_hint_text(state, kIdleHint);
  ShowWindow(state->hint_label, SW_SHOW);
  stop_refresh_timer(state);
  SetWindowTextW(state->status_label, kStatusReady);
  message_box(state, text, kTitleScanError, MB_ICONERROR);
}

// The report is on its way: nothing to press until the panel answered.
void show_sending_screen(UiState* state) {
  EnableWindow(state->start_button, FALSE);
  EnableWindow(state->export_button, FALSE);
  SetWindowTextW(state->status_label, kStatusSending);
  SendMessageW(state->results_list, LB_RESETCONTENT, 0, 0);
  ShowWindow(state->results_list, SW_HIDE);
  ShowWindow(state->stats_panel, SW_HIDE);
  set_hint_text(state, L"Отправка результатов модератору...\r\nНе закрывайте окно");
  ShowWindow(state->hint_label, SW_SHOW);
}

void on_submit_failed(UiState* state, LPARAM lparam) {
  // Without a payload the screen is left unchanged.
  if (lparam == 0) return;
  const std::unique_ptr<DeliveryFailure> failure = take_payload<DeliveryFailure>(lparam);
  // Moved into state->retry; delivery_failed makes the next start press go to retry_delivery
  // instead of a new check.
  state->retry = std::move(*failure);
  state->delivery_failed = true;
  state->scanning = false;
  stop_refresh_timer(state);
  repaint(state->start_button);
  EnableWindow(state->start_button, TRUE);
  EnableWindow(state->export_button, FALSE);
  const std::wstring status = utf8_to_wide(std::string(kMsgDeliveryFailed) + ": " + state->retry.message);
  SetWindowTextW(state->status_label, status.c_str());
  SendMessageW(state->results_list, LB_RESETCONTENT, 0, 0);
  ShowWindow(state->results_list, SW_HIDE);
  ShowWindow(state->stats_panel, SW_HIDE);
  // The text mentions the report saved on this computer only when kept is set.
  set_hint_text(state, state->retry.kept
                           ? L"Не удалось отправить результаты модератору.\r\n"
                             L"Отчёт сохранён на этом компьютере. Нажмите «Повторить»"
                           : L"Не удалось отправить результаты модератору.\r\nНажмите «Повторить»");
  ShowWindow(state->hint_label, SW_SHOW);
  InvalidateRect(state->results_card, nullptr, FALSE);
}

void retry_delivery(UiState* state) {
  state->delivery_failed = false;
  repaint(state->start_button);
  show_sending_screen(state);
  // std::thread copies state->retry into the worker's argument, so retry stays intact for a later
  // failure.
  start_detached(deliver_again_thread, shared_state_of(state->hwnd), state->retry);
}

}  // namespace

// Polls every 20 ms. Returns true as soon as the count reaches zero, and false once
// interval_elapsed reports timeout_ms passed with workers still counted.
bool wait_for_workers(std::uint32_t timeout_ms) {
  const DWORD start = GetTickCount();
  while (g_active_workers.load() > 0) {
    if (interval_elapsed(GetTickCount(), start, timeout_ms)) return false;
    Sleep(20);
  }
  return true;
}

bool safe_post(HWND hwnd, UINT message, LPARAM lparam) {
  // A null or destroyed handle fails quietly. True only when PostMessageW queued the message,
  // which post_payload relies on for ownership.
  if (hwnd == nullptr || !IsWindow(hwnd)) return false;
  return PostMessageW(hwnd, message, 0, lparam) != 0;
}

void start_scan(UiState* state) {
  // One button with three roles: during a scan it only cancels the engine, and the screen changes
  // when the worker reports back; after a failed delivery it retries; otherwise it starts a check.
  if (state->scanning.load()) {
    std::lock_guard<std::mutex> lock(state->engine_mutex);
    // The engine may be null before scan_started fired or after run_scan_thread reset it.
    if (state->engine) state->engine->cancel();
    SetWindowTextW(state->status_label, L"Остановка...");
    return;
  }
  if (state->delivery_failed) {
    retry_delivery(state);
    return;
  }
  CheckRequest request;
  request.deep_scan = SendMessageW(state->deep_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
  request.scan_processes = SendMessageW(state->processes_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
  request.api_url = state->api_url;

  wchar_t typed[128] = {};
  // At most 127 characters are read; GetWindowTextW truncates longer text and null-terminates it.
  GetWindowTextW(state->key_edit, typed, 128);
  request.key = normalize_typed_key(wide_to_utf8(typed));
  request.consume_key = state->require_api_key;

  // An empty normalised key stops here. Otherwise the key is checked on a worker, and the start
  // button stays disabled until kWmKeyAccepted or kWmKeyRefused enables it again.
  if (state->require_api_key) {
    if (request.key.empty()) {
      message_box(state, L"Введите ключ с панели KestrelChecker.\nКлюч действует 15 минут после генерации.", kTitleKey,
                  MB_ICONWARNING);
      return;
    }
    SetWindowTextW(state->status_label, L"Проверка ключа доступа...");
    EnableWindow(state->start_button, FALSE);
    start_detached(check_key_thread, shared_state_of(state->hwnd), std::move(request));
    return;
  }
  // When no key is required, the scan starts at once with consume_key false.
  launch_scan(shared_state_of(state->hwnd), std::move(request));
}

void launch_scan(const std::shared_ptr<UiState>& shared, CheckRequest request) {
  UiState* state = shared.get();
  if (state == nullptr || !window_alive(*state)) return;
  {
    // A still-running engine from an earlier scan is cancelled before its results are cleared.
    std::lock_guard<std::mutex> lock(state->engine_mutex);
    if (state->engine) state->engine->cancel();
  }
  {
    std::lock_guard<std::mutex> lock(state->results_mutex);
    state->results.clear();
  }
  // Counters are zeroed here; update_stats with force true redraws them below.
  state->total = state->critical_count = state->high_count = state->medium_count = state->low_count = 0;

  SendMessageW(state->results_list, LB_RESETCONTENT, 0, 0);
  ShowWindow(state->results_list, SW_HIDE);
  ShowWindow(state->stats_panel, SW_HIDE);
  set_hint_text(state, L"Сканирование...\r\nОжидайте завершения проверки");
  ShowWindow(state->hint_label, SW_SHOW);

  // Set before the thread starts, so a start press during the scan takes the stop branch.
  state->scanning = true;
  state->progress_posted = false;
  state->last_progress_tick = 0;
  state->last_stats_tick = 0;
  set_pending_progress(*state, 0, kStatusScanning);

  repaint(state->start_button);
  EnableWindow(state->export_button, FALSE);
  SetWindowTextW(state->status_label, kStatusScanning);
  state->shown_percent = 0;
  SetWindowTextW(state->percent_label, L"0%");
  InvalidateRect(state->progress_panel, nullptr, FALSE);
  update_stats(state, true);

  start_refresh_timer(state);
  // The thread gets the shared pointer, which keeps UiState alive even after the window is
  // destroyed.
  start_detached(run_scan_thread, shared, std::move(request));
}

// The player sees only a status: the list is emptied and hidden, and export is disabled.
void show_player_verdict_screen(UiState* state) {
  state->scanning = false;
  state->delivery_failed = false;
  repaint(state->start_button);
  EnableWindow(state->start_button, TRUE);
  EnableWindow(state->export_button, FALSE);

  state->shown_percent = 100;
  SetWindowTextW(state->percent_label, percent_label_text(100).c_str());
  InvalidateRect(state->progress_panel, nullptr, FALSE);
  SetWindowTextW(state->status_label, kVerdictStatus);

  SendMessageW(state->results_list, LB_RESETCONTENT, 0, 0);
  ShowWindow(state->results_list, SW_HIDE);
  ShowWindow(state->stats_panel, SW_HIDE);
  set_hint_text(state, L"Модератору пришли результаты.\r\nДождитесь вердикта");
  ShowWindow(state->hint_label, SW_SHOW);
  InvalidateRect(state->results_card, nullptr, FALSE);
  stop_refresh_timer(state);
}

void export_results(UiState* state) {
  // The default name; the buffer size matches nMaxFile.
  wchar_t file[260] = L"scan_results.json";
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = state->hwnd;
  // The literal's own terminating null supplies the second null the filter list needs.
  dialog.lpstrFilter = L"JSON\0*.json\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = 260;
  dialog.lpstrDefExt = L"json";
  dialog.Flags = OFN_OVERWRITEPROMPT;
  // A cancel or an error writes nothing.
  if (!GetSaveFileNameW(&dialog)) return;
  // Held through the write, so run_scan_thread cannot replace results midway.
  std::lock_guard<std::mutex> lock(state->results_mutex);
  write_scan_report(path_from_wide(file), state->results, std::nullopt);
}

bool handle_flow_message(UiState* state, UINT message, LPARAM lparam) {
  switch (message) {
    // No payload: the latest values come from the pending-progress fields.
    case kWmProgress:
      progress_message_received(*state);
      apply_pending_progress(state);
      apply_pending_status(state);
      return true;
    case kWmScanDone:
      // Forces 100% and the verdict status before the verdict screen takes over.
      set_pending_progress(*state, 100, kVerdictStatus);
      apply_pending_progress(state);
      apply_pending_status(state);
      show_player_verdict_screen(state);
      return true;
    case kWmKeyAccepted: {
      // Re-enabled even when the payload is missing, so the button never stays locked.
      EnableWindow(state->start_button, TRUE);
      if (lparam != 0) {
        auto request = take_payload<CheckRequest>(lparam);
        launch_scan(shared_state_of(state->hwnd), std::move(*request));
      }
      return true;
    }
    case kWmKeyRefused: {
      const std::wstring text = payload_text(lparam, L"Недействительный ключ");
      EnableWindow(state->start_button, TRUE);
      SetWindowTextW(state->status_label, kStatusReady);
      message_box(state, text, kTitleKey, MB_ICONERROR);
      return true;
    }
    case kWmScanFailed: on_scan_failed(state, lparam); return true;
    case kWmDelivering: show_sending_screen(state); return true;
    case kWmSubmitFailed: on_submit_failed(state, lparam); return true;
    // false lets the caller handle the message itself.
    default: return false;
  }
}

}  // namespace kestrel
