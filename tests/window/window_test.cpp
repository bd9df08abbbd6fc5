// The player window as a player meets it: the Windows build under Wine on a
// virtual X display (Xvfb), typed into and clicked with xdotool, looked at
// with screenshots (ImageMagick's import) and read from outside with the
// window probe (tests/helpers/window_probe.cpp), against a real panel on a
// free loopback port named in the address file beside the executable.
//
// Screenshots are kept in $KESTREL_ARTIFACTS_DIR (scripts/run-tests.sh sets
// build/artifacts/gui), else in a temporary folder.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/panel_client.h"
#include "e2e/target.h"
#include "support/deflated.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kVerdict = "Модератору пришли результаты. Дождитесь вердикта";
constexpr const char* kReady = "Готов к сканированию";

struct Colour {
  int r = 0, g = 0, b = 0;
};
std::ostream& operator<<(std::ostream& os, const Colour& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
int distance(const Colour& a, const Colour& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The accent the tests configure, and what the window derives from it.
constexpr const char* kAccentSetting = "#10B981";
constexpr Colour kAccent{16, 185, 129};
constexpr Colour kAccentDark{13, 157, 109};
constexpr Colour kBg{17, 24, 39};
constexpr Colour kPanel{31, 41, 55};
constexpr Colour kInput{55, 65, 81};

// A screenshot of the whole virtual screen, in memory.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Colour at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1000, -1000, -1000};
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Reads a binary PPM (P6, maxval 255).
Image read_ppm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maxval;
  in.get();
  image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  if (magic != "P6" || maxval != 255 || !in) image = {};
  return image;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A virtual X display of its own (Xvfb picks a free number), large enough for
// the window at 150 %.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = start_process({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1280x24", "-nolisten",
                             "tcp"},
                            {}, false);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (server_) server_->kill();
  }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<BackgroundProcess> server_;
  std::string name_;
};

struct Control {
  bool visible = false;
  bool enabled = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
};

struct MessageBoxSeen {
  int ok_x = 0, ok_y = 0;
  std::string title;
  std::string text;
};

// What the probe reports about the window.
struct WindowView {
  bool found = false;
  int x = 0, y = 0, width = 0, height = 0;  // client area on the screen
  std::map<int, Control> controls;
  std::vector<MessageBoxSeen> boxes;

  std::string text(int id) const {
    const auto it = controls.find(id);
    return it == controls.end() ? "" : it->second.text;
  }
};

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      out += n == 'r' ? '\r' : n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

WindowView parse_view(const std::string& report) {
  WindowView view;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "window") {
      int found = 0;
      in >> found;
      view.found = found != 0;
    } else if (kind == "client") {
      in >> view.x >> view.y >> view.width >> view.height;
    } else if (kind == "control") {
      int id = 0, visible = 0, enabled = 0;
      Control c;
      in >> id >> visible >> enabled >> c.x >> c.y >> c.width >> c.height;
      c.visible = visible != 0;
      c.enabled = enabled != 0;
      std::string rest;
      std::getline(in, rest);
      c.text = unescape(rest.empty() ? rest : rest.substr(1));
      if (id != 0) view.controls[id] = c;
    } else if (kind == "box") {
      MessageBoxSeen box;
      in >> box.ok_x >> box.ok_y;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty()) rest = rest.substr(1);
      const size_t tab = rest.find('\t');
      box.title = unescape(rest.substr(0, tab));
      box.text = tab == std::string::npos ? "" : unescape(rest.substr(tab + 1));
      view.boxes.push_back(box);
    }
  }
  return view;
}

fs::path artifacts_dir() {
  static const fs::path dir = [] {
    const char* env = std::getenv("KESTREL_ARTIFACTS_DIR");
    fs::path d = env != nullptr && *env != '\0' ? fs::path(env) : fs::temp_directory_path() / "kestrel-gui-artifacts";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A panel that answers the key check only after a delay, and keeps every
// request (the real panel cannot be slowed down).
class SlowPanel {
 public:
  explicit SlowPanel(std::chrono::milliseconds delay) : delay_(delay) {}
  std::string url() const { return server_.base_url(); }
  std::vector<test::HttpRequest> requests() const { return server_.requests(); }

 private:
  test::HttpReply handle(const test::HttpRequest& request) {
    if (request.target == "/api/keys/consume") {
      std::this_thread::sleep_for(delay_);
      return {200, R"({"ok":true,"key":"SLOW-KEY"})"};
    }
    return {200, R"({"ok":true,"log_id":1})"};
  }
  std::chrono::milliseconds delay_;
  test::TestHttpServer server_{[this](const test::HttpRequest& r) { return handle(r); }};
};

// One display for the whole run. Wine draws on the display its desktop
// process was started with, so the prefix's Wine server is ended before the
// first window (its desktop then starts on this display) and after the last
// (so that later programs in the prefix do not inherit a display that is
// gone).
class DisplayEnvironment : public ::testing::Environment {
 public:
  static const VirtualDisplay* display() { return display_.get(); }
  void SetUp() override {
    stop_wine_server();
    display_ = std::make_unique<VirtualDisplay>();
  }
  void TearDown() override {
    stop_wine_server();
    display_.reset();
  }
  // Every Wine process of the prefix ends; the next starts afresh (and reads
  // the display settings of the registry again).
  static void stop_wine_server() {
    const char* prefix = std::getenv("KESTREL_WINE_PREFIX");
    if (prefix == nullptr) return;
    run_process({"wineserver", "-k"}, {{"WINEPREFIX", prefix}}, 60s);
    run_process({"wineserver", "-w"}, {{"WINEPREFIX", prefix}}, 60s);
  }

 private:
  static inline std::unique_ptr<VirtualDisplay> display_;
};

const auto* const kDisplayEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = make_target("windows");
    if (!windows_) GTEST_SKIP() << "the Windows build is not available";
    native_ = make_target("native");
    if (!native_) GTEST_SKIP() << "the native build (for the panel) is not available";
    const fs::path probe = windows_->exe_dir() / "tests" / "kestrel_window_probe.exe";
    if (!fs::exists(probe)) GTEST_SKIP() << "no window probe beside the Windows build";
    probe_ = probe.string();
    if (display_name().empty()) GTEST_SKIP() << "Xvfb did not start";
    windows_->reset_user_data();
    write_settings(R"("scan_processes": false)");
  }

  void TearDown() override {
    if (window_) {
      probe({"close"});
      if (!window_->wait(10s)) window_->kill();
    }
  }

  // settings.json in the Windows profile: the test's accent and the given
  // members.
  void write_settings(const std::string& members) {
    const fs::path dir = windows_->home() / ".kestrelchecker";
    fs::create_directories(dir);
    std::ofstream(dir / "settings.json") << "{\n  " << members << ",\n  \"accent_color\": \"" << kAccentSetting
                                         << "\"\n}\n";
  }

  static std::string display_name() {
    const VirtualDisplay* display = DisplayEnvironment::display();
    return display != nullptr ? display->name() : "";
  }

  std::map<std::string, std::string> wine_env() const {
    return {{"WINEPREFIX", std::getenv("KESTREL_WINE_PREFIX")}, {"WINEDEBUG", "-all"}, {"DISPLAY", display_name()}};
  }

  // Starts the window from a copy of the executable whose address file names
  // `panel_url`, and waits until it is on the screen.
  void open_window(const std::string& panel_url, const std::string& wine_debug = "-all") {
    std::ofstream(exe_dir_.path() / "panel_address.txt") << "# the test's panel\n" << panel_url << "\n";
    const fs::path exe = exe_dir_.path() / "KestrelChecker.exe";
    if (!fs::exists(exe)) fs::copy_file(windows_->exe_dir() / "KestrelChecker.exe", exe);
    auto env = wine_env();
    env["WINEDEBUG"] = wine_debug;
    window_ = start_process({"wine", exe.string()}, env, false);
    ASSERT_TRUE(wait_for([](const WindowView& v) { return v.found && v.controls.count(1004) > 0; }, 60s))
        << "the window did not appear";
    // The first paint.
    std::this_thread::sleep_for(700ms);
  }

  WindowView view() const { return parse_view(probe({}).out); }

  // The probe following the status line and percentage in the background.
  std::unique_ptr<BackgroundProcess> start_watch() const {
    auto watch = start_process({"wine", probe_, "watch"}, wine_env(), false);
    EXPECT_TRUE(watch->wait_for_output([](const std::string& out) { return out.find('\n') != std::string::npos; }, 30s))
        << "the watch did not start";
    return watch;
  }

  RunResult probe(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"wine", probe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, wine_env(), 30s);
  }

  // Polls the window until `done` holds; the last view in last_view_.
  bool wait_for(const std::function<bool(const WindowView&)>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      last_view_ = view();
      if (done(last_view_)) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  void xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_process(argv, {{"DISPLAY", display_name()}}, 30s);
    EXPECT_EQ(r.exit_code, 0) << "xdotool " << r.err;
  }

  // A click at client coordinates of the window.
  void click(int x, int y) {
    xdotool({"mousemove", "--sync", std::to_string(last_view_.x + x), std::to_string(last_view_.y + y), "click",
             "1"});
  }
  void click_control(int id) {
    const Control& c = last_view_.controls.at(id);
    click(c.x + c.width / 2, c.y + c.height / 2);
  }
  void type_key(const std::string& text) {
    click_control(1001);
    xdotool({"type", "--delay", "20", text});
  }

  // Saves the screen as <name>.png among the artefacts and returns it.
  Image screenshot(const std::string& name) {
    const fs::path png = artifacts_dir() / (name + ".png");
    const fs::path ppm = exe_dir_.path() / (name + ".ppm");
    const RunResult shot = run_process({"import", "-display", display_name(), "-window", "root", png.string()}, {}, 60s);
    EXPECT_EQ(shot.exit_code, 0) << shot.err;
    const RunResult conv = run_process({"convert", png.string(), ppm.string()}, {}, 60s);
    EXPECT_EQ(conv.exit_code, 0) << conv.err;
    return read_ppm(ppm);
  }

  // A pixel at client coordinates.
  Colour pixel(const Image& image, int x, int y) const { return image.at(last_view_.x + x, last_view_.y + y); }

  // The colour nearest to `wanted` within a client rectangle.
  int nearest(const Image& image, int left, int top, int right, int bottom, const Colour& wanted) const {
    int best = 1000;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) best = std::min(best, distance(pixel(image, x, y), wanted));
    }
    return best;
  }

  // The message box the window shows, once there is one.
  std::optional<MessageBoxSeen> wait_for_box(std::chrono::seconds timeout) {
    if (!wait_for([](const WindowView& v) { return !v.boxes.empty(); }, timeout)) return std::nullopt;
    return last_view_.boxes.front();
  }
  void dismiss(const MessageBoxSeen& box) {
    xdotool({"mousemove", "--sync", std::to_string(box.ok_x), std::to_string(box.ok_y), "click", "1"});
    EXPECT_TRUE(wait_for([](const WindowView& v) { return v.boxes.empty(); }, 20s)) << "the box stayed";
  }

  std::unique_ptr<RunningPanel> start_native_panel() {
    native_->reset_user_data();
    return start_panel(*native_);
  }

  // Waits for the verdict screen after a start.
  void expect_verdict_screen(std::chrono::seconds timeout) {
    // The screen changes control by control within one message and the
    // watch may sample between them: wait for the last changes (the hint and
    // its visibility) too.
    ASSERT_TRUE(wait_for(
        [](const WindowView& v) {
          return (v.text(1006) == kVerdict && v.text(1013) == "100%" && v.controls.count(1009) &&
                  v.text(1009) == "Модератору пришли результаты.\r\nДождитесь вердикта" &&
                  v.controls.at(1009).visible && !v.controls.at(1011).visible) ||
                 !v.boxes.empty();
        },
        timeout))
        << "still: " << last_view_.text(1006);
    ASSERT_TRUE(last_view_.boxes.empty()) << last_view_.boxes.front().title << ": " << last_view_.boxes.front().text;
    EXPECT_EQ(last_view_.text(1013), "100%");
    EXPECT_EQ(last_view_.text(1009), "Модератору пришли результаты.\r\nДождитесь вердикта");
    EXPECT_TRUE(last_view_.controls.at(1009).visible);
    EXPECT_FALSE(last_view_.controls.at(1011).visible) << "the counters are hidden after a scan";
    EXPECT_FALSE(last_view_.controls.at(1008).enabled) << "no export on the verdict screen";
    EXPECT_TRUE(last_view_.controls.at(1004).enabled);
  }

  std::unique_ptr<Target> windows_;
  std::unique_ptr<Target> native_;
  std::string probe_;
  test::TempDir exe_dir_{"kestrel-window-exe"};
  std::unique_ptr<BackgroundProcess> window_;
  WindowView last_view_;
};

TEST_F(PlayerWindow, LooksAsDesignedBeforeAScan) {
  SlowPanel panel(0ms);
  ASSERT_NO_FATAL_FAILURE(open_window(panel.url(), "+loaddll"));
  const WindowView& v = last_view_;

  // The controls, their places and texts.
  struct Expected {
    int id;
    int x, y, width, height;
    const char* text;
    bool enabled;
  };
  const int H = v.height;
  const Expected kControls[] = {
      {1001, 142, 116, 794, 34, "", true},
      {1002, 24, 162, 260, 26, "  Глубокое сканирование", true},
      {1003, 304, 162, 260, 26, "  Проверка процессов", true},
      {1004, 24, 200, 280, 44, "", true},
      {1008, 320, 200, 200, 44, "", false},
      {1006, 24, 256, 842, 22, kReady, true},
      {1013, 876, 256, 60, 22, "0%", true},
      {1010, 24, 284, 912, 18, "", true},
      {1011, 24, 312, 912, 72, "", true},
      {1012, 24, 396, 912, H - 450, "", true},
      {1007, 40, 438, 880, H - 500, "", true},
      {1009, 60, (H - 500) / 2 + 398, 840, 80,
       "Нажмите «Начать сканирование» для проверки системы\r\nна чит-клиенты и запрещённые моды (.exe, .jar и др.)",
       true},
      {1014, v.width - 224, H - 28, 210, 18, "powered by tarnwick", true},
  };
  for (const auto& e : kControls) {
    SCOPED_TRACE(e.id);
    ASSERT_EQ(v.controls.count(e.id), 1u);
    const Control& c = v.controls.at(e.id);
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(c.enabled, e.enabled);
    EXPECT_EQ(std::vector<int>({c.x, c.y, c.width, c.height}), std::vector<int>({e.x, e.y, e.width, e.height}));
    EXPECT_EQ(c.text, e.text);
  }

  // The manifest is read: the common controls come from the side-by-side
  // assembly 6.0, not from the system folder (Wine's loader trace names it).
  EXPECT_NE(lower(window_->err()).find("winsxs\\\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0"),
            std::string::npos)
      << window_->err();

  const Image shot = screenshot("01-start");
  ASSERT_GT(shot.width, 0);
  // Header gradient: the configured accent at the top, 85 % of it at the bottom.
  EXPECT_LE(distance(pixel(shot, 480, 0), kAccent), 3) << pixel(shot, 480, 0);
  EXPECT_LE(distance(pixel(shot, 480, 99), kAccentDark), 3) << pixel(shot, 480, 99);
  // The white logo with the accent "K", the window's dark background, the
  // start button in the accent, the disabled export button, the empty bar.
  EXPECT_LE(distance(pixel(shot, 28, 48), Colour{255, 255, 255}), 0) << pixel(shot, 28, 48);
  EXPECT_LE(nearest(shot, 30, 28, 72, 70, kAccent), 8);
  EXPECT_EQ(distance(pixel(shot, 10, 300), kBg), 0) << pixel(shot, 10, 300);
  EXPECT_EQ(distance(pixel(shot, 940, 250), kBg), 0) << pixel(shot, 940, 250);
  EXPECT_EQ(distance(pixel(shot, 34, 222), kAccent), 0) << pixel(shot, 34, 222);
  EXPECT_EQ(distance(pixel(shot, 330, 222), kInput), 0) << pixel(shot, 330, 222);
  EXPECT_EQ(distance(pixel(shot, 480, 293), kInput), 0) << pixel(shot, 480, 293);
  EXPECT_EQ(distance(pixel(shot, 30, 420), kPanel), 0) << pixel(shot, 30, 420);
  // The check boxes' labels in the window's light text colour, not the
  // theme's dark one.
  for (const int left : {50, 330}) EXPECT_LE(nearest(shot, left, 166, left + 150, 184, Colour{249, 250, 251}), 40);
  // The five counters: card background, and a "0" in each card's colour.
  const Colour kCounters[] = {{156, 163, 175}, {239, 68, 68}, {249, 115, 22}, {234, 179, 8}, {34, 197, 94}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const int x = 24 + i * (176 + 8);
    EXPECT_EQ(distance(pixel(shot, x + 10, 312 + 36), kPanel), 0) << pixel(shot, x + 10, 348);
    EXPECT_LE(nearest(shot, x + 60, 338, x + 116, 376, kCounters[i]), 12);
  }

  // Start with an empty field: the warning, nothing sent.
  click_control(1004);
  const auto box = wait_for_box(20s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Ключ доступа");
  EXPECT_EQ(box->text, "Введите ключ с панели KestrelChecker.\nКлюч действует 15 минут после генерации.");
  screenshot("02-empty-key");
  dismiss(*box);
  EXPECT_TRUE(panel.requests().empty());

  // The footer follows the size: 224 pixels from the right, 28 from the bottom.
  const std::string wid = [&] {
    const RunResult r = run_process({"xdotool", "search", "--name", "Minecraft Cheat Scanner"},
                                    {{"DISPLAY", display_name()}}, 30s);
    return r.out.substr(0, r.out.find('\n'));
  }();
  ASSERT_FALSE(wid.empty());
  xdotool({"windowsize", wid, "1100", "900"});
  ASSERT_TRUE(wait_for([](const WindowView& w) { return w.width > 960; }, 20s));
  const Control& footer = last_view_.controls.at(1014);
  EXPECT_EQ(footer.x, last_view_.width - 224);
  EXPECT_EQ(footer.y, last_view_.height - 28);
  EXPECT_EQ(last_view_.controls.at(1012).height, H - 450) << "the card keeps its size";
}

// The system set to 150 % (144 DPI, the LogPixels value of the profile):
// the window, per-monitor DPI aware, lays itself out at 1.5 times the
// design's pixels with fonts to match, instead of being stretched.
TEST_F(PlayerWindow, LayoutScalesAt144Dpi) {
  const auto reg = [this](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wine", "reg"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = wine_env();
    env["DISPLAY"] = "";
    return run_process(argv, env, 60s);
  };
  const char* const kDesktop = "HKCU\\Control Panel\\Desktop";
  const RunResult before = reg({"query", kDesktop, "/v", "LogPixels"});
  // Restores the profile's setting whatever happens below.
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] {
    if (window_) {
      probe({"close"});
      if (!window_->wait(10s)) window_->kill();
      window_.reset();
    }
    if (before.exit_code == 0 && before.out.find("0x") != std::string::npos) {
      const std::string value = before.out.substr(before.out.find("0x"));
      reg({"add", kDesktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
           std::to_string(std::stoul(value.substr(0, value.find_first_of("\r\n")), nullptr, 16)), "/f"});
    } else {
      reg({"delete", kDesktop, "/v", "LogPixels", "/f"});
    }
    DisplayEnvironment::stop_wine_server();
  }};
  ASSERT_EQ(reg({"add", kDesktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"}).exit_code, 0);
  DisplayEnvironment::stop_wine_server();

  SlowPanel panel(0ms);
  ASSERT_NO_FATAL_FAILURE(open_window(panel.url()));
  const WindowView& v = last_view_;
  const auto s = [](int design) { return design * 3 / 2; };
  struct Expected {
    int id;
    int x, y, width, height;
  };
  const int H = v.height;
  const Expected kControls[] = {
      {1001, s(142), s(116), s(794), s(34)},
      {1002, s(24), s(162), s(260), s(26)},
      {1003, s(304), s(162), s(260), s(26)},
      {1004, s(24), s(200), s(280), s(44)},
      {1008, s(320), s(200), s(200), s(44)},
      {1006, s(24), s(256), s(842), s(22)},
      {1013, s(876), s(256), s(60), s(22)},
      {1010, s(24), s(284), s(912), s(18)},
      {1011, s(24), s(312), s(912), s(72)},
      {1012, s(24), s(396), s(912), H - s(450)},
      {1007, s(40), s(438), s(880), H - s(500)},
      {1009, s(60), (H - s(500)) / 2 + s(398), s(840), s(80)},
      {1014, v.width - s(224), H - s(28), s(210), s(18)},
  };
  EXPECT_GE(v.width, s(900)) << "the window is scaled too";
  for (const auto& e : kControls) {
    SCOPED_TRACE(e.id);
    ASSERT_EQ(v.controls.count(e.id), 1u);
    const Control& c = v.controls.at(e.id);
    EXPECT_TRUE(c.visible);
    EXPECT_EQ(std::vector<int>({c.x, c.y, c.width, c.height}), std::vector<int>({e.x, e.y, e.width, e.height}));
  }
  const Image shot = screenshot("09-start-144dpi");
  ASSERT_GT(shot.width, 0);
  // The header, the start button and the bar where the scaled layout puts
  // them; the logo's white circle at its scaled place.
  EXPECT_LE(distance(pixel(shot, s(480), 0), kAccent), 3) << pixel(shot, s(480), 0);
  EXPECT_LE(distance(pixel(shot, s(28), s(48)), Colour{255, 255, 255}), 0) << pixel(shot, s(28), s(48));
  EXPECT_EQ(distance(pixel(shot, s(34), s(222)), kAccent), 0) << pixel(shot, s(34), s(222));
  EXPECT_EQ(distance(pixel(shot, s(480), s(293)), kInput), 0) << pixel(shot, s(480), s(293));
  EXPECT_EQ(distance(pixel(shot, 10, s(300)), kBg), 0) << pixel(shot, 10, s(300));
  // The check boxes' labels in the window's light text colour.
  EXPECT_LE(nearest(shot, s(50), s(166), s(240), s(184), Colour{249, 250, 251}), 40);
}

TEST_F(PlayerWindow, KeyScanVerdictAndTheReportInThePanel) {
  const auto panel = start_native_panel();
  ASSERT_TRUE(panel);
  const std::string key = panel->generate_key();
  ASSERT_FALSE(key.empty());
  ASSERT_NO_FATAL_FAILURE(open_window(panel->base_url()));

  type_key("  " + lower(key) + "  ");
  auto watch = start_watch();
  click_control(1004);
  ASSERT_NO_FATAL_FAILURE(expect_verdict_screen(180s));
  const Image shot = screenshot("03-verdict");
  EXPECT_EQ(distance(pixel(shot, 480, 293), kAccent), 0) << "a full bar: " << pixel(shot, 480, 293);

  // On the way: the key check, the scan's phases, percentages between 0 and
  // 100, in this order.
  const std::string seen = unescape(watch->out());
  std::printf("progress seen by the watch:\n%s", seen.c_str());
  const size_t checking = seen.find("\tПроверка ключа доступа...");
  const size_t verdict = seen.find(std::string("100%\t") + kVerdict);
  EXPECT_NE(verdict, std::string::npos);
  // The watch samples every few milliseconds, and under Wine on an empty
  // profile the key check and every step of the scan are short: any of them
  // can pass unseen (the report found under the key below shows the key was
  // checked). At least one step of the scan must be seen, and what is seen
  // stands in order: the key check, the scan's steps, the verdict.
  const char* const kPhases[] = {
      "\tСканирование...",          "\tСканирование файлов и JAR...", "\tJava процессы и память...",
      "\tРеестр Windows...",        "\tИстория браузера...",          "\tАнти-форензика...",
      "\tShellbag / JumpList / Recent...", "\tUSB / Minecraft / Система...", "\tUSN Journal (JournalTrace)...",
  };
  size_t last = checking == std::string::npos ? 0 : checking;
  int phases_seen = 0;
  for (const char* phase : kPhases) {
    const size_t at = seen.find(phase);
    if (at == std::string::npos) continue;
    ++phases_seen;
    EXPECT_LT(last, at) << phase;
    last = at;
  }
  EXPECT_GT(phases_seen, 0) << "no step of the scan was seen";
  EXPECT_LT(last, verdict);
  bool between = false;
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) {
    const int percent = std::atoi(line.c_str() + std::string("progress ").size());
    between = between || (percent > 0 && percent < 100);
  }
  EXPECT_TRUE(between) << "the percentage never moved between 0 and 100";

  // The report, under the key as the panel issued it.
  const HttpReply found = panel->get("/api/scans/by-key/" + key);
  ASSERT_EQ(found.status, 200);
  const auto log = nlohmann::json::parse(found.body);
  ASSERT_TRUE(log.at("found").get<bool>()) << found.body;
  EXPECT_EQ(log.at("log").at("key_code"), key);

  // Start again with the same key: the panel's refusal in a box, back to idle.
  click_control(1004);
  const auto box = wait_for_box(60s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Ключ доступа");
  EXPECT_EQ(box->text, "Ключ уже использован");
  screenshot("04-used-key");
  dismiss(*box);
  EXPECT_EQ(last_view_.text(1006), kReady);
  EXPECT_TRUE(last_view_.controls.at(1004).enabled);
}

TEST_F(PlayerWindow, StopDuringTheWalkStillSubmitsThePartialFindings) {
  // A cheat in the mods folder (walked first) and a large tree in Downloads.
  const fs::path roaming = windows_->home() / "AppData" / "Roaming" / ".minecraft" / "mods";
  const fs::path downloads = windows_->home() / "Downloads" / "kestrel-window-fixture";
  constexpr int kFixtureFiles = 40000;
  struct Cleanup {
    std::vector<fs::path> paths;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& p : paths) fs::remove_all(p, ec);
    }
  } cleanup{{roaming.parent_path(), downloads}};
  fs::create_directories(roaming);
  std::ofstream(roaming / "wurstclient.jar") << "not really an archive";
  for (int d = 0; d < kFixtureFiles / 500; ++d) {
    const fs::path dir = downloads / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 500; ++f) std::ofstream(dir / ("note" + std::to_string(f) + ".txt")) << "nothing here";
  }

  const auto panel = start_native_panel();
  ASSERT_TRUE(panel);
  const std::string key = panel->generate_key();
  ASSERT_NO_FATAL_FAILURE(open_window(panel->base_url()));
  type_key(key);
  // The probe presses stop as soon as the walk's running count
  // ("Сканирование файлов... (400)") is on the screen.
  auto stopper = start_process({"wine", probe_, "stop-in-walk"}, wine_env(), false);
  ASSERT_TRUE(stopper->wait_for_output([](const std::string& out) { return out.find("ready") != std::string::npos; },
                                       30000ms));
  click_control(1004);
  ASSERT_TRUE(stopper->wait_for_output(
      [](const std::string& out) { return out.find("stopped at") != std::string::npos; }, 120000ms))
      << "the walk never showed: " << stopper->out();
  ASSERT_NO_FATAL_FAILURE(expect_verdict_screen(180s));
  std::this_thread::sleep_for(500ms);  // the repaint of the bar and buttons
  screenshot("05-stopped-verdict");

  const HttpReply found = panel->get("/api/scans/by-key/" + key);
  const auto log = nlohmann::json::parse(found.body);
  ASSERT_TRUE(log.at("found").get<bool>()) << found.body;
  const auto& report = log.at("log");
  EXPECT_LT(report.at("files_checked").get<int>(), kFixtureFiles) << "the walk was not stopped";
  EXPECT_NE(report.dump().find("wurstclient.jar"), std::string::npos) << "the finding before the stop is missing";
}

// The panel stops between the key and the report: the window says the report
// did not arrive and offers «Повторить»; once the panel is back, «Повторить»
// delivers the kept report and only then does the verdict screen come.
TEST_F(PlayerWindow, FailedDeliveryAndRetry) {
  std::mutex mutex;
  std::unique_ptr<RunningPanel> panel = start_native_panel();
  ASSERT_TRUE(panel);
  const std::string key = panel->generate_key();
  // In front of the panel, at the address the window is given: the key goes
  // through, then the panel is stopped; later requests reach whatever panel
  // runs then (a deflated report inflated).
  test::TestHttpServer front([&](const test::HttpRequest& r) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!panel) return test::HttpReply{0, "", "", true};
    const HttpReply answer = panel->post(r.target, test::report_sent(r));
    if (r.target == "/api/keys/consume") panel.reset();
    return test::HttpReply{static_cast<int>(answer.status), answer.body};
  });
  ASSERT_NO_FATAL_FAILURE(open_window(front.base_url()));
  type_key(key);
  click_control(1004);
  const std::string failed = "Не удалось отправить результаты модератору: Не удалось отправить результат на панель";
  const std::string hint =
      "Не удалось отправить результаты модератору.\r\nОтчёт сохранён на этом компьютере. Нажмите «Повторить»";
  // The status and the hint below it are two controls set one after the
  // other; the watch may sample between them, so wait for the whole screen.
  ASSERT_TRUE(wait_for(
      [&](const WindowView& v) {
        return (v.text(1006) == failed && v.text(1009) == hint && v.controls.count(1009) &&
                v.controls.at(1009).visible) ||
               !v.boxes.empty();
      },
      180s))
      << "still: " << last_view_.text(1006) << " / " << last_view_.text(1009);
  ASSERT_TRUE(last_view_.boxes.empty()) << last_view_.boxes.front().text;
  EXPECT_TRUE(last_view_.controls.at(1009).visible);
  EXPECT_TRUE(last_view_.controls.at(1004).enabled) << "«Повторить» can be pressed";
  const fs::path unsent = windows_->home() / ".kestrelchecker" / "unsent";
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(unsent, ec), fs::directory_iterator()), 1) << "the report is kept";
  screenshot("07-delivery-failed");

  {
    const std::lock_guard<std::mutex> lock(mutex);
    panel = start_panel(*native_);
  }
  ASSERT_TRUE(panel);
  click_control(1004);
  ASSERT_NO_FATAL_FAILURE(expect_verdict_screen(120s));
  screenshot("08-delivered-after-retry");
  const std::lock_guard<std::mutex> lock(mutex);
  const HttpReply found = panel->get("/api/scans/by-key/" + key);
  const auto log = nlohmann::json::parse(found.body);
  ASSERT_TRUE(log.at("found").get<bool>()) << found.body;
  EXPECT_EQ(log.at("log").at("key_code"), key);
  EXPECT_EQ(std::distance(fs::directory_iterator(unsent, ec), fs::directory_iterator()), 0) << "delivered, not kept";
}

TEST_F(PlayerWindow, ClosingDuringTheKeyCheckStartsNoScan) {
  SlowPanel panel(4000ms);
  ASSERT_NO_FATAL_FAILURE(open_window(panel.url()));
  type_key("kc-slow-key");
  click_control(1004);
  ASSERT_TRUE(wait_for([](const WindowView& v) { return v.text(1006) == "Проверка ключа доступа..."; }, 30s));
  EXPECT_FALSE(last_view_.controls.at(1004).enabled) << "start is disabled while the key is checked";
  screenshot("06-key-check");
  probe({"close"});
  const auto ended = window_->wait(30s);
  ASSERT_TRUE(ended) << "the program did not end with its window";
  EXPECT_EQ(ended->exit_code, 0);
  window_.reset();
  // Long enough for the panel's delayed acceptance and a scan's submission.
  std::this_thread::sleep_for(6s);
  const auto requests = panel.requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/keys/consume");
  EXPECT_NE(requests[0].body.find("KC-SLOW-KEY"), std::string::npos) << requests[0].body;
  for (const auto& r : requests) EXPECT_NE(r.target, "/api/scans/submit");
}

}  // namespace
}  // namespace kestrel::e2e
