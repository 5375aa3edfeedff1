// The firewall container and its four lists: addresses, address groups, policies and custom
// services, each read from its table on first use.
#include "providers/fortios/resources/fortios_tables.h"

namespace fortios::resources {
namespace {

using K = ColumnKind;

// Each entry names the JSON key kept from a device record and the child field it fills, and a
// record's values come in this order. Every column here is Text: a value that is not a JSON
// string, such as a number, becomes "", and null or a missing key also gives "".
constexpr Column kAddressColumns[] = {
    {"name", "name", K::Text},
    {"type", "type", K::Text},
    {"subnet", "subnet", K::Text},
    {"start-ip", "startIp", K::Text},
    {"end-ip", "endIp", K::Text},
    {"fqdn", "fqdn", K::Text},
    {"country", "country", K::Text},
    {"associated-interface", "associatedInterface", K::Text},
    {"comment", "comment", K::Text},
    {"visibility", "visibility", K::Text},
    {"allow-routing", "allowRouting", K::Text},
};

// The "member" key fills "members" as a NameList: only the "name" strings of the array's objects
// are kept. For example, [{"name":"a"},{"name":"b"}] gives ["a","b"].
constexpr Column kAddressGroupColumns[] = {
    {"name", "name", K::Text},
    {"member", "members", K::NameList},
    {"comment", "comment", K::Text},
};

// "policyid" is an Integer column: any JSON number goes through a double truncated toward zero, so
// 12.9 gives 12, and null or a missing key gives 0. Interfaces, addresses and services are name
// lists, while the security profiles are single texts.
constexpr Column kPolicyColumns[] = {
    {"policyid", "policyid", K::Integer},
    {"name", "name", K::Text},
    {"action", "action", K::Text},
    {"status", "status", K::Text},
    {"srcintf", "srcintf", K::NameList},
    {"dstintf", "dstintf", K::NameList},
    {"srcaddr", "srcaddr", K::NameList},
    {"dstaddr", "dstaddr", K::NameList},
    {"service", "service", K::NameList},
    {"schedule", "schedule", K::Text},
    {"utm-status", "utmStatus", K::Text},
    {"logtraffic", "logtraffic", K::Text},
    {"nat", "nat", K::Text},
    {"comments", "comments", K::Text},
    {"av-profile", "avProfile", K::Text},
    {"webfilter-profile", "webfilterProfile", K::Text},
    {"ips-sensor", "ipsSensor", K::Text},
    {"application-list", "applicationList", K::Text},
    {"ssl-ssh-profile", "sslSshProfile", K::Text},
};

// "protocol-number" is the only Integer column. Port ranges, ICMP type and ICMP code are kept as
// texts, so a numeric JSON value in any of them becomes "".
constexpr Column kServiceCustomColumns[] = {
    {"name", "name", K::Text},
    {"category", "category", K::Text},
    {"protocol", "protocol", K::Text},
    {"comment", "comment", K::Text},
    {"protocol-number", "protocolNumber", K::Integer},
    {"icmptype", "icmptype", K::Text},
    {"icmpcode", "icmpcode", K::Text},
    {"tcp-portrange", "tcpPortrange", K::Text},
    {"udp-portrange", "udpPortrange", K::Text},
    {"sctp-portrange", "sctpPortrange", K::Text},
    {"session-ttl", "sessionTtl", K::Text},
    {"fqdn", "fqdn", K::Text},
    {"iprange", "iprange", K::Text},
};

}  // namespace

// buildList gets the table path, the columns to keep, the name of the child resource, and the text
// for a failed fetch.
ListResult veskFortiosFirewall::addresses() {
  return buildList(*this, {"/api/v2/cmdb/firewall/address", kAddressColumns, "fortios.firewall.address",
                           "could not fetch firewall addresses"});
}

ListResult veskFortiosFirewall::addressGroups() {
  return buildList(*this, {"/api/v2/cmdb/firewall/addrgrp", kAddressGroupColumns, "fortios.firewall.addressGroup",
                           "could not fetch firewall address groups"});
}

ListResult veskFortiosFirewall::policies() {
  return buildList(*this, {"/api/v2/cmdb/firewall/policy", kPolicyColumns, "fortios.firewall.policy",
                           "could not fetch firewall policies"});
}

ListResult veskFortiosFirewall::serviceCustoms() {
  // The table path here is "firewall.service/custom", with a dot, unlike the other three paths.
  return buildList(*this, {"/api/v2/cmdb/firewall.service/custom", kServiceCustomColumns,
                           "fortios.firewall.serviceCustom", "could not fetch firewall service objects"});
}

// lazyList computes the cell once through GetOrCompute. With a recording, the recorded "addresses"
// field is used instead of the device: a recorded error is returned, and a recorded value that is
// not a list throws. The field name must match the recorded one.
plugin::TValue<::llx::ListPtr> veskFortiosFirewall::GetAddresses() {
  return lazyList(*this, Addresses, "addresses", [this] { return addresses(); });
}

// The same lazy read, under the field name "addressGroups".
plugin::TValue<::llx::ListPtr> veskFortiosFirewall::GetAddressGroups() {
  return lazyList(*this, AddressGroups, "addressGroups", [this] { return addressGroups(); });
}

// The same lazy read, under the field name "policies".
plugin::TValue<::llx::ListPtr> veskFortiosFirewall::GetPolicies() {
  return lazyList(*this, Policies, "policies", [this] { return policies(); });
}

// The same lazy read, under the field name "serviceCustoms".
plugin::TValue<::llx::ListPtr> veskFortiosFirewall::GetServiceCustoms() {
  return lazyList(*this, ServiceCustoms, "serviceCustoms", [this] { return serviceCustoms(); });
}

}  // namespace fortios::resources
