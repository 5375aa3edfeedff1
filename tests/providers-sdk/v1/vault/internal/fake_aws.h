// A local fake of the AWS JSON services (Secrets Manager and Parameter Store) for the store
// tests. It checks every request's Signature Version 4 signature against its own copy of the
// secret key, and that the signed region and service are its own, before it looks at the body.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "providers-sdk/v1/vault/awsconfig/awsconfig.h"
#include "providers-sdk/v1/vault/internal/crypto.h"
#include "tests/providers-sdk/v1/vault/internal/fake_server.h"
#include "utils/json.h"

namespace vault::testing {

// Serves one POST route at /, dispatching on the X-Amz-Target header. Every request is
// signature-checked before its body is parsed or the shared maps are touched.
class FakeAws {
 public:
  // The region and key pair must match those the client under test signs with; the route is
  // registered here, before Start.
  FakeAws(std::string region, std::string accessKey, std::string secretKey)
      : region_(std::move(region)), accessKey_(std::move(accessKey)), secretKey_(std::move(secretKey)) {
    fake_.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  }
  std::string Start() { return fake_.Start(); }
  int requests() const { return fake_.requests(); }

  // Handle holds this while it reads or writes secrets, parameters, lastTarget and lastBody.
  std::mutex mu;
  std::map<std::string, std::string> secrets;     // name -> value
  std::map<std::string, std::string> parameters;  // name -> value
  std::string lastTarget;
  nlohmann::json lastBody;

  // Builds the ARN the fake reports for a name; GetSecretValue and UpdateSecret accept this form
  // as well as the bare name.
  static std::string ArnOf(const std::string& region, const std::string& name) {
    return "arn:aws:secretsmanager:" + region + ":123456789012:secret:" + name + "-AbCdEf";
  }

 private:
  // Writes a JSON error with __type and message; every failure, including not found, goes through
  // here.
  static void Fail(httplib::Response& res, int status, const std::string& type, const std::string& msg) {
    res.status = status;
    res.set_content(nlohmann::json{{"__type", type}, {"message", msg}}.dump(), "application/x-amz-json-1.1");
  }

  // Rebuilds the canonical request and signature from the incoming request and compares the result
  // with the signature in the Authorization header.
  bool Verify(const httplib::Request& req, const std::string& service, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    const std::string pre = "AWS4-HMAC-SHA256 Credential=";
    auto sh = auth.find(", SignedHeaders=");
    auto sg = auth.find(", Signature=");
    // The header must start with the algorithm and Credential prefix and hold both later labels,
    // or it is rejected as incomplete.
    if (auth.rfind(pre, 0) != 0 || sh == std::string::npos || sg == std::string::npos) {
      Fail(res, 400, "IncompleteSignatureException", "bad authorization header");
      return false;
    }
    std::string cred = auth.substr(pre.size(), sh - pre.size());
    // 16 and 12 are the lengths of ", SignedHeaders=" and ", Signature=", so each substring starts
    // just after its label.
    std::string signedHeaders = auth.substr(sh + 16, sg - sh - 16);
    std::string sig = auth.substr(sg + 12);
    std::vector<std::string> parts;
    size_t s = 0;
    // The credential scope splits on / into access key, date, region, service and terminator, five
    // parts in all.
    for (size_t p; (p = cred.find('/', s)) != std::string::npos; s = p + 1) parts.push_back(cred.substr(s, p - s));
    parts.push_back(cred.substr(s));
    if (parts.size() != 5 || parts[0] != accessKey_) {
      Fail(res, 400, "UnrecognizedClientException", "The security token included in the request is invalid.");
      return false;
    }
    // The scope must name this fake's region and the service chosen from the target, so a request
    // signed for ssm cannot reach a secretsmanager operation.
    if (parts[2] != region_ || parts[3] != service) {
      Fail(res, 400, "InvalidSignatureException", "Credential should be scoped to a valid region.");
      return false;
    }
    awsconfig::SignableRequest sr;
    sr.method = req.method;
    sr.path = req.path;
    sr.payload = req.body;
    size_t hs = 0;
    // Rebuilds the header list from the semicolon-separated names in signed order, taking each
    // value from the request.
    while (hs <= signedHeaders.size()) {
      size_t he = signedHeaders.find(';', hs);
      std::string name = signedHeaders.substr(hs, he == std::string::npos ? std::string::npos : he - hs);
      sr.headers.emplace_back(name, req.get_header_value(name.c_str()));
      if (he == std::string::npos) break;
      hs = he + 1;
    }
    std::string canonical = awsconfig::CanonicalRequest(sr, nullptr);
    // The signing-key date comes from the credential scope, while the string to sign uses the full
    // X-Amz-Date header.
    std::string date = parts[1];
    std::string toSign = awsconfig::StringToSign(canonical, req.get_header_value("X-Amz-Date"),
                                                 date + "/" + region_ + "/" + service + "/aws4_request");
    // Derives the signing key with the Signature Version 4 chain of HMACs over date, region,
    // service and terminator, starting from the secret key prefixed with AWS4.
    std::string k = internal::HmacSha256("AWS4" + secretKey_, date);
    k = internal::HmacSha256(k, region_);
    k = internal::HmacSha256(k, service);
    k = internal::HmacSha256(k, "aws4_request");
    // Any mismatch in the hex signature fails the request, so a wrong secret key or altered body
    // never reaches the handlers.
    if (internal::Hex(internal::HmacSha256(k, toSign)) != sig) {
      Fail(res, 400, "InvalidSignatureException", "The request signature we calculated does not match.");
      return false;
    }
    return true;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::string target = req.get_header_value("X-Amz-Target");
    // Targets starting with AmazonSSM. are checked as ssm; all others are checked as
    // secretsmanager.
    std::string service = target.rfind("AmazonSSM.", 0) == 0 ? "ssm" : "secretsmanager";
    if (!Verify(req, service, res)) return;
    // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // Locked only after verification, so a refused request changes neither lastTarget nor
    // lastBody.
    std::lock_guard<std::mutex> lock(mu);
    lastTarget = target;
    lastBody = body;
    // Resolves an id given as a bare name or as its ARN to the stored name, or to an empty string
    // when none matches.
    auto nameOf = [&](const std::string& id) {
      for (const auto& [n, v] : secrets) {
        (void)v;
        if (id == n || id == ArnOf(region_, n)) return n;
      }
      return std::string();
    };
    if (target == "secretsmanager.GetSecretValue") {
      std::string n = nameOf(body.value("SecretId", ""));
      if (n.empty()) return Fail(res, 400, "ResourceNotFoundException", "Secrets Manager can't find the specified secret.");
      // A secret named denied exists but answers AccessDeniedException, letting tests see a
      // refusal that is not a missing secret.
      if (n == "denied") return Fail(res, 400, "AccessDeniedException", "not allowed");
      res.set_content(nlohmann::json{{"ARN", ArnOf(region_, n)}, {"Name", n}, {"SecretBinary", utils::Base64Encode(secrets[n])}}.dump(),
                      "application/x-amz-json-1.1");
    } else if (target == "secretsmanager.CreateSecret") {
      std::string n = body.value("Name", "");
      // CreateSecret refuses a name that already exists; UpdateSecret below is the route that
      // changes one.
      if (secrets.count(n)) return Fail(res, 400, "ResourceExistsException", "exists");
      secrets[n] = *utils::Base64Decode(body.value("SecretBinary", ""));
      res.set_content(nlohmann::json{{"ARN", ArnOf(region_, n)}, {"Name", n}}.dump(), "application/x-amz-json-1.1");
    } else if (target == "secretsmanager.UpdateSecret") {
      std::string n = nameOf(body.value("SecretId", ""));
      if (n.empty()) return Fail(res, 400, "ResourceNotFoundException", "missing");
      secrets[n] = *utils::Base64Decode(body.value("SecretBinary", ""));
      res.set_content(nlohmann::json{{"ARN", ArnOf(region_, n)}, {"Name", n}}.dump(), "application/x-amz-json-1.1");
    } else if (target == "AmazonSSM.GetParameter") {
      auto it = parameters.find(body.value("Name", ""));
      if (it == parameters.end()) return Fail(res, 400, "ParameterNotFound", "");
      // A parameter read without WithDecryption set to true fails with a validation error, so the
      // client must ask for decryption.
      if (!body.value("WithDecryption", false)) return Fail(res, 400, "ValidationException", "decryption expected");
      res.set_content(nlohmann::json{{"Parameter", {{"Name", it->first}, {"Value", it->second}}}}.dump(),
                      "application/x-amz-json-1.1");
    } else {
      // Unknown targets fail with the target itself as the message.
      Fail(res, 400, "UnknownOperationException", target);
    }
  }

  FakeServer fake_;
  std::string region_, accessKey_, secretKey_;
};

}  // namespace vault::testing
