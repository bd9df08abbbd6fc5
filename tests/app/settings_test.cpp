// Settings file and panel address.
#include "app/settings.h"

#include <gtest/gtest.h>

#include "support/profile.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// panel_address.txt is read first, then panel.url, then the default. In each file the first line
// that is neither blank nor a comment is taken; a comment is a "#" after any leading blanks. That
// line is trimmed of blanks, tabs and CR, while inner spaces stay. A leading UTF-8 byte-order mark
// is skipped. A file whose first meaningful line is "[InternetShortcut]" yields nothing and falls
// through, as an empty or comment-only file does.
TEST(PanelAddress, AddressFilesInOrder) {
  struct Case {
    const char* name;
    const char* address_txt;  // null: no such file
    const char* panel_url;
    const char* expected;
  };
  const Case kCases[] = {
      {"no files", nullptr, nullptr, "http://127.0.0.1:8080"},
      {"comments, blank line, blanks and a carriage return",
       "# panel of the server\n\n   \t\n  \thttp://10.0.0.5:9000/  \t\r\nhttp://ignored\n", nullptr,
       "http://10.0.0.5:9000/"},
      {"indented comment", "   # not this\nhttp://a", nullptr, "http://a"},
      {"last line without a line feed", "\n\nhttps://panel.example", nullptr, "https://panel.example"},
      {"text is taken as it is", "panel host with spaces inside\n", nullptr, "panel host with spaces inside"},
      {"only comments fall through to panel.url", "# a\n#b\n\r\n", "http://second:1\n", "http://second:1"},
      {"only comments and no panel.url", "# a\n", nullptr, "http://127.0.0.1:8080"},
      {"address file wins over panel.url", "http://first\n", "http://second\n", "http://first"},
      {"empty address file", "", "http://second", "http://second"},
      {"internet shortcut is never an address", nullptr, "[InternetShortcut]\nURL=http://x\nhttp://y\n",
       "http://127.0.0.1:8080"},
      {"shortcut header after comments", nullptr, "# c\n  [InternetShortcut]\nhttp://y\n", "http://127.0.0.1:8080"},
      {"a shortcut address file falls through", "[InternetShortcut]\nURL=http://x\n", "http://second",
       "http://second"},
      {"byte-order mark before a comment", "\xEF\xBB\xBF# panel\r\nhttp://10.0.0.5:9000\r\n", nullptr,
       "http://10.0.0.5:9000"},
      {"byte-order mark before the address", "\xEF\xBB\xBFhttp://10.0.0.5:9000\r\n", nullptr, "http://10.0.0.5:9000"},
      {"byte-order mark before a shortcut", nullptr, "\xEF\xBB\xBF[InternetShortcut]\r\nURL=http://x\r\n",
       "http://127.0.0.1:8080"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // A fresh temporary directory per case keeps one case's files from reaching the next.
    if (c.address_txt) test::write_file(dir / "panel_address.txt", c.address_txt);
    if (c.panel_url) test::write_file(dir / "panel.url", c.panel_url);
    EXPECT_EQ(resolve_panel_url_in(dir.path()), c.expected);
  }
}

// The default is the loopback panel on port 8080, 21 characters long.
TEST(PanelAddress, DefaultIsLoopbackPanel) {
  EXPECT_STREQ(kDefaultPanelUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(std::string(kDefaultPanelUrl).size(), 21u);
}

// Booleans are recognised only as exact sequences with one blank after the colon, so the compact
// form leaves every default unchanged. For accent_color, the colon may have blanks around it, and
// the quoted value is taken unvalidated up to the next quote. In the second accent case, the value
// therefore ends in a literal backslash. An empty value, a missing closing quote or a missing
// colon keeps "#7C3AED".
TEST(SettingsFile, RecognisedSequences) {
  struct Case {
    const char* name;
    const char* text;
    bool deep_scan;
    bool scan_processes;
    bool require_api_key;
    const char* accent;
  };
  const Case kCases[] = {
      {"empty", "", false, true, true, "#7C3AED"},
      {"all switched", "{\"deep_scan\": true, \"scan_processes\": false, \"require_api_key\": false}", true, false,
       false, "#7C3AED"},
      {"no blank after the colon is not recognised", "{\"deep_scan\":true,\"scan_processes\":false}", false, true,
       true, "#7C3AED"},
      {"restating the defaults changes nothing", "\"deep_scan\": false \"scan_processes\": true", false, true, true,
       "#7C3AED"},
      {"accent colour", "{\n  \"accent_color\": \"#112233\"\n}", false, true, true, "#112233"},
      {"accent colour taken unvalidated", "\"accent_color\" :  \"not a colour\\\"", false, true, true,
       "not a colour\\"},
      {"empty accent colour keeps the default", "\"accent_color\": \"\"", false, true, true, "#7C3AED"},
      {"accent colour without closing quote", "\"accent_color\": \"#123", false, true, true, "#7C3AED"},
      {"accent colour without colon", "\"accent_color\" \"#123\"", false, true, true, "#7C3AED"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AppSettings s;
    apply_settings_text(c.text, s);
    EXPECT_EQ(s.deep_scan, c.deep_scan);
    EXPECT_EQ(s.scan_processes, c.scan_processes);
    EXPECT_EQ(s.require_api_key, c.require_api_key);
    EXPECT_EQ(s.accent_color, c.accent);
  }
}

// The three booleans are written followed by the api_url passed in, with its quotes and backslash
// escaped. The accent colour is not written.
TEST(SettingsFile, WrittenFormat) {
  AppSettings s;
  s.deep_scan = true;
  s.scan_processes = false;
  s.require_api_key = true;
  s.accent_color = "#000000";
  EXPECT_EQ(format_settings(s, "http://h:1/\"x\"\\"),
            "{\n"
            "  \"deep_scan\": true,\n"
            "  \"scan_processes\": false,\n"
            "  \"require_api_key\": true,\n"
            "  \"api_url\": \"http://h:1/\\\"x\\\"\\\\\"\n"
            "}\n");
}

TEST(SettingsFile, LoadAndSaveInTheProfile) {
  test::TestProfile profile;
  std::error_code ec;
  // The file is removed so that the first load sees no settings file and returns pure defaults.
  fs::remove(config_path(), ec);  // the test profile's own, left by an earlier run
  EXPECT_EQ(config_path(), profile.home() / ".kestrelchecker" / "settings.json");

  const AppSettings defaults = load_settings();
  EXPECT_FALSE(defaults.deep_scan);
  EXPECT_TRUE(defaults.scan_processes);
  EXPECT_TRUE(defaults.require_api_key);
  EXPECT_EQ(defaults.accent_color, "#7C3AED");
  EXPECT_EQ(defaults.api_url, resolve_panel_url());

  profile.write(".kestrelchecker/settings.json",
                "{\n  \"deep_scan\": true,\n  \"require_api_key\": false,\n  \"api_url\": \"http://elsewhere\",\n"
                "  \"accent_color\": \"#FF0000\"\n}\n");
  const AppSettings loaded = load_settings();
  EXPECT_TRUE(loaded.deep_scan);
  EXPECT_TRUE(loaded.scan_processes);
  EXPECT_FALSE(loaded.require_api_key);
  EXPECT_EQ(loaded.accent_color, "#FF0000");
  // The api_url in the file is ignored, since the address always comes from resolve_panel_url().
  EXPECT_EQ(loaded.api_url, resolve_panel_url()) << "the file's api_url is never read";

  AppSettings changed;
  changed.scan_processes = false;
  changed.api_url = "http://not-written";
  changed.accent_color = "#ABCDEF";
  // The saved text uses the resolved panel address rather than changed.api_url. Because the accent
  // colour is not saved, rereading gives back the default colour.
  save_settings(changed);
  EXPECT_EQ(test::read_file(config_path()), format_settings(changed, resolve_panel_url()));
  const AppSettings reread = load_settings();
  EXPECT_FALSE(reread.deep_scan);
  EXPECT_FALSE(reread.scan_processes);
  EXPECT_EQ(reread.accent_color, "#7C3AED");
}

}  // namespace
}  // namespace kestrel
