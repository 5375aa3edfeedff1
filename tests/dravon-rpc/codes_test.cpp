#include "dravon-rpc/codes/codes.h"

#include <gtest/gtest.h>

namespace dravon::codes {
namespace {

struct CodeRow {
  uint32_t value;
  const char* name;
  const char* json;
  int http;
};

const CodeRow kRows[] = {
    {0, "OK", "OK", 200},
    {1, "Canceled", "CANCELLED", 408},
    {2, "Unknown", "UNKNOWN", 500},
    {3, "InvalidArgument", "INVALID_ARGUMENT", 400},
    {4, "DeadlineExceeded", "DEADLINE_EXCEEDED", 504},
    {5, "NotFound", "NOT_FOUND", 404},
    {6, "AlreadyExists", "ALREADY_EXISTS", 409},
    {7, "PermissionDenied", "PERMISSION_DENIED", 403},
    {8, "ResourceExhausted", "RESOURCE_EXHAUSTED", 429},
    {9, "FailedPrecondition", "FAILED_PRECONDITION", 412},
    {10, "Aborted", "ABORTED", 409},
    {11, "OutOfRange", "OUT_OF_RANGE", 400},
    {12, "Unimplemented", "UNIMPLEMENTED", 501},
    {13, "Internal", "INTERNAL", 500},
    {14, "Unavailable", "UNAVAILABLE", 503},
    {15, "DataLoss", "DATA_LOSS", 500},
    {16, "Unauthenticated", "UNAUTHENTICATED", 401},
};

TEST(Codes, NamesJSONNamesAndHTTPStatuses) {
  ASSERT_EQ(CodeToHTTPStatus().size(), 17u);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto c = static_cast<Code>(row.value);
    EXPECT_EQ(String(c), row.name);
    EXPECT_EQ(JSONName(c), row.json);
    EXPECT_EQ(CodeToHTTPStatus().at(c), row.http);

    // Both the number and the quoted JSON name read back as the code.
    Code from_number = Code::Unknown;
    EXPECT_TRUE(UnmarshalJSON(&from_number, std::to_string(row.value)).ok());
    EXPECT_EQ(from_number, c);
    Code from_name = Code::Unknown;
    EXPECT_TRUE(UnmarshalJSON(&from_name, std::string("\"") + row.json + "\"").ok());
    EXPECT_EQ(from_name, c);
  }
}

TEST(Codes, StringOfUnnamedValues) {
  EXPECT_EQ(String(static_cast<Code>(16)), "Unauthenticated");
  EXPECT_EQ(String(static_cast<Code>(17)), "Code(17)");
  EXPECT_EQ(String(static_cast<Code>(4294967295u)), "Code(4294967295)");
  EXPECT_EQ(JSONName(static_cast<Code>(17)), "");
}

TEST(Codes, HTTPStatusToCode) {
  const std::map<int, Code> want = {
      {200, Code::OK}, {201, Code::OK}, {202, Code::OK}, {204, Code::OK},
      {400, Code::InvalidArgument}, {401, Code::Unauthenticated}, {403, Code::PermissionDenied},
      {404, Code::NotFound}, {408, Code::Canceled}, {500, Code::Internal},
      {501, Code::Unimplemented}, {503, Code::Unavailable},
  };
  EXPECT_EQ(HTTPStatusToCode(), want);
  for (int missing : {409, 412, 429, 504, 302}) EXPECT_EQ(HTTPStatusToCode().count(missing), 0u) << missing;
  EXPECT_EQ(CodeToHTTPStatus().at(Code::Unknown), 500);
  EXPECT_EQ(CodeToHTTPStatus().at(Code::DataLoss), 500);
}

TEST(Codes, UnmarshalJSONCases) {
  struct Case {
    std::string input;
    Code start;
    Code want;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"5", Code::OK, Code::NotFound, ""},
      {"0005", Code::OK, Code::NotFound, ""},
      {"\"NOT_FOUND\"", Code::OK, Code::NotFound, ""},
      {"\"CANCELLED\"", Code::OK, Code::Canceled, ""},
      {"null", Code::PermissionDenied, Code::PermissionDenied, ""},
      {"NOT_FOUND", Code::OK, Code::OK, "invalid code: \"NOT_FOUND\""},
      {"\"Canceled\"", Code::OK, Code::OK, "invalid code: \"\\\"Canceled\\\"\""},
      {"\"not_found\"", Code::OK, Code::OK, "invalid code: \"\\\"not_found\\\"\""},
      {"17", Code::OK, Code::OK, "invalid code: '\\x11'"},
      {"65", Code::OK, Code::OK, "invalid code: 'A'"},
      {"39", Code::OK, Code::OK, "invalid code: '\\''"},
      {"1114112", Code::OK, Code::OK, "invalid code: '\xEF\xBF\xBD'"},
      {"55296", Code::OK, Code::OK, "invalid code: '\xEF\xBF\xBD'"},
      {"4294967295", Code::OK, Code::OK, "invalid code: '\xEF\xBF\xBD'"},
      // Beyond 32 bits it is no number code, so it is looked up (and missed) as a name.
      {"4294967296", Code::OK, Code::OK, "invalid code: \"4294967296\""},
      {"-1", Code::OK, Code::OK, "invalid code: \"-1\""},
      {"+5", Code::OK, Code::OK, "invalid code: \"+5\""},
      {"", Code::OK, Code::OK, "invalid code: \"\""},
      {"\"\x01\"", Code::OK, Code::OK, "invalid code: \"\\\"\\x01\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Code got = c.start;
    const auto err = UnmarshalJSON(&got, c.input);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Codes, UnmarshalJSONWithoutTarget) {
  EXPECT_TRUE(UnmarshalJSON(nullptr, "null").ok());
  EXPECT_EQ(UnmarshalJSON(nullptr, "5").Message(), "nil receiver passed to UnmarshalJSON");
}

}  // namespace
}  // namespace dravon::codes
