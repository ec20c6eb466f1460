// The rows of the request log through a real SQLite database: every member of an entry comes
// back as it went in, the answer's body too.

#include "sandbox/store/store_rows.h"

#include <gtest/gtest.h>

namespace quaylock::sandbox {
namespace {

TEST(StoreRows, ARequestLogEntryComesBackWhole) {
  sqlite::Database db = *sqlite::Database::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(CreateSchema(db));
  RowWriter rows = *RowWriter::Prepare(db, PlatformKeys());
  LoggedRequest in;
  in.at_ms = 1767225600123;
  in.method = "POST";
  in.target = "/api/delivery/external/v1/reservations?x=1";
  in.status = 409;
  in.latency_ms = 2.5;
  in.request_id = "req-7";
  in.api_key = "sk_****789";
  in.injected = true;
  in.body = std::string("{\"a\":1}\0tail", 12);  // bodies are bytes
  in.note = "a note";
  in.answer_body = R"({"status_code":409})";
  in.answer_bytes = 70000;  // more than was kept
  ASSERT_TRUE(rows.Request(in));
  ASSERT_TRUE(rows.Request(LoggedRequest{}));
  const std::vector<LoggedRequest> out = *ReadRequests(db);
  ASSERT_EQ(out.size(), 2u);
  const LoggedRequest& r = out[0];
  EXPECT_EQ(r.at_ms, in.at_ms);
  EXPECT_EQ(r.method, in.method);
  EXPECT_EQ(r.target, in.target);
  EXPECT_EQ(r.status, in.status);
  EXPECT_EQ(r.latency_ms, in.latency_ms);
  EXPECT_EQ(r.request_id, in.request_id);
  EXPECT_EQ(r.api_key, in.api_key);
  EXPECT_EQ(r.injected, in.injected);
  EXPECT_EQ(r.body, in.body);
  EXPECT_EQ(r.note, in.note);
  EXPECT_EQ(r.answer_body, in.answer_body);
  EXPECT_EQ(r.answer_bytes, in.answer_bytes);
  EXPECT_EQ(out[1].answer_bytes, 0u);
  EXPECT_EQ(out[1].method, "");
}

}  // namespace
}  // namespace quaylock::sandbox
