// Shared by the resource groups: building a settings resource from its table, and a list of
// child resources from a list table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "providers/fortios/resources/fortios_fetch.h"
#include "providers/fortios/resources/fortios_lr.h"
#include "providers/fortios/resources/registry.h"

namespace fortios::resources {

// The creation arguments of a settings record: one per text or integer member, by field name.
template <class R>
plugin::Args settingsArgs(const R& rec) {
  plugin::Args args;
  for (const auto& m : recordMembers<R>()) {
    if (m.text) args[std::string(m.field)] = ::llx::StringData(rec.*(m.text));
    if (m.integer) args[std::string(m.field)] = ::llx::IntData(rec.*(m.integer));
  }
  return args;
}

// Reads a settings table and makes its resource (without an id) from the record.
template <class R>
utils::Expected<plugin::InitResult> initSettings(plugin::Runtime& runtime, const std::string& resource,
                                                 const std::string& path) {
  auto res = fetchFortiOSCMDB<R>(runtime, path);
  if (!res) return res.error();
  plugin::Args args = settingsArgs(res->Results);
  auto instance = CreateResource(runtime, resource, args);
  if (!instance) return instance.error();
  return plugin::InitResult{std::move(args), *instance};
}

// A list table: where it is read from, the kept columns (the first one gives the child's id:
// its text, or the decimal text of its integer), the child resource and the context of a failed
// read ("could not fetch firewall addresses").
struct ListTable {
  std::string_view path;
  std::span<const Column> columns;
  std::string_view child;
  std::string_view context;
};

// Reads the table and makes one child per record, in the device's order.
ListResult buildList(FortiosResource& container, const ListTable& table);

}  // namespace fortios::resources
