// The process's plain standard log output: unlevelled lines on standard error with a date and
// time prefix, beside the structured logger. The device REST client writes its own lines here.
// The first connection made without the option "enable-forti-sdk-logs" = "true" switches the
// output off for the rest of the process; nothing switches it on again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace fortios::stdlog {

// Whether lines are written (true until TurnOffForGood).
bool Enabled();
// One-way: from now on every line is dropped.
void TurnOffForGood();

// Writes one line (a line feed is added when missing) with the prefix "YYYY/MM/DD hh:mm:ss ".
void Print(std::string_view line);
template <class... A>
void Printf(fmt::format_string<A...> format, A&&... args) {
  if (Enabled()) Print(fmt::format(format, std::forward<A>(args)...));
}

// Where lines go: the process's current standard error unless replaced (tests capture them).
// An empty function restores standard error. Also re-enables output, for tests only.
void SetOutputForTest(std::function<void(std::string_view)> out);

}  // namespace fortios::stdlog
