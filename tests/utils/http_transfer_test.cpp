#include "utils/http_transfer.h"

#include <gtest/gtest.h>

namespace {

using utils::http::HeaderLine;

TEST(HttpTransfer, HeaderLines) {
  struct Case {
    std::string raw;
    HeaderLine::Kind kind;
    int status;
    std::string name, value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", HeaderLine::Status, 200, "", ""},
      {"HTTP/1.1 100 Continue\r\n", HeaderLine::Status, 100, "", ""},
      {"HTTP/2 4x4\r\n", HeaderLine::Status, 404, "", ""},  // a non-digit counts as 0
      {"HTTP/1.1 20\r\n", HeaderLine::Status, -1, "", ""},
      {"Content-Type: application/json\r\n", HeaderLine::Field, -1, "Content-Type", "application/json"},
      {"X-Empty:\t \r\n", HeaderLine::Field, -1, "X-Empty", ""},
      {"X-Time: 12:30 \r\n", HeaderLine::Field, -1, "X-Time", "12:30"},
      {": no name\r\n", HeaderLine::Other, -1, "", ""},
      {"\r\n", HeaderLine::Other, -1, "", ""},
  };
  for (const auto& c : cases) {
    auto got = utils::http::ParseHeaderLine(c.raw);
    EXPECT_EQ(got.kind, c.kind) << c.raw;
    EXPECT_EQ(got.status, c.status) << c.raw;
    EXPECT_EQ(got.name, c.name) << c.raw;
    EXPECT_EQ(got.value, c.value) << c.raw;
  }
}

TEST(HttpTransfer, BodyStopsAtItsLimit) {
  std::string body;
  utils::http::BodyLimit sink{&body, 5};
  char data[] = "abcdef";
  EXPECT_EQ(utils::http::CollectBody(data, 1, 3, &sink), 3u);
  EXPECT_EQ(utils::http::CollectBody(data, 1, 2, &sink), 2u);
  EXPECT_EQ(utils::http::CollectBody(data, 1, 1, &sink), 0u);
  EXPECT_TRUE(sink.too_large);
  EXPECT_EQ(body, "abcab");
}

}  // namespace
