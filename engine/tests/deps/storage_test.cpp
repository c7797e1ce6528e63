// Proves SQLite carries the extensions the engine relies on, and BLAKE3 matches its vectors.
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "core/digest.h"

namespace {

// Gives the first column of the first row as text. No row and an SQL NULL both give an empty
// string.
std::string scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string value;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    // The text belongs to the statement, so it is copied before sqlite3_finalize frees it.
    if (text) value = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  return value;
}

TEST(SqliteTest, Fts5RtreeAndJsonAreAvailable) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE docs USING fts5(body);"
                         "INSERT INTO docs VALUES ('the quick brown fox'), ('lazy dogs sleep');"
                         "CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1);"
                         "INSERT INTO boxes VALUES (1, 0, 10), (2, 20, 30);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_EQ(scalar(db, "SELECT body FROM docs WHERE docs MATCH 'quick'"), "the quick brown fox");
  // Box 2 spans 20 to 30 and holds 25, while box 1 ends at 10.
  EXPECT_EQ(scalar(db, "SELECT id FROM boxes WHERE x0 <= 25 AND x1 >= 25"), "2");
  // JSON array indexes start at 0, so [2] is the third element.
  EXPECT_EQ(scalar(db, "SELECT json_extract('{\"a\":{\"b\":[1,2,3]}}', '$.a.b[2]')"), "3");
  sqlite3_close(db);
}

TEST(Blake3Test, KnownVectors) {
  using corvane::blake3;
  using corvane::to_hex;
  EXPECT_EQ(to_hex(blake3("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(to_hex(blake3("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // This input spans many BLAKE3 chunks of 1024 bytes, unlike the short ones; the 64 hex digits
  // stand for 32 bytes.
  std::string long_input(100000, 'a');
  EXPECT_EQ(to_hex(blake3(long_input)).size(), 64u);
  // A shorter output written in place is the digest's prefix; a longer one extends it.
  for (std::size_t length : {1, 16, 32, 80}) {
    std::string out(length, '\0');
    blake3("abc", std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    const std::string digest = blake3("abc");
    // substr stops at the end of the string, so one line covers both cases. For 16, the 16 bytes
    // written are compared with the digest's first 16; for 80, the first 32 bytes written are
    // compared with the whole digest.
    EXPECT_EQ(out.substr(0, 32), digest.substr(0, length)) << length;
  }
}

}  // namespace
