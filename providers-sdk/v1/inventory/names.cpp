/*
 * Name tables for two enums, and the JSON readers that use them. ReadEnum parses the raw text once
 * and tries it as an integer before trying it as a trimmed name, so a number is taken before any
 * table lookup. Both exported UnmarshalJSON functions go through ReadEnum, each with its own
 * table. The tables are function-local statics, built on first use.
 */
#include "providers-sdk/v1/inventory/names.h"

#include <optional>

#include "utils/json.h"
#include "utils/strconv.h"

namespace inventory {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  // For a text of only blanks this returns an empty view, so find_last_not_of below always finds a
  // character.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// A JSON integer (no fraction, no exponent) within 64 bits, as its low 32 bits.
std::optional<int32_t> ReadInteger(std::string_view raw, const utils::JSONValue& v) {
  if (!v.IsNumber()) return std::nullopt;
  std::string_view text = TrimSpace(raw);
  // Integers are told from other numbers by their raw text, so "1.0" and "1e2" are refused as enum
  // numbers.
  if (text.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  auto n = utils::ParseInt(text, 10, 64);
  if (!n) return std::nullopt;
  // Example: 4294967297 (2^32 + 1) keeps its low 32 bits and becomes 1, while -1 stays -1 through
  // the unsigned casts.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*n)));
}

template <class E>
utils::Error ReadEnum(std::string_view raw, const std::map<std::string, E>& names, E* out) {
  auto v = utils::ParseJSON(raw);
  if (v) {
    if (auto n = ReadInteger(raw, *v)) {
      *out = static_cast<E>(*n);
      return {};
    }
    if (v->IsString()) {
      // The name is trimmed, so " ssh " reads as SSH, but letter case still has to match.
      auto it = names.find(std::string(TrimSpace(v->AsString())));
      if (it != names.end()) {
        *out = it->second;
        return {};
      }
    }
  }
  // On failure *out is left untouched, and the message quotes the raw text and says "backend" even
  // for asset categories.
  return utils::Error::New("unknown backend value: " + std::string(raw));
}

}  // namespace

const std::map<std::string, ProviderType>& ProviderTypeNames() {
  // Several names map to one value (ssh, aws-ec2-connect and aws-ec2-ssm all give SSH), so a value
  // does not determine a single name.
  static const std::map<std::string, ProviderType> names = {
      {"local", ProviderType::LOCAL_OS},
      {"docker+image", ProviderType::DOCKER_ENGINE_IMAGE},
      {"docker+container", ProviderType::DOCKER_ENGINE_CONTAINER},
      {"ssh", ProviderType::SSH},
      {"aws-ec2-connect", ProviderType::SSH},
      {"aws-ec2-ssm", ProviderType::SSH},
      {"winrm", ProviderType::WINRM},
      {"aws+ssm", ProviderType::AWS_SSM_RUN_COMMAND},
      {"cr", ProviderType::CONTAINER_REGISTRY},
      {"tar", ProviderType::TAR},
      {"mock", ProviderType::MOCK},
      {"vsphere", ProviderType::VSPHERE},
      {"arista", ProviderType::ARISTAEOS},
      {"aws", ProviderType::AWS},
      {"gcp", ProviderType::GCP},
      {"az", ProviderType::AZURE},
      {"ms365", ProviderType::MS365},
      {"ipmi", ProviderType::IPMI},
      {"vsphere+vm", ProviderType::VSPHERE_VM},
      {"fs", ProviderType::FS},
      {"k8s", ProviderType::K8S},
      {"equinix", ProviderType::EQUINIX_METAL},
      {"docker", ProviderType::DOCKER},
      {"github", ProviderType::GITHUB},
      {"vagrant", ProviderType::VAGRANT},
      {"aws-ec2-ebs", ProviderType::AWS_EC2_EBS},
      {"gitlab", ProviderType::GITLAB},
      {"terraform", ProviderType::TERRAFORM},
      {"host", ProviderType::HOST},
      {"okta", ProviderType::OKTA},
      {"googleworkspace", ProviderType::GOOGLE_WORKSPACE},
      {"slack", ProviderType::SLACK},
      {"vcd", ProviderType::VCD},
      {"oci", ProviderType::OCI},
      {"opc-ua", ProviderType::OPCUA},
      {"gcp-compute-instance", ProviderType::GCP_COMPUTE_INSTANCE_SNAPSHOT},
  };
  return names;
}

const std::map<std::string, AssetCategory>& AssetCategoryNames() {
  static const std::map<std::string, AssetCategory> names = {
      {"fleet", AssetCategory::CATEGORY_INVENTORY},
      {"inventory", AssetCategory::CATEGORY_INVENTORY},
      {"cicd", AssetCategory::CATEGORY_CICD},
  };
  return names;
}

utils::Error UnmarshalJSON(std::string_view raw, ProviderType* out) { return ReadEnum(raw, ProviderTypeNames(), out); }

utils::Error UnmarshalJSON(std::string_view raw, AssetCategory* out) { return ReadEnum(raw, AssetCategoryNames(), out); }

}  // namespace inventory
