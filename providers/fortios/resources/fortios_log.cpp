// Log settings resources: the syslog server and FortiAnalyzer settings.
#include "providers/fortios/resources/fortios_tables.h"

namespace fortios::resources {

template <>
std::span<const RecordMember<FortiOSLogSyslog>> recordMembers<FortiOSLogSyslog>() {
  using R = FortiOSLogSyslog;
  static constexpr RecordMember<R> kMembers[] = {
      {"status", "status", &R::Status},
      {"server", "server", &R::Server},
      {"mode", "mode", &R::Mode},
      {"port", "port", nullptr, &R::Port},
      {"facility", "facility", &R::Facility},
      {"source-ip", "sourceIp", &R::SourceIp},
      {"format", "format", &R::Format},
  };
  return kMembers;
}

template <>
std::span<const RecordMember<FortiOSLogFortiAnalyzer>> recordMembers<FortiOSLogFortiAnalyzer>() {
  using R = FortiOSLogFortiAnalyzer;
  static constexpr RecordMember<R> kMembers[] = {
      {"status", "status", &R::Status},
      {"server", "server", &R::Server},
      {"source-ip", "sourceIp", &R::SourceIp},
      {"upload-option", "uploadOption", &R::UploadOption},
      {"reliable", "reliable", &R::Reliable},
      {"hmac-algorithm", "hmacAlgorithm", &R::HmacAlgorithm},
      {"enc-algorithm", "encAlgorithm", &R::EncAlgorithm},
  };
  return kMembers;
}

utils::Expected<plugin::InitResult> initFortiosLogSyslog(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSLogSyslog>(runtime, "fortios.log.syslog", "/api/v2/cmdb/log.syslogd/setting");
}

utils::Expected<plugin::InitResult> initFortiosLogFortianalyzer(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSLogFortiAnalyzer>(runtime, "fortios.log.fortianalyzer",
                                               "/api/v2/cmdb/log.fortianalyzer/setting");
}

}  // namespace fortios::resources
