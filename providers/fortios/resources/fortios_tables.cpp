// Making the children of a list table.
#include "providers/fortios/resources/fortios_tables.h"

#include <string>

namespace fortios::resources {
namespace {

::llx::RawDataPtr argumentOf(ColumnValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return ::llx::StringData(std::move(*text));
  if (auto* number = std::get_if<int64_t>(&value)) return ::llx::IntData(*number);
  auto& names = std::get<std::vector<std::string>>(value);
  ::llx::List list;
  list.reserve(names.size());
  for (auto& n : names) list.emplace_back(std::move(n));
  return ::llx::ArrayData(std::move(list), types::Type(types::KindString));
}

std::string idOf(const ColumnValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::string();
}

}  // namespace

ListResult buildList(FortiosResource& container, const ListTable& table) {
  auto rt = container.VeskRuntime();
  if (!rt) return {nullptr, FortiosResource::ConnectionGone()};
  plugin::Runtime& runtime = *rt;
  const std::string path(table.path);
  auto res = fetchFortiOSCMDB(runtime, path, table.columns);
  if (!res) return {nullptr, utils::Wrap(res.error(), std::string(table.context))};
  const std::string child(table.child);
  ::llx::List children;
  children.reserve(res->Results.size());
  for (ListRecord& record : res->Results) {
    plugin::Args args;
    args["__id"] = ::llx::StringData(idOf(record.front()));
    for (size_t i = 0; i < table.columns.size(); ++i) {
      args[std::string(table.columns[i].field)] = argumentOf(record[i]);
    }
    ListRecord().swap(record);  // the record is no longer needed
    auto instance = CreateResource(runtime, child, args);
    if (!instance) return {nullptr, instance.error()};
    children.emplace_back(*instance);
  }
  return {::llx::MakeList(std::move(children)), utils::Error()};
}

}  // namespace fortios::resources
