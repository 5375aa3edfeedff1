// The FortiOS provider binary end to end: flags into a connection, connect with the health check
// and platform detection on captures of three firmware lines, authentication and certificate
// failures, retries against a closed port, refused hostnames, and the token's absence from
// everything the process logs.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <grpcpp/impl/codegen/sync_stream.h>
#include <grpcpp/support/byte_buffer.h>

#include "tests/e2e/fortios/session.h"

namespace fortios_e2e {
namespace {

// Paths the simulator answers and counts requests by: the health check reads the status path, and
// platform detection reads the firmware path.
const char* kStatus = "/api/v2/monitor/system/status";
const char* kFirmware = "/api/v2/monitor/system/firmware";

// Reads a captured answer whole, in binary, from a path relative to the working directory, so the
// tests must run from the repository root; a file that cannot be opened gives an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in("tests/fixtures/fortios/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts overlapping matches because the search restarts one past each hit: Count("aaa", "aa") is
// 2.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Before Connect, the parsed connection has no type, id or port, and the token becomes its one
// bearer credential.
TEST(FortiosParseCLI, FlagsBecomeOneConnection) {
  auto s = Launch();
  ASSERT_TRUE(s);
  auto flags = s->Flags(false);
  flags["insecure"] = Bool(false);
  flags["enable-forti-sdk-logs"] = Bool(true);
  pb::ParseCLIRes res;
  auto st = s->Parse(flags, &res, "");
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_TRUE(res.Asset);
  ASSERT_EQ(res.Asset->Connections.size(), 1u);
  const auto& conf = *res.Asset->Connections[0];
  EXPECT_EQ(conf.Type, "");
  EXPECT_EQ(conf.Host, s->sim->address());
  EXPECT_EQ(conf.Id, 0u);
  EXPECT_EQ(conf.Port, 0);
  EXPECT_FALSE(conf.Insecure);
  ASSERT_EQ(conf.Credentials.size(), 1u);
  EXPECT_EQ(conf.Credentials[0]->Type, pb::CredentialType::bearer);
  EXPECT_EQ(conf.Credentials[0]->Password, "sim-token");
  // Both bool flags come back as option text, "false" and "true".
  EXPECT_EQ(conf.Options, (std::map<std::string, std::string>{{"insecure", "false"}, {"enable-forti-sdk-logs", "true"}}));
  EXPECT_TRUE(res.Asset->Name.empty());
  EXPECT_FALSE(res.Asset->Platform);

  // Each case reuses the one launched session; the options are compared only for a call that
  // succeeds and expects no error.
  struct Case {
    const char* name;
    std::map<std::string, vt::Ptr<vesk::llx::Primitive>> flags;
    grpc::StatusCode code;
    std::string error;  // a prefix of the call's error; empty: succeeds
    std::map<std::string, std::string> options;
  } cases[] = {
      {"no flags", {}, grpc::StatusCode::UNKNOWN, "hostname is required", {}},
      {"no token", {{"hostname", Str("fw")}}, grpc::StatusCode::UNKNOWN,
       "at least one authentication method must be provided", {}},
      {"empty token", {{"hostname", Str("fw")}, {"token", Str("")}}, grpc::StatusCode::UNKNOWN,
       "at least one authentication method must be provided", {}},
      {"token without hostname", {{"token", Str("t")}}, grpc::StatusCode::UNKNOWN, "hostname is required", {}},
      {"insecure as text", {{"hostname", Str("fw")}, {"token", Str("t")}, {"insecure", Str("true")}},
       grpc::StatusCode::INTERNAL, "panic in provider ParseCLI: flag insecure must be a bool", {}},
      {"logs flag as text",
       {{"hostname", Str("fw")}, {"token", Str("t")}, {"enable-forti-sdk-logs", Str("yes")}},
       grpc::StatusCode::INTERNAL, "panic in provider ParseCLI: flag enable-forti-sdk-logs must be a bool", {}},
      {"empty insecure value sets nothing",
       {{"hostname", Str("fw")}, {"token", Str("t")}, {"insecure", vt::Ptr<vesk::llx::Primitive>::Make()}},
       grpc::StatusCode::OK, "", {}},
      {"insecure true", {{"hostname", Str("fw:8443")}, {"token", Str("t")}, {"insecure", Bool(true)}},
       grpc::StatusCode::OK, "", {{"insecure", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pb::ParseCLIRes r;
    auto cst = s->Parse(c.flags, &r);
    EXPECT_EQ(cst.error_code(), c.code) << cst.error_message();
    if (!c.error.empty()) {
      // Compares just the first error.size() characters, so the provider may append detail after
      // the expected prefix.
      EXPECT_EQ(cst.error_message().substr(0, c.error.size()), c.error) << cst.error_message();
    } else if (cst.ok()) {
      // The "insecure true" case shows that a port written inside the hostname, as in "fw:8443",
      // is accepted, and that a bool flag becomes the text "true".
      EXPECT_EQ(r.Asset->Connections[0]->Options, c.options);
    }
  }
}

TEST(FortiosParseCLI, HostnamesThatWouldChangeTheUrlAreRefused) {
  auto s = Launch();
  ASSERT_TRUE(s);
  // Each host adds a path, user part, query, fragment, out-of-range or empty port, backslash,
  // space, bare IPv6 colons or a header break, any of which would change the request URL.
  for (const char* host : {"", "fw/api/v2", "user@fw", "user:pw@fw", "fw?vdom=x", "fw#x", "fw:99999", "fw:",
                           "fw\\evil", "fw evil", "::1", "fw\r\nHost: other"}) {
    SCOPED_TRACE(host);
    pb::ParseCLIRes r;
    auto st = s->Parse({{"hostname", Str(host)}, {"token", Str("t")}}, &r);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    // rfind(x, 0) == 0 is the starts-with test: it only looks for a match at position 0.
    EXPECT_EQ(st.error_message().rfind("invalid hostname ", 0), 0u) << st.error_message();
  }
  // Connect refuses them too, for an asset that did not come from ParseCLI.
  pb::ParseCLIRes good;
  ASSERT_TRUE(s->Parse(s->Flags(), &good).ok());
  // The asset is altered after ParseCLI succeeded, so only Connect's own check can refuse it.
  good.Asset->Connections[0]->Host = "127.0.0.1@evil.example";
  pb::ConnectRes res;
  auto st = s->Connect(good.Asset, &res);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message().rfind("invalid hostname \"127.0.0.1@evil.example\"", 0), 0u) << st.error_message();
  // No request reached the simulator, so the refusal happens before any HTTP call.
  EXPECT_EQ(s->sim->Requests().size(), 0u);
}

// Each firmware line gets a fresh session, so every first connect is issued id 1.
TEST(FortiosConnect, DetectsThePlatformOfEachFirmwareLine) {
  struct Case {
    fortios_sim::Profile profile;
    const char* version;
    const char* build;
  } cases[] = {
      {fortios_sim::Profile::V600, "v6.0.0", "76"},
      {fortios_sim::Profile::V624, "v6.2.4", "1112"},
      {fortios_sim::Profile::V7, "v7.4.5", "2702"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    LaunchSettings settings;
    settings.profile = c.profile;
    auto s = Launch(settings);
    ASSERT_TRUE(s);
    auto res = s->ParseAndConnect(s->Flags());
    EXPECT_EQ(res.Id, 1u);
    EXPECT_EQ(res.Name, "fortios");
    ASSERT_TRUE(res.Asset);
    const auto& a = *res.Asset;
    EXPECT_EQ(a.Id, "fortios");
    EXPECT_EQ(a.Name, s->sim->address());
    // The platform id is built from the device address, the same value the asset name takes.
    EXPECT_EQ(a.PlatformIds, std::vector<std::string>{"//platformid.kelvor.net/runtime/fortios/hostname/" +
                                                      s->sim->address()});
    ASSERT_TRUE(a.Platform);
    EXPECT_EQ(a.Platform->Name, "fortios");
    EXPECT_EQ(a.Platform->Family, std::vector<std::string>{"fortios"});
    EXPECT_EQ(a.Platform->Kind, "network-device");
    EXPECT_EQ(a.Platform->Title, "FortiOS");
    EXPECT_EQ(a.Platform->Version, c.version);
    EXPECT_EQ(a.Platform->Build, c.build);
    EXPECT_EQ(a.Platform->Runtime, "FGVM64");
    EXPECT_TRUE(a.Platform->Arch.empty());
    ASSERT_EQ(a.Connections.size(), 1u);
    EXPECT_EQ(a.Connections[0]->Id, 1u);
    EXPECT_EQ(a.Connections[0]->Options.at("disable-delayed-discovery"), "true");

    // Detection costs exactly two requests, in order: the health check without a query, then the
    // firmware read for the root vdom.
    auto reqs = s->sim->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, kStatus);
    EXPECT_EQ(reqs[0].query, "");
    EXPECT_EQ(reqs[1].path, kFirmware);
    EXPECT_EQ(reqs[1].query, "vdom=root");
    for (const auto& r : reqs) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.authorization, "Bearer sim-token");
      EXPECT_EQ(r.content_type, "application/json");
    }

    // A reconnect with the answered asset reuses the connection and asks the device nothing.
    s->sim->ClearRequests();
    pb::ConnectRes again;
    auto st = s->Connect(res.Asset, &again);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(again.Id, 1u);
    // The returned asset already carries connection id 1 and a platform, so neither the id nor the
    // platform is derived again.
    EXPECT_EQ(again.Asset->Platform->Version, c.version);
    EXPECT_TRUE(s->sim->Requests().empty());
  }
}

TEST(FortiosConnect, PlatformEdgeCases) {
  auto s = Launch();
  ASSERT_TRUE(s);

  // An asset that comes with a platform: only the health check, the asset otherwise unchanged.
  pb::ParseCLIRes parsed;
  ASSERT_TRUE(s->Parse(s->Flags(), &parsed).ok());
  // Giving the asset a platform before Connect is what skips the firmware read.
  auto& p = parsed.Asset->Platform.emplace();
  p.Name = "given";
  parsed.Asset->Name = "kept";
  pb::ConnectRes res;
  ASSERT_TRUE(s->Connect(parsed.Asset, &res).ok());
  EXPECT_EQ(res.Id, 1u);
  EXPECT_EQ(res.Asset->Platform->Name, "given");
  EXPECT_EQ(res.Asset->Name, "kept");
  EXPECT_TRUE(res.Asset->PlatformIds.empty());
  // The health check still runs once; the firmware count stays at zero.
  EXPECT_EQ(s->sim->RequestCount(kStatus), 1u);
  EXPECT_EQ(s->sim->RequestCount(kFirmware), 0u);

  // A build number beyond 32 bits is written whole; a record without platform-id leaves runtime empty.
  fortios_sim::Response fw;
  // 8589934593 is 2^33 + 1, beyond 32 bits. The record has no platform-id field, so the runtime
  // stays empty.
  fw.body = R"({"results":{"current":{"version":"v7.6.5","build":8589934593}}})";
  s->sim->SetResponse(kFirmware, fw);
  auto big = s->ParseAndConnect(s->Flags());
  // This is the session's second successful connect, so it gets id 2.
  EXPECT_EQ(big.Id, 2u);
  ASSERT_TRUE(big.Asset && big.Asset->Platform);
  EXPECT_EQ(big.Asset->Platform->Build, "8589934593");
  EXPECT_EQ(big.Asset->Platform->Runtime, "");

  // A firmware read that fails ends the connect with a plain text and one warn line.
  fortios_sim::Response denied;
  denied.status = 403;
  denied.content_type = "text/html";
  denied.body = Fixture("error-403.html");
  // This override replaces the firmware answer set above; the status path keeps the simulator's
  // normal answer, so the health check still passes.
  s->sim->SetResponse(kFirmware, denied);
  pb::ParseCLIRes parsed2;
  ASSERT_TRUE(s->Parse(s->Flags(), &parsed2).ok());
  pb::ConnectRes failed;
  auto st = s->Connect(parsed2.Asset, &failed);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message(), "could not detect asset platform");
  // The caller sees only the plain text, while the cause, including the JSON decoder's complaint
  // about the HTML body, goes to the process's error log.
  EXPECT_TRUE(s->proc->WaitForProcessErr("could not fetch firmware information for detection", 5s))
      << s->proc->ProcessErr();
  EXPECT_NE(s->proc->ProcessErr().find("could not parse firmware information: FortiOS answered 403 Forbidden: json: "),
            std::string::npos)
      << s->proc->ProcessErr();

  pb::ConnectRes mock;
  pb::ConnectReq mreq;
  mreq.CallbackServer = s->callback_id;
  // Both calls below go straight through the client, so requests without an asset, and with an
  // asset that has no connections, can be sent.
  EXPECT_EQ(s->client->MockConnect(mreq, &mock).error_message(), "mock connect not yet implemented");

  pb::ConnectReq empty;
  empty.CallbackServer = s->callback_id;
  EXPECT_EQ(s->client->Connect(empty, &mock).error_message(), "no connection data provided");
  empty.Asset.emplace();
  EXPECT_EQ(s->client->Connect(empty, &mock).error_message(), "no connection options for asset");
}

TEST(FortiosConnect, AuthenticationFailures) {
  auto s = Launch();
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string token;
    std::string error;
  } cases[] = {
      {"wrong token, the device's own 401 page", 0, "", "wrong-token", "authentication failed: 401 Unauthorized"},
      {"403 HTML page", 403, Fixture("error-403.html"), "sim-token", "authentication failed: 403 Forbidden"},
      {"401 HTML page", 401, Fixture("error-401-v740.html"), "sim-token", "authentication failed: 401 Unauthorized"},
      {"429 lockout page", 429, Fixture("error-429-synth.html"), "sim-token",
       "unexpected response from FortiOS: 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides and requests are cleared per case, so the count below covers only this case's
    // connect.
    s->sim->ClearOverrides();
    s->sim->ClearRequests();
    if (c.status) {
      fortios_sim::Response r;
      r.status = c.status;
      r.content_type = "text/html";
      r.body = c.body;
      s->sim->SetResponse(kStatus, r);
    }
    auto flags = s->Flags();
    flags["token"] = Str(c.token);
    pb::ParseCLIRes parsed;
    ASSERT_TRUE(s->Parse(flags, &parsed).ok());
    pb::ConnectRes res;
    auto st = s->Connect(parsed.Asset, &res);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(st.error_message(), c.error);
    EXPECT_EQ(s->sim->RequestCount(kStatus), 1u) << "no retry for an HTTP answer";
  }
}

TEST(FortiosConnect, SelfSignedCertificate) {
  auto s = Launch();
  ASSERT_TRUE(s);
  // Verification applies both when the insecure flag is absent and when it is false.
  for (auto insecure : {std::optional<std::string>(), std::optional<std::string>("false")}) {
    auto flags = s->Flags(false);
    if (insecure) flags["insecure"] = Bool(false);
    flags["enable-forti-sdk-logs"] = Bool(true);
    pb::ParseCLIRes parsed;
    ASSERT_TRUE(s->Parse(flags, &parsed).ok());
    pb::ConnectRes res;
    auto st = s->Connect(parsed.Asset, &res);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    std::string want = "TLS certificate verification failed for \"" + s->sim->address() +
                       "\". Configure a trusted certificate on the device or use --insecure (-k) to skip verification: ";
    EXPECT_EQ(st.error_message().substr(0, want.size()), want) << st.error_message();
  }
  // Options other than exactly "true" verify as well.
  for (const char* text : {"TRUE", "1"}) {
    pb::ParseCLIRes parsed;
    ASSERT_TRUE(s->Parse(s->Flags(false), &parsed).ok());
    // The option is set as text directly, bypassing the bool check that ParseCLI applies to flags.
    parsed.Asset->Connections[0]->Options["insecure"] = text;
    pb::ConnectRes res;
    EXPECT_EQ(s->Connect(parsed.Asset, &res).error_message().rfind("TLS certificate verification failed", 0), 0u);
  }
  // The certificate failure is not retried, and the simulator records nothing because the
  // handshake fails before any HTTP request.
  EXPECT_EQ(Count(s->proc->StdioErr() + s->proc->ProcessErr(), "will resend again"), 0u);
  EXPECT_EQ(s->sim->Requests().size(), 0u);

  // The same session then connects once verification is skipped.
  auto ok = s->ParseAndConnect(s->Flags(true));
  EXPECT_EQ(ok.Name, "fortios");
}

TEST(FortiosConnect, HostileDeviceAnswersNeverCrashTheProvider) {
  auto s = Launch();
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string error;
  } cases[] = {
      {"status nested 100000 deep", kStatus, std::string(100000, '['), "could not parse system status response: "},
      {"status of invalid bytes", kStatus, "\xff\xfe\x00{", "could not parse system status response: "},
      {"firmware nested 100000 deep", kFirmware, "{\"results\":{\"current\":" + std::string(100000, '['),
       "could not detect asset platform"},
      {"firmware build beyond int64", kFirmware, R"({"results":{"current":{"build":99999999999999999999999}}})",
       "could not detect asset platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->sim->ClearOverrides();
    fortios_sim::Response r;
    r.body = c.body;
    s->sim->SetResponse(c.path, r);
    pb::ParseCLIRes parsed;
    ASSERT_TRUE(s->Parse(s->Flags(), &parsed).ok());
    pb::ConnectRes res;
    auto st = s->Connect(parsed.Asset, &res);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(st.error_message().substr(0, c.error.size()), c.error) << st.error_message();
  }
  s->sim->ClearOverrides();
  // Once the overrides are cleared, a normal connect on the same process shows that none of the
  // answers above ended the provider.
  EXPECT_EQ(s->ParseAndConnect(s->Flags()).Name, "fortios");
}

// Binds port 0 on loopback so the kernel assigns a free port, reads that port back and closes the
// socket, leaving a port that nothing listens on unless another process takes it in the meantime.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Seventeen attempts are one first try and sixteen resends; each resend logs a numbered "will
// resend again" line.
TEST(FortiosConnect, ClosedPortIsTriedSeventeenTimes) {
  auto s = Launch();
  ASSERT_TRUE(s);
  std::string host = "127.0.0.1:" + std::to_string(ClosedPort());
  pb::ParseCLIRes parsed;
  // Errors are masked for every registered token: a token of one letter would mask every "t".
  ASSERT_TRUE(s->Parse({{"hostname", Str(host)}, {"token", Str("closed-port-token")}, {"insecure", Bool(true)},
                        {"enable-forti-sdk-logs", Bool(true)}},
                       &parsed)
                  .ok());
  pb::ConnectRes res;
  auto st = s->Connect(parsed.Asset, &res);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  std::string url = "https://" + host + kStatus;
  // The error starts with the provider's own final text, quoting the full URL of the health check.
  EXPECT_EQ(st.error_message().rfind("Error found: Get \"" + url + "\": ", 0), 0u) << st.error_message();
  // The standard log output goes to the process's standard error, which the host receives.
  std::string log;
  // The log can lag the RPC's answer, so the loop polls up to 100 times 20ms, about 2s, until
  // sixteen resend lines have arrived.
  for (int i = 0; i < 100 && Count(log, "will resend again") < 16; ++i) {
    std::this_thread::sleep_for(20ms);
    log = s->proc->StdioErr();
  }
  EXPECT_EQ(Count(log, "will resend again " + url + ", "), 16u) << log;
  // The last resend is numbered 15 and no line numbered 16 exists, which pins the count at
  // sixteen.
  EXPECT_EQ(Count(log, ", will resend again " + url + ", 15\n"), 1u) << log;
  EXPECT_EQ(Count(log, ", will resend again " + url + ", 16\n"), 0u) << log;

  // The connection that failed left nothing behind: the next connect is issued id 1.
  auto good = s->ParseAndConnect(s->Flags());
  // The failed connect consumed no id.
  EXPECT_EQ(good.Id, 1u);
}

TEST(FortiosConnect, TheTokenNeverReachesTheLogs) {
  LaunchSettings settings;
  // Trace level makes the process log as much as it can, so every output path is exercised.
  settings.args = {"--log-level", "trace"};
  auto s = Launch(settings);
  ASSERT_TRUE(s);
  // A device that even echoes the token in an answer.
  const std::string token = s->sim->token();
  fortios_sim::Response echo;
  // The token is embedded in the answers to both the health check and the global settings read, so
  // it would appear in any logged response body that is not masked.
  echo.body = "{\"results\":{\"hostname\":\"" + token + "\"},\"serial\":\"x" + token + "x\"}";
  s->sim->SetResponse("/api/v2/cmdb/system/global", echo);
  s->sim->SetResponse(kStatus, echo);

  auto flags = s->Flags();
  flags["enable-forti-sdk-logs"] = Bool(true);
  auto res = s->ParseAndConnect(flags);
  ASSERT_EQ(res.Id, 1u);
  s->Get(1, "fortios.system.global", "", "");
  s->Get(1, "fortios.system.firmware", "", "");
  // A failed connection and a retried one log as well.
  auto wrong = s->Flags();
  // The wrong token contains the real one as a prefix, so masking must also catch it inside a
  // longer string.
  wrong["token"] = Str(token + "-but-wrong");
  wrong["enable-forti-sdk-logs"] = Bool(true);
  pb::ParseCLIRes parsed;
  ASSERT_TRUE(s->Parse(wrong, &parsed).ok());
  pb::ConnectRes ignored;
  EXPECT_FALSE(s->Connect(parsed.Asset, &ignored).ok());

  ASSERT_TRUE(s->proc->WaitForProcessErr("Performing connectivity and health check", 5s));
  std::string all;
  // Polls up to 50 times 20ms for the SDK's response log line, which can arrive after the RPCs
  // return.
  for (int i = 0; i < 50 && all.find("FOS-fortios response1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    all = s->proc->ProcessErr() + s->proc->StdioErr() + s->proc->StdioOut();
  }
  EXPECT_NE(all.find("FOS-fortios response1"), std::string::npos) << all;
  // These two lines prove that responses were actually logged, so finding no token below is
  // meaningful.
  EXPECT_NE(all.find("FortiOS system status: "), std::string::npos) << all;
  EXPECT_EQ(all.find(token), std::string::npos) << all;
}

// Server reflection answers from the same schema registry that the provider's own messages
// registered with: its services by name, and the file of a service with the files it imports.
TEST(FortiosServing, ReflectionKnowsTheProvidersSchemas) {
  auto s = Launch();
  ASSERT_TRUE(s);
  grpc::ClientContext ctx;
  // The reflection stream is opened by method name with raw byte buffers, so no generated
  // reflection stubs are needed.
  grpc::internal::RpcMethod method("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                   grpc::internal::RpcMethod::BIDI_STREAMING);
  std::unique_ptr<grpc::ClientReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>> stream(
      grpc::internal::ClientReaderWriterFactory<grpc::ByteBuffer, grpc::ByteBuffer>::Create(
          s->proc->channel().get(), method, &ctx));
  // One request: a string field of the reflection request, then its answer as raw bytes.
  auto ask = [&](uint8_t field, const std::string& text) {
    std::string req;
    // A protobuf tag is the field number shifted left by three, OR wire type 2 (length-delimited):
    // field 7 gives 0x3A, and field 4 gives 0x22.
    req.push_back(static_cast<char>(field << 3 | 2));
    // The length is written as a one-byte varint, which holds texts of up to 127 bytes; every text
    // sent here is shorter.
    req.push_back(static_cast<char>(text.size()));
    req += text;
    grpc::Slice slice(req);
    grpc::ByteBuffer out(&slice, 1);
    EXPECT_TRUE(stream->Write(out));
    grpc::ByteBuffer in;
    // A failed read gives an empty answer, which makes every find check that follows fail.
    if (!stream->Read(&in)) return std::string();
    std::vector<grpc::Slice> slices;
    EXPECT_TRUE(in.Dump(&slices).ok());
    std::string answer;
    // The answer may arrive in several slices; they are joined into one string so names can be
    // searched for as raw substrings.
    for (const auto& sl : slices) answer.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
    return answer;
  };
  // An empty list_services request yields every registered service name inside the response bytes.
  const std::string services = ask(7, "");  // list_services
  for (const char* name : {"brastel.providers.v1.ProviderPlugin", "grpc.health.v1.Health", "plugin.GRPCBroker",
                           "plugin.GRPCController", "plugin.GRPCStdio",
                           "grpc.reflection.v1alpha.ServerReflection"}) {
    EXPECT_NE(services.find(name), std::string::npos) << name;
  }
  // The answer carries the serialized descriptor of the service's file and of the files it
  // imports, so import names appear in the bytes.
  const std::string file = ask(4, "brastel.providers.v1.ProviderPlugin");  // file_containing_symbol
  for (const char* name : {"plugin.proto", "llx.proto", "inventory.proto", "upstream.proto", "vault.proto"}) {
    EXPECT_NE(file.find(name), std::string::npos) << name;
  }
  const std::string unknown = ask(4, "brastel.providers.v1.NoSuchService");
  // An unknown symbol comes back as an error response in the stream, not as a failed RPC.
  EXPECT_NE(unknown.find("not found"), std::string::npos) << unknown;
  // WritesDone ends the client side so Finish can collect the stream's final status.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
}

}  // namespace
}  // namespace fortios_e2e
