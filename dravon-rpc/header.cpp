/*
 * Stores header values under canonical keys, and every method canonicalises the name it is given
 * first, so "content-type" and "Content-Type" reach the same entry. Set replaces the value list,
 * Add appends to it, Get reads its first element and Del removes the whole entry.
 */
#include "dravon-rpc/header.h"

namespace dravon {
namespace {

// Token characters of a header name.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds an upper-case ASCII letter onto its lower-case form, so one range test
  // covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Header::CanonicalKey(std::string_view name) {
  for (char c : name) {
    // A name with any non-token character, such as a space, is kept exactly as given.
    if (!isTokenChar(static_cast<unsigned char>(c))) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Only a hyphen starts a new word: "x-b3-TRACEID" becomes "X-B3-Traceid", and letters after
    // digits stay lower case.
    upper = c == '-';
  }
  return out;
}

void Header::Set(std::string_view name, std::string value) {
  m_[CanonicalKey(name)] = std::vector<std::string>{std::move(value)};
}

void Header::Add(std::string_view name, std::string value) {
  m_[CanonicalKey(name)].push_back(std::move(value));
}

std::string Header::Get(std::string_view name) const {
  auto it = m_.find(CanonicalKey(name));
  // A missing name gives an empty string, the same as a stored empty value; Has tells the two
  // apart.
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  auto it = m_.find(CanonicalKey(name));
  return it == m_.end() ? std::vector<std::string>{} : it->second;
}

bool Header::Has(std::string_view name) const { return m_.count(CanonicalKey(name)) != 0; }

void Header::Del(std::string_view name) { m_.erase(CanonicalKey(name)); }

}  // namespace dravon
