// A simulated FortiOS device for tests and the demo: an HTTPS server on loopback with a
// certificate made at start, serving the REST paths the provider reads from fixture files
// (captures of real device answers), checking the bearer token, recording every request and
// injecting faults (error statuses, HTML bodies, wrong kinds, delays, dropped connections).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/error.h"

namespace fortios_sim {

// What the device answers on one path.
struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without an answer
};

struct Request {
  std::string method;
  std::string path;
  std::string query;  // "vdom=root" or empty
  std::string authorization;
  std::string content_type;
};

// Which capture each path answers by default.
enum class Profile { V600, V624, V7 };

struct Options {
  // The library's users run from the repository root; the program finds its folder itself
  // (FindFixturesDir).
  std::string fixtures_dir = "tests/fixtures/fortios";
  Profile profile = Profile::V7;
  std::string token = "sim-token";
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

class Simulator {
 public:
  ~Simulator();
  static utils::Expected<std::unique_ptr<Simulator>> Start(const Options& opts);

  int port() const { return port_; }
  // "127.0.0.1:PORT", what the provider's "hostname" flag takes.
  std::string address() const;
  const std::string& cert_pem() const { return cert_pem_; }
  const std::string& token() const { return opts_.token; }

  // Replaces the answer of a path (for every request until changed again).
  void SetResponse(const std::string& path, Response r);
  // Answers a path with a fixture file from the fixtures directory, or with a body; both are
  // served only to the right bearer token, like the device's own tables.
  utils::Error SetFixture(const std::string& path, const std::string& file);
  void SetBody(const std::string& path, std::string body);
  void ClearOverrides();

  std::vector<Request> Requests() const;
  size_t RequestCount(const std::string& path) const;
  void ClearRequests();

  void Stop();

 private:
  Simulator() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Options opts_;
  int port_ = 0;
  std::string cert_pem_;
};

// The fixture file each path answers in a profile.
std::map<std::string, std::string> DefaultFixtures(Profile profile);

// Where the program's answers are when no folder is given: the data folder beside the
// executable (BIN/../share/fortios-provider/fixtures, the installed layout, which the build tree
// mirrors), else tests/fixtures/fortios below the working directory. When neither exists, the
// first, so that the error names the place the answers belong.
std::string FindFixturesDir();

// A firewall policy table of `count` realistic records (about 2 KB each) in the device's
// pretty-printed envelope.
std::string GeneratePolicies(size_t count);

// A firewall policy table of `count` records shaped like a real device's: every key of the
// captured full policy record (kCapturedPolicyFixture in the fixtures directory, 135 keys), in
// its order and with its values, with the ids, names, interfaces, addresses, services, uuids and
// comments varied per record (about 5.4 KB each), in the device's pretty-printed envelope of the
// v7 profile.
inline constexpr char kCapturedPolicyFixture[] = "cmdb-firewall-policy-v624.json";
utils::Expected<std::string> GenerateCapturedPolicies(size_t count, const std::string& fixtures_dir);

}  // namespace fortios_sim
