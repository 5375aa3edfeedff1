// Simple Unicode case mapping of one code point (ICU's tables). ICU is opened the first time a
// code point outside ASCII needs it rather than when the process starts: loading it costs a few
// milliseconds of every start, and most processes never change the case of a text.
#pragma once

namespace llx::builtins::unicase {

char32_t Lower(char32_t r);
char32_t Upper(char32_t r);
char32_t Title(char32_t r);

}  // namespace llx::builtins::unicase
