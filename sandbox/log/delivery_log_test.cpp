#include "sandbox/log/delivery_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace quaylock::sandbox {
namespace {

Delivery Made(std::string id, DeliveryState state, std::string reservation = "res-1") {
  Delivery d;
  d.id = std::move(id);
  d.type = "reservation.created";
  d.reservation_id = std::move(reservation);
  d.state = state;
  return d;
}

TEST(DeliveryLog, KeepsEveryPendingOneWhileTheFinishedOnesAreTrimmed) {
  DeliveryLog log;
  log.Add(Made("msg_old_pending", DeliveryState::Pending));
  for (size_t i = 0; i < DeliveryLog::kKeep + 10; ++i) {
    log.Add(Made("msg_" + std::to_string(i), DeliveryState::Delivered));
  }
  EXPECT_EQ(log.size(), DeliveryLog::kKeep + 1);
  EXPECT_TRUE(log.Find("msg_old_pending")) << "still being sent";
  EXPECT_FALSE(log.Find("msg_0")) << "the oldest finished one went";
  // Once settled it is the oldest finished one, and goes with the next trim.
  log.Update("msg_old_pending", [](Delivery& d) { d.state = DeliveryState::Failed; });
  EXPECT_FALSE(log.Find("msg_old_pending"));
  EXPECT_EQ(log.size(), DeliveryLog::kKeep);
}

TEST(DeliveryLog, SelectsNewestFirstByFilterAndTakesAnIdOnce) {
  DeliveryLog log;
  EXPECT_EQ(log.Add(Made("msg_a", DeliveryState::Delivered, "res-1")), 1u);
  EXPECT_EQ(log.Add(Made("msg_b", DeliveryState::Failed, "res-2")), 2u);
  EXPECT_EQ(log.Add(Made("msg_c", DeliveryState::Delivered, "res-1")), 3u);
  EXPECT_EQ(log.Add(Made("msg_a", DeliveryState::Pending)), 0u) << "one delivery per event";
  DeliveryQuery q;
  q.reservation_id = "res-1";
  std::vector<Delivery> got = log.Select(q);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "msg_c");
  EXPECT_EQ(got[1].id, "msg_a");
  EXPECT_EQ(got[1].state, DeliveryState::Delivered);
  q = {};
  q.state = DeliveryState::Failed;
  EXPECT_EQ(log.Select(q).at(0).id, "msg_b");
  q = {};
  q.after = 2;
  EXPECT_EQ(log.Select(q).size(), 1u);
  q = {};
  q.limit = 1;
  EXPECT_EQ(log.Select(q).at(0).id, "msg_c");
  log.Clear();
  EXPECT_TRUE(log.Select({}).empty());
  EXPECT_EQ(log.Add(Made("msg_d", DeliveryState::Pending)), 4u) << "numbering goes on";
}

TEST(DeliveryLog, WaitReturnsOnceADeliveryMatches) {
  DeliveryLog log;
  log.Add(Made("msg_x", DeliveryState::Pending));
  DeliveryQuery q;
  q.state = DeliveryState::Delivered;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log.Update("msg_x", [](Delivery& d) { d.state = DeliveryState::Delivered; });
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<Delivery> got = log.Wait(q, start + std::chrono::seconds(10));
  later.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Nothing matching: the wait ends at its time with an empty answer.
  q.state = DeliveryState::Blocked;
  EXPECT_TRUE(log.Wait(q, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)).empty());
}

TEST(DeliveryLog, AttemptsReadBackAsWritten) {
  std::vector<DeliveryAttempt> attempts(2);
  attempts[0] = {1798000000123, 503, "", 12.5, "busy \"now\""};
  attempts[1] = {1798000005000, 0, "cannot connect (refused or unreachable)", 0.25, ""};
  base::Result<std::vector<DeliveryAttempt>> back = ParseAttempts(AttemptsJson(attempts));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*back)[i].at_ms, attempts[i].at_ms);
    EXPECT_EQ((*back)[i].status_code, attempts[i].status_code);
    EXPECT_EQ((*back)[i].error, attempts[i].error);
    EXPECT_EQ((*back)[i].duration_ms, attempts[i].duration_ms);
    EXPECT_EQ((*back)[i].answer, attempts[i].answer);
  }
  EXPECT_FALSE(ParseAttempts("{}"));
}

}  // namespace
}  // namespace quaylock::sandbox
