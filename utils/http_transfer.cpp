#include "utils/http_transfer.h"

namespace utils::http {

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  auto* b = static_cast<BodyLimit*>(user);
  const size_t len = size * n;
  if (b->body->size() + len > b->limit) {
    b->too_large = true;
    return 0;
  }
  b->body->append(data, len);
  return len;
}

HeaderLine ParseHeaderLine(std::string_view line) {
  HeaderLine out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    out.kind = HeaderLine::Status;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      out.status = 0;
      for (char ch : line.substr(sp + 1, 3)) out.status = out.status * 10 + (ch >= '0' && ch <= '9' ? ch - '0' : 0);
    }
    return out;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return out;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  out.kind = HeaderLine::Field;
  out.name = line.substr(0, colon);
  out.value = value;
  return out;
}

}  // namespace utils::http
