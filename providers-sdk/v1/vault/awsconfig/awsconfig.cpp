/*
 * Builds the AWS configuration from environment variables and the shared config and credentials
 * files, then signs and sends JSON calls with it. LoadDefaultConfig reads both files through
 * ReadIni, picks the profile's sections, and fills region, credentials and endpoint overrides,
 * with environment values taking precedence. Call resolves an endpoint from those overrides or
 * from the partition and region, builds a SignableRequest, and has Sign add the date and token
 * headers and compute the Authorization value through CanonicalRequest and StringToSign. Request
 * bodies, header values, response bodies and every value read from the credentials file are passed
 * to internal::Wipe once used.
 */
#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "logger/logger.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "providers-sdk/v1/vault/internal/http.h"
#include "providers-sdk/v1/vault/internal/keys.h"

namespace vault::awsconfig {

namespace {

// An unset variable reads as empty, so callers test empty() to fall back; a variable set to an
// empty string looks the same as an unset one.
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// A non-empty HOME wins, then the passwd entry of the real user id. When neither gives a directory
// the result is empty, so ExpandHome turns "~/.aws/config" into "/.aws/config".
std::string HomeDir() {
  if (const char* h = getenv("HOME"); h && *h) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// An empty or all-whitespace string gives an empty string; for example "  a b \r" becomes "a b".
std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// A shared file: sections of "key = value" lines; "#" and ";" begin comments. A missing file is
// an empty one.
Ini ReadIni(const std::string& path) {
  Ini out;
  // A file that cannot be opened leaves the stream failed, so getline stops at once and the result
  // is an empty map.
  std::ifstream in(path);
  std::string line, section;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // The header name is trimmed, so "[ profile dev ]" gives "profile dev". out[section] creates
    // the section even when no keys follow, so an empty profile still counts as found. A repeated
    // header merges into the same section.
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      out[section];
      inSection = true;
      continue;
    }
    auto eq = line.find('=');
    // Keys before the first header and lines without '=' are dropped. Only the first '=' splits,
    // so "k = a=b" stores "a=b", and a later duplicate key overwrites an earlier one.
    if (!inSection || eq == std::string::npos) continue;
    out[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return out;
}

std::string ExpandHome(const std::string& p) {
  // Only a leading "~/" is expanded; "~user/x" and a bare "~" are returned unchanged.
  if (p.rfind("~/", 0) == 0) return HomeDir() + p.substr(1);
  return p;
}

std::string UriEncode(const std::string& s) { return internal::EscapeSegment(s); }

// Trims the ends, turns each run of spaces and tabs inside into one space, and lowercases when
// asked. For example, "  Content  Type\t X" with lower set gives "content type x". Newlines inside
// the string are kept.
std::string LowerTrimCollapse(const std::string& s, bool lower) {
  std::string out;
  bool space = false;
  for (char c : Trim(s)) {
    if (c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
  }
  return out;
}

}  // namespace

// The secret key and session token are handed to internal::Wipe whenever any copy is destroyed,
// including the copy a Config holds.
Credentials::~Credentials() {
  internal::Wipe(SecretAccessKey);
  internal::Wipe(SessionToken);
}

utils::Expected<Config> LoadDefaultConfig() {
  Config cfg;
  // Only a non-empty AWS_PROFILE counts as explicit. The fallback "default" profile may be missing
  // from both files without failing.
  std::string profile = Env("AWS_PROFILE");
  bool explicitProfile = !profile.empty();
  if (profile.empty()) profile = "default";
  std::string configFile = Env("AWS_CONFIG_FILE");
  if (configFile.empty()) configFile = "~/.aws/config";
  std::string credFile = Env("AWS_SHARED_CREDENTIALS_FILE");
  if (credFile.empty()) credFile = "~/.aws/credentials";
  Ini conf = ReadIni(ExpandHome(configFile));
  Ini creds = ReadIni(ExpandHome(credFile));
  // The config file names non-default profiles "profile NAME", while the credentials file uses the
  // bare name. For the default profile, "[default]" is tried first and "[profile default]" next.
  const std::string confSection = profile == "default" ? "default" : "profile " + profile;
  auto confIt = conf.find(confSection);
  if (confIt == conf.end() && profile == "default") confIt = conf.find("profile default");
  auto credIt = creds.find(profile);
  if (explicitProfile && confIt == conf.end() && credIt == creds.end())
    return utils::Error::New("failed to get shared config profile, " + profile);
  auto confValue = [&](const char* k) -> std::string {
    if (confIt == conf.end()) return {};
    auto f = confIt->second.find(k);
    return f == confIt->second.end() ? std::string() : f->second;
  };
  // Credential keys come from the credentials file's profile first and then from the config file's
  // profile section. For example, an access key found only in the config file is still used.
  auto credValue = [&](const char* k) -> std::string {
    if (credIt != creds.end()) {
      auto f = credIt->second.find(k);
      if (f != credIt->second.end()) return f->second;
    }
    return confValue(k);
  };

  cfg.Region = Env("AWS_REGION");
  if (cfg.Region.empty()) cfg.Region = Env("AWS_DEFAULT_REGION");
  if (cfg.Region.empty()) cfg.Region = confValue("region");

  Credentials c;
  c.AccessKeyID = Env("AWS_ACCESS_KEY_ID");
  c.SecretAccessKey = Env("AWS_SECRET_ACCESS_KEY");
  // The environment pair is used only when both the id and the secret are set; in that case the
  // token is also read from the environment, and nothing comes from the files. If either is
  // missing, all three values come from the files.
  if (!c.AccessKeyID.empty() && !c.SecretAccessKey.empty()) {
    c.SessionToken = Env("AWS_SESSION_TOKEN");
  } else {
    c.AccessKeyID = credValue("aws_access_key_id");
    c.SecretAccessKey = credValue("aws_secret_access_key");
    c.SessionToken = credValue("aws_session_token");
  }
  // Credentials without both an id and a secret leave Creds empty. Call reports that case, not
  // LoadDefaultConfig.
  if (!c.AccessKeyID.empty() && !c.SecretAccessKey.empty()) cfg.Creds = c;
  // Every value in the credentials file is passed to Wipe, not only the chosen profile's.
  for (auto& [k, v] : creds) {
    for (auto& [kk, vv] : v) internal::Wipe(vv);
  }

  // AWS_ENDPOINT_URL is applied after the config's endpoint_url, so it overrides it. The
  // service-specific variables fill separate keys, which Call prefers over the "" entry.
  if (auto e = confValue("endpoint_url"); !e.empty()) cfg.Endpoints[""] = e;
  if (auto e = Env("AWS_ENDPOINT_URL"); !e.empty()) cfg.Endpoints[""] = e;
  for (const char* id : {"SECRETS_MANAGER", "SSM"}) {
    if (auto e = Env((std::string("AWS_ENDPOINT_URL_") + id).c_str()); !e.empty()) cfg.Endpoints[id] = e;
  }
  return cfg;
}

// Splits off exactly five colon-terminated sections; everything after the fifth colon, colons
// included, is the resource. For example, "arn:aws:ssm:r:1:parameter/a:b" gives Resource
// "parameter/a:b". Empty sections are accepted.
utils::Expected<ARN> ParseARN(const std::string& text) {
  if (text.rfind("arn:", 0) != 0) return utils::Error::New("arn: invalid prefix");
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 5) {
    size_t c = text.find(':', start);
    if (c == std::string::npos) return utils::Error::New("arn: not enough sections");
    parts.push_back(text.substr(start, c - start));
    start = c + 1;
  }
  ARN a;
  a.Partition = parts[1];
  a.Service = parts[2];
  a.Region = parts[3];
  a.AccountID = parts[4];
  a.Resource = text.substr(start);
  return a;
}

// gmtime_r makes the stamp UTC whatever the local zone, and to_time_t drops sub-second precision.
std::string AmzDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string CanonicalRequest(const SignableRequest& req, std::string* signedHeaders) {
  // Query names and values are encoded before sorting, so the order follows the encoded name and
  // then the encoded value.
  std::vector<std::pair<std::string, std::string>> q;
  for (const auto& [k, v] : req.query) q.emplace_back(UriEncode(k), UriEncode(v));
  std::sort(q.begin(), q.end());
  std::string query;
  for (const auto& [k, v] : q) {
    if (!query.empty()) query += '&';
    query += k + "=" + v;
  }
  // Header names are lowercased and collapsed. Repeated names join their values with commas in
  // input order, and the map sorts names, which also orders the ";"-joined signed list.
  std::map<std::string, std::string> hdrs;
  for (const auto& [k, v] : req.headers) {
    std::string name = LowerTrimCollapse(k, true);
    std::string value = LowerTrimCollapse(v, false);
    auto [it, fresh] = hdrs.emplace(name, value);
    if (!fresh) it->second += "," + value;
  }
  std::string canonHeaders, signedList;
  for (const auto& [k, v] : hdrs) {
    canonHeaders += k + ":" + v + "\n";
    if (!signedList.empty()) signedList += ';';
    signedList += k;
  }
  if (signedHeaders) *signedHeaders = signedList;
  // An empty path becomes "/". The final line is the hex SHA-256 of the exact payload bytes.
  return req.method + "\n" + (req.path.empty() ? "/" : req.path) + "\n" + query + "\n" + canonHeaders + "\n" +
         signedList + "\n" + internal::Hex(internal::Sha256(req.payload));
}

// Four lines with no trailing newline: the algorithm, the timestamp, the credential scope, and the
// hex SHA-256 of the canonical request.
std::string StringToSign(const std::string& canonicalRequest, const std::string& amzDate, const std::string& scope) {
  return "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + internal::Hex(internal::Sha256(canonicalRequest));
}

std::string Sign(SignableRequest& req, const Credentials& creds, const std::string& region, const std::string& service,
                 std::chrono::system_clock::time_point now) {
  // The scope date is the first eight characters of the timestamp, for example "20150830" from
  // "20150830T123600Z", so the scope and X-Amz-Date always agree.
  std::string amzDate = AmzDate(now);
  std::string date = amzDate.substr(0, 8);
  // The headers are appended before canonicalizing so they are signed. Each call appends them
  // again, so a request should be signed once.
  req.headers.emplace_back("X-Amz-Date", amzDate);
  if (!creds.SessionToken.empty()) req.headers.emplace_back("X-Amz-Security-Token", creds.SessionToken);
  std::string signedHeaders;
  std::string canonical = CanonicalRequest(req, &signedHeaders);
  std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  std::string toSign = StringToSign(canonical, amzDate, scope);
  // The signing key is built by chaining HMACs over the date, region, service and "aws4_request",
  // starting from "AWS4" plus the secret. The intermediate keys are held in SecretBytes.
  internal::SecretBytes k("AWS4" + creds.SecretAccessKey);
  internal::SecretBytes kDate(internal::HmacSha256(k.str(), date));
  internal::SecretBytes kRegion(internal::HmacSha256(kDate.str(), region));
  internal::SecretBytes kService(internal::HmacSha256(kRegion.str(), service));
  internal::SecretBytes kSigning(internal::HmacSha256(kService.str(), "aws4_request"));
  std::string sig = internal::Hex(internal::HmacSha256(kSigning.str(), toSign));
  return "AWS4-HMAC-SHA256 Credential=" + creds.AccessKeyID + "/" + scope + ", SignedHeaders=" + signedHeaders +
         ", Signature=" + sig;
}

// An empty code, as when the error body could not be parsed, shows as "UnknownError".
std::string AwsError::Message() const {
  return fmt::format("{}: {} (status {})", code_.empty() ? "UnknownError" : code_, message_, status_);
}

utils::Expected<nlohmann::json> Call(const Context& ctx, const Config& cfg, const Service& svc,
                                     const std::string& partition, const std::string& region,
                                     const std::string& operation, const nlohmann::json& body) {
  // The region is checked before it is placed in a host name. Credentials are checked here because
  // LoadDefaultConfig allows them to be absent.
  if (!internal::ValidRegion(region)) return utils::Error::New("invalid AWS region: \"" + region + "\"");
  if (!cfg.Creds || cfg.Creds->AccessKeyID.empty() || cfg.Creds->SecretAccessKey.empty())
    return utils::Error::New("no AWS credentials in environment or shared files");
  std::string endpoint;
  if (auto it = cfg.Endpoints.find(svc.endpointId); it != cfg.Endpoints.end()) {
    endpoint = it->second;
  } else if (auto all = cfg.Endpoints.find(""); all != cfg.Endpoints.end()) {
    endpoint = all->second;
  } else {
    std::string suffix = partition == "aws-cn" ? "amazonaws.com.cn" : "amazonaws.com";
    endpoint = std::string("https://") + svc.signingName + "." + region + "." + suffix;
  }
  if (auto err = internal::CheckEndpoint(endpoint)) return err;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  std::string rest = endpoint.substr(endpoint.find("://") + 3);
  std::string host = rest.substr(0, rest.find('/'));
  std::string path = rest.find('/') == std::string::npos ? "/" : rest.substr(rest.find('/')) + "/";

  SignableRequest sreq;
  sreq.method = "POST";
  sreq.path = path;
  // The body is dumped compactly, and invalid UTF-8 is replaced instead of throwing, so the signed
  // payload is exactly the bytes sent.
  sreq.payload = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  sreq.headers = {{"Host", host},
                  {"Content-Type", "application/x-amz-json-1.1"},
                  {"X-Amz-Target", std::string(svc.targetPrefix) + "." + operation}};
  // Sign appends X-Amz-Date and perhaps the token to sreq.headers, so the headers are copied only
  // after signing.
  std::string auth = Sign(sreq, *cfg.Creds, region, svc.signingName, cfg.Now());

  internal::HttpRequest req;
  req.method = "POST";
  req.url = endpoint + "/";
  req.headers = sreq.headers;
  req.headers.emplace_back("Authorization", auth);
  req.body = std::move(sreq.payload);
  auto res = internal::HttpDo(ctx, req);
  // The body and every header value, the Authorization value included, go to Wipe whether or not
  // the call succeeded.
  internal::Wipe(req.body);
  for (auto& h : req.headers) internal::Wipe(h.second);
  if (!res) return res.error();
  // Parsing does not throw; an unparseable body yields a discarded value, which is checked below.
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  internal::Wipe(res->body);
  // Any non-200 status becomes an AwsError. When the body is a JSON object it supplies the code
  // and the message, and "Message" wins over "message". The code keeps only what follows the last
  // '#', so "x#ParameterNotFound" becomes "ParameterNotFound".
  if (res->status != 200) {
    std::string code, message;
    if (!j.is_discarded() && j.is_object()) {
      if (auto t = j.find("__type"); t != j.end() && t->is_string()) code = t->get<std::string>();
      for (const char* k : {"message", "Message"}) {
        if (auto m = j.find(k); m != j.end() && m->is_string()) message = m->get<std::string>();
      }
    }
    if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
    return utils::Error(std::make_shared<AwsError>(code, message, res->status));
  }
  // A 200 answer must be a JSON object.
  if (j.is_discarded() || !j.is_object()) return utils::Error::New("invalid answer from AWS");
  return j;
}

}  // namespace vault::awsconfig
