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

// Fills a cell of a new instance from a decoded value, as the field's setter stores an accepted
// value. The instance is not shared yet.
class ListInterner;
using CellWriter = void (*)(FortiosResource&, const ColumnView&, ListInterner&);

// Where the children of one read are made (fortios_tables.cpp).
class InstanceSlab;

// A list table: where it is read from, the kept columns (the first one gives the child's id:
// its text, or the decimal text of its integer), the child resource with the cell each column
// fills, and the context of a failed read ("could not fetch firewall addresses").
struct ListTable {
  std::string_view path;
  std::span<const Column> columns;
  std::string_view child;
  std::string_view context;
  std::span<const CellWriter> writers;
  std::shared_ptr<FortiosResource> (*make)(plugin::Runtime*, InstanceSlab&) = nullptr;
  bool default_id = false;
};

// Reads the table and makes one child per record, in the device's order.
ListResult buildList(FortiosResource& container, const ListTable& table);

}  // namespace fortios::resources
