// A panel database in a temporary folder, with a clock the test moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "panel/web_db.h"
#include "support/temp_dir.h"

namespace kestrel::test {

class PanelDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<WebDb>(db_path(), [this] { return now; });
    ASSERT_TRUE(db_->open());
  }
  void TearDown() override { db_.reset(); }

  std::filesystem::path db_path() const { return dir_ / "kestrelchecker.db"; }
  WebDb& db() { return *db_; }

  // Runs SQL on the same file through a connection of its own, as another
  // program would.
  void exec_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path().string().c_str(), &db) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << db_path();
    } else {
      char* error = nullptr;
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
      }
      sqlite3_free(error);
    }
    sqlite3_close(db);
  }

  int save_report(const std::string& key, const std::string& hostname) {
    return db().save_scan(key, "[]", "[]", 0, 0, false, hostname, "", "").id;
  }

  std::int64_t now = 1700000000;  // 2023-11-14T22:13:20Z

 private:
  TempDir dir_{"kestrel-panel-db"};
  std::unique_ptr<WebDb> db_;
};

}  // namespace kestrel::test
