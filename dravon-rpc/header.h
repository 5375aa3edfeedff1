// Request header sets as the header plugins make them: names in canonical form (first letter
// and every letter after a hyphen upper case, the rest lower case), each with a list of values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dravon {

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // "x-request-id" -> "X-Request-Id". A name holding a character that cannot appear in a
  // header name (a blank, a colon, a control character, ...) is kept as it is.
  static std::string CanonicalKey(std::string_view name);

  // Replaces the values of the name with the one value.
  void Set(std::string_view name, std::string value);
  // Appends a value to the name.
  void Add(std::string_view name, std::string value);
  // The first value of the name, or the empty text.
  std::string Get(std::string_view name) const;
  // All values of the name; empty when the name is absent.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);

  bool empty() const { return m_.empty(); }
  size_t size() const { return m_.size(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }

  friend bool operator==(const Header&, const Header&) = default;

 private:
  Map m_;
};

}  // namespace dravon
