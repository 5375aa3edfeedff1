// Log settings resources: the syslog server and FortiAnalyzer settings.
#include "providers/fortios/resources/fortios_tables.h"

namespace fortios::resources {



// initSettings decodes the table as a settings record. Texts must be JSON strings and Port an
// exact JSON integer, or the read fails.
utils::Expected<plugin::InitResult> initFortiosLogSyslog(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSLogSyslog>(runtime, "fortios.log.syslog", "/api/v2/cmdb/log.syslogd/setting");
}

// The same settings read, into the FortiAnalyzer record, where every member is a text.
utils::Expected<plugin::InitResult> initFortiosLogFortianalyzer(plugin::Runtime& runtime, const plugin::Args&) {
  return initSettings<FortiOSLogFortiAnalyzer>(runtime, "fortios.log.fortianalyzer",
                                               "/api/v2/cmdb/log.fortianalyzer/setting");
}

}  // namespace fortios::resources
