// String methods and containment: contains, in, notIn, find, the case methods, length, lines,
// split, trim and "+".
#include "llx/builtins/string_methods.h"

#include <re2/re2.h>

#include <memory>
#include <vector>

#include "llx/builtins/call_args.h"
#include "llx/builtins/families.h"
#include "llx/builtins/result_types.h"
#include "llx/builtins/null_rules.h"
#include "llx/builtins/unicode_case.h"
#include "llx/exec/executor.h"
#include "utils/utf8.h"

namespace llx::builtins {

namespace {

using exec::BlockExecutor;
using vesk::llx::Chunk;

// Built once, on first use, and shared. It is the type of the null answers of lines and split.
const types::Type& stringListType() {
  static const types::Type t = types::Array(types::KindString);
  return t;
}

// A resolved argument, or the answer to return at once (pending, failure, missing argument).
struct Arg {
  // When done is true, early is the whole answer and v is null. Otherwise v holds resolved data
  // that carries no error.
  RawDataPtr v;
  bool done = false;
  StepResult early;
};

// Resolves argument 0. A missing argument, a resolving error, a pending reference (or no data) and
// data carrying its own error all stop the call. method only names the call in the
// missing-argument message.
Arg resolveArg(BlockExecutor& e, const Chunk& chunk, uint64_t ref, const char* method) {
  const auto* p = argPtr(chunk, 0);
  if (!p) return {nullptr, true, {nullptr, 0, utils::Error::New(std::string("called ") + method + " without an argument")}};
  StepResult r = e.resolveValue(*p, ref);
  if (r.err) return {nullptr, true, {nullptr, 0, r.err}};
  // A pending reference goes back without an error, so the executor can run this call again once
  // the reference is answered.
  if (r.ref != 0 || !r.data) return {nullptr, true, {nullptr, r.ref, {}}};
  if (r.data->Error) return {nullptr, true, {nullptr, 0, r.data->Error}};
  return {r.data, false, {}};
}

bool isNull(const RawDataPtr& v) {
  // Counts as null: no value, an absent value, or a dict whose content is absent.
  if (!v || v->Value.IsAbsent()) return true;
  if (const auto* d = std::get_if<Dict>(&v->Value)) return d->IsAbsent();
  return false;
}

// The list a resolved argument holds; nullptr for a null list (no value or no storage).
const List* listOf(const RawDataPtr& v) {
  if (!v) return nullptr;
  const auto* l = std::get_if<ListPtr>(&v->Value);
  return l && *l ? l->get() : nullptr;
}

// The text held by a value: a text, or dict content holding a text.
const std::string* textOf(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s;
  if (const auto* d = std::get_if<Dict>(&v)) return std::get_if<std::string>(d);
  return nullptr;
}

StepResult nullOfBound(const RawDataPtr& bind) {
  // The null answer keeps the binding's type; with no binding it is a string.
  return {std::make_shared<RawData>(bind ? bind->Type : types::Type(types::KindString), Value()), 0, {}};
}

template <class MapRune>
std::string mapRunes(const std::string& s, MapRune f) {
  // Decodes one rune at a time, maps it and re-encodes it. The decode's size sets the step, so an
  // invalid byte is mapped as whatever rune DecodeRune gives for it.
  std::string out;
  out.reserve(s.size());
  std::string_view rest(s);
  while (!rest.empty()) {
    auto d = utils::DecodeRune(rest);
    utils::AppendRune(out, f(d.rune));
    rest.remove_prefix(static_cast<size_t>(d.size));
  }
  return out;
}

bool isASCII(const std::string& s) {
  // Any byte of 0x80 or above sends the text through the rune mapping instead of the byte loop.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char32_t lowerRune(char32_t r) { return unicase::Lower(r); }
char32_t upperRune(char32_t r) { return unicase::Upper(r); }
char32_t titleRune(char32_t r) { return unicase::Title(r); }

// The text cut at every occurrence of sep (not empty); n occurrences give n+1 parts.
List splitText(const std::string& s, const std::string& sep) {
  List out;
  size_t start = 0;
  // The search restarts after each separator, so matches never overlap. "a,,b" split on "," gives
  // "a", "", "b", and a separator at the end leaves an empty last part. split sends an empty
  // separator to splitRunes instead.
  for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

// One element per UTF-8 character; an invalid byte is one character.
List splitRunes(const std::string& s) {
  List out;
  std::string_view rest(s);
  while (!rest.empty()) {
    auto d = utils::DecodeRune(rest);
    // Each part is the raw bytes of one decode, so an invalid byte is kept as it was rather than
    // replaced.
    out.emplace_back(std::string(rest.substr(0, static_cast<size_t>(d.size))));
    rest.remove_prefix(static_cast<size_t>(d.size));
  }
  return out;
}

std::string trimText(const std::string& s, const std::string& cutset) {
  std::u32string cut;
  // The cutset is read as runes, so a multi-byte character in it is cut as a whole.
  for (std::string_view rest(cutset); !rest.empty();) {
    auto d = utils::DecodeRune(rest);
    cut.push_back(d.rune);
    rest.remove_prefix(static_cast<size_t>(d.size));
  }
  auto inCut = [&cut](char32_t r) { return cut.find(r) != std::u32string::npos; };
  // Rune boundaries from the front; an invalid byte is one rune (U+FFFD).
  std::vector<std::pair<size_t, char32_t>> runes;
  for (size_t at = 0; at < s.size();) {
    auto d = utils::DecodeRune(std::string_view(s).substr(at));
    runes.emplace_back(at, d.rune);
    at += static_cast<size_t>(d.size);
  }
  // Runes are trimmed from the front first, then from the back, and the two ends never cross. A
  // text made only of cut runes therefore gives the empty string.
  size_t first = 0, last = runes.size();
  while (first < last && inCut(runes[first].second)) ++first;
  while (last > first && inCut(runes[last - 1].second)) --last;
  // Rune indexes become byte offsets, and an index past the last rune means the end of the text.
  // For example, " ab " with the default cutset keeps runes 1 and 2, which is bytes 1 up to 3.
  size_t begin = first < runes.size() ? runes[first].first : s.size();
  size_t end = last < runes.size() ? runes[last].first : s.size();
  return s.substr(begin, end - begin);
}

// Every successive non-overlapping match; an empty match right after the previous match is
// skipped, and an empty match moves on by one character.
List findAll(const re2::RE2& re, const std::string& s) {
  List out;
  // pos is the byte where the next search starts. prevEnd is where the last match ended (-1 before
  // any match), so that an empty match right there can be dropped.
  size_t pos = 0;
  long long prevEnd = -1;
  re2::StringPiece text(s);
  // pos may equal s.size(), so an empty match at the very end is still tried; s.size()+1 then ends
  // the loop.
  while (pos <= s.size()) {
    re2::StringPiece m;
    // Each search starts at pos but keeps the whole text, so the bytes before pos stay context for
    // the pattern.
    if (!re.Match(text, pos, s.size(), re2::RE2::UNANCHORED, &m, 1)) break;
    size_t start = static_cast<size_t>(m.data() - s.data());
    size_t end = start + m.size();
    bool accept = true;
    // Trace of "a*" on "baa": the empty match at 0 is kept and the search moves one rune on; at 1,
    // "aa" matches; the empty match at 3, right after it, is dropped. The answer is "", "aa".
    if (m.empty()) {
      if (static_cast<long long>(start) == prevEnd) accept = false;
      // An empty match moves on by the byte size of the next rune, so a search never starts inside
      // a multi-byte character.
      if (end < s.size())
        pos = end + static_cast<size_t>(utils::DecodeRune(std::string_view(s).substr(end)).size);
      else
        pos = s.size() + 1;
    } else {
      pos = end;
    }
    prevEnd = static_cast<long long>(end);
    if (accept) out.emplace_back(std::string(m.data(), m.size()));
  }
  return out;
}

StepResult caseMethod(const RawDataPtr& bind, std::string (*f)(const std::string&)) {
  // A null binding, or one without text, gives a null of the binding's type; otherwise the answer
  // is f applied to the text.
  const std::string* s = boundText(bind);
  if (!s) return nullOfBound(bind);
  return {StringData(f(*s)), 0, {}};
}

// in and notIn share this, and negate swaps the two answers. A binding without text and a null
// list both give the not-found answer, so null in a list is false while null notIn it is true. The
// loop stops at the first equal text, so an element that is no text is an error only when it is
// reached first.
StepResult inArray(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref, bool negate) {
  const RawDataPtr& notFound = negate ? SharedTrue() : SharedFalse();
  const RawDataPtr& found = negate ? SharedFalse() : SharedTrue();
  const std::string* s = boundText(bind);
  if (!s) return {notFound, 0, {}};
  auto a = resolveArg(e, chunk, ref, negate ? "notIn" : "in");
  if (a.done) return a.early;
  const List* items = listOf(a.v);
  if (!items) return {notFound, 0, {}};
  for (const auto& item : *items) {
    const auto* t = std::get_if<std::string>(&item);
    if (!t) return {nullptr, 0, utils::Error::New("invalid type in array")};
    if (*t == *s) return {found, 0, {}};
  }
  return {notFound, 0, {}};
}

RawDataPtr concat(const Value& a, const Value& b) {
  // Each side may be a text or dict content holding a text. If either is neither, the answer is a
  // null string, not an error.
  const std::string* x = textOf(a);
  const std::string* y = textOf(b);
  if (!x || !y) return std::make_shared<RawData>(types::KindString, Value());
  return StringData(*x + *y);
}

// The single contains forms test one argument with the matcher, and the list forms test each
// element of a list argument.
StepResult stringContainsString(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsOther(e, bind, chunk, ref, opStringContainsString);
}
StepResult stringContainsArrayString(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsArrayOther(e, bind, chunk, ref, opStringContainsString);
}
StepResult stringContainsInt(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsOther(e, bind, chunk, ref, opStringContainsInt);
}
StepResult stringContainsArrayInt(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsArrayOther(e, bind, chunk, ref, opStringContainsInt);
}
StepResult stringContainsRegex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsOther(e, bind, chunk, ref, opStringContainsRegex);
}
StepResult stringContainsArrayRegex(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsArrayOther(e, bind, chunk, ref, opStringContainsRegex);
}
StepResult stringContainsDict(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsOther(e, bind, chunk, ref, opStringContainsDict);
}
StepResult stringContainsArrayDict(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return stringContainsArrayOther(e, bind, chunk, ref, opStringContainsDict);
}

StepResult stringPlusStringV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  // concat decides the value from the two sides, and the answer kind given here is string.
  return dataOpV2(e, bind, chunk, ref, types::KindString, concat);
}

}  // namespace

std::unique_ptr<re2::RE2> compilePattern(const std::string& pattern) {
  // Error logging is off. An invalid pattern gives nullptr, which callers turn into compileError.
  // Each call compiles a new RE2.
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

utils::Error compileError(const std::string& pattern) {
  return utils::Error::New("Failed to compile regular expression: " + pattern);
}

// ---- matchers ----

std::pair<bool, utils::Error> opStringContainsString(const std::string& text, const Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  // A value that is no text gives false, not an error.
  if (!s) return {false, {}};
  return {text.find(*s) != std::string::npos, {}};
}

std::pair<bool, utils::Error> opStringContainsInt(const std::string& text, const Value& v) {
  const auto* i = std::get_if<int64_t>(&v);
  if (!i) return {false, {}};
  // The int is looked for as the text intText gives for it.
  return {text.find(intText(*i)) != std::string::npos, {}};
}

std::pair<bool, utils::Error> opStringContainsRegex(const std::string& text, const Value& v) {
  const auto* pattern = std::get_if<std::string>(&v);
  if (!pattern) return {false, {}};
  // The pattern is compiled on every call, so the list form compiles once per element. A bad
  // pattern is an error, not false.
  auto re = compilePattern(*pattern);
  if (!re) return {false, compileError(*pattern)};
  // PartialMatch finds the pattern anywhere in the text, e.g. "b+" in "abbc" is true.
  return {re2::RE2::PartialMatch(text, *re), {}};
}

std::pair<bool, utils::Error> opStringContainsDict(const std::string& text, const Value& v) {
  // Content is tested by its kind: a text as a substring, an int or a float by its text form. Any
  // other content gives false. A value that is not dict content is tested the same way.
  auto check = [&text](const auto& content) -> bool {
    if (const auto* s = std::get_if<std::string>(&content)) return text.find(*s) != std::string::npos;
    if (const auto* i = std::get_if<int64_t>(&content)) return text.find(intText(*i)) != std::string::npos;
    if (const auto* f = std::get_if<double>(&content)) return text.find(floatText(*f)) != std::string::npos;
    return false;
  };
  if (const auto* d = std::get_if<Dict>(&v)) return {check(*d), {}};
  return {check(v), {}};
}

const std::string* boundText(const RawDataPtr& bind) { return bind ? textOf(bind->Value) : nullptr; }

// ---- handlers ----

StepResult stringContainsOther(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                               StringMatcher m) {
  // A binding without text answers false before the argument is resolved, so such a call never
  // waits on its argument.
  const std::string* s = boundText(bind);
  if (!s) return {SharedFalse(), 0, {}};
  auto a = resolveArg(e, chunk, ref, "contains");
  if (a.done) return a.early;
  // A null argument gives false, not an error.
  if (isNull(a.v)) return {SharedFalse(), 0, {}};
  auto [found, err] = m(*s, a.v->Value);
  if (err) return {nullptr, 0, err};
  return {BoolData(found), 0, {}};
}

StepResult stringContainsArrayOther(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref,
                                    StringMatcher m) {
  const std::string* s = boundText(bind);
  if (!s) return {SharedFalse(), 0, {}};
  auto a = resolveArg(e, chunk, ref, "contains");
  if (a.done) return a.early;
  // A null list gives false. The first element found ends the search with true, and a matcher
  // error on an element reached before that fails the call.
  const List* items = listOf(a.v);
  if (!items) return {SharedFalse(), 0, {}};
  for (const auto& item : *items) {
    auto [found, err] = m(*s, item);
    if (err) return {nullptr, 0, err};
    if (found) return {BoolData(true), 0, {}};
  }
  return {BoolData(false), 0, {}};
}

StepResult stringInArray(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return inArray(e, bind, chunk, ref, false);
}

StepResult stringNotInArray(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  return inArray(e, bind, chunk, ref, true);
}

StepResult stringFindV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  // A binding without text, or a pattern that is null or no text, gives an empty string list; only
  // an invalid pattern is an error.
  const std::string* s = boundText(bind);
  if (!s) return {ArrayData(List{}, types::KindString), 0, {}};
  auto a = resolveArg(e, chunk, ref, "find");
  if (a.done) return a.early;
  const std::string* pattern = isNull(a.v) ? nullptr : textOf(a.v->Value);
  if (!pattern) return {ArrayData(List{}, types::KindString), 0, {}};
  auto re = compilePattern(*pattern);
  if (!re) return {nullptr, 0, compileError(*pattern)};
  return {ArrayData(findAll(*re, *s), types::KindString), 0, {}};
}

std::string downcaseText(const std::string& s) {
  // ASCII text is lowered byte by byte, e.g. "HeLLo" becomes "hello"; other text goes rune by rune
  // through unicase::Lower.
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return mapRunes(s, lowerRune);
}

std::string upcaseText(const std::string& s) {
  // ASCII text is raised byte by byte; other text goes rune by rune through unicase::Upper.
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return mapRunes(s, upperRune);
}

std::string camelcaseText(const std::string& s) {
  // Each match of camelCaseBoundaryPattern is replaced by its last rune in title case, and the
  // text between matches is copied unchanged. The loop also stops at an empty match, and the rest
  // of the text is then copied as it is.
  const re2::RE2& re = camelCaseBoundaryPattern();
  std::string out;
  out.reserve(s.size());
  re2::StringPiece text(s);
  size_t pos = 0;
  re2::StringPiece m;
  while (pos < s.size() && re.Match(text, pos, s.size(), re2::RE2::UNANCHORED, &m, 1) && !m.empty()) {
    size_t start = static_cast<size_t>(m.data() - s.data());
    size_t end = start + m.size();
    // Copies the bytes from the end of the last match up to the start of this one.
    out.append(s, pos, start - pos);
    // The match ends with its one letter: the last rune of the match.
    std::string_view matched(m.data(), m.size());
    char32_t last = 0;
    while (!matched.empty()) {
      auto d = utils::DecodeRune(matched);
      last = d.rune;
      matched.remove_prefix(static_cast<size_t>(d.size));
    }
    utils::AppendRune(out, titleRune(last));
    pos = end;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

StepResult stringCamelcaseV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return caseMethod(bind, camelcaseText);
}

StepResult stringDowncaseV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return caseMethod(bind, downcaseText);
}

StepResult stringUpcaseV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  return caseMethod(bind, upcaseText);
}

StepResult stringLengthV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  // Counts bytes, not characters: "é" gives 2. A binding without text gives a null int.
  const std::string* s = boundText(bind);
  if (!s) return {std::make_shared<RawData>(types::KindInt, Value()), 0, {}};
  return {IntData(s->size()), 0, {}};
}

StepResult stringLinesV2(BlockExecutor&, const RawDataPtr& bind, const Chunk&, uint64_t) {
  // Splits on "\n" only, so "a\r\nb" keeps the "\r", and a final newline leaves an empty last
  // line.
  const std::string* s = boundText(bind);
  if (!s) return {std::make_shared<RawData>(stringListType(), Value()), 0, {}};
  return {ArrayData(splitText(*s, "\n"), types::KindString), 0, {}};
}

StepResult stringSplitV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  const std::string* s = boundText(bind);
  if (!s) return {std::make_shared<RawData>(stringListType(), Value()), 0, {}};
  // An empty separator splits into characters, so "ab" gives "a", "b". A null separator gives a
  // null list value carrying the error, not a call error.
  auto a = resolveArg(e, chunk, ref, "split");
  if (a.done) return a.early;
  const std::string* sep = isNull(a.v) ? nullptr : textOf(a.v->Value);
  if (!sep)
    return {std::make_shared<RawData>(stringListType(), Value(),
                                      utils::Error::New("failed to split string, separator was null")),
            0,
            {}};
  List parts = sep->empty() ? splitRunes(*s) : splitText(*s, *sep);
  return {ArrayData(std::move(parts), types::KindString), 0, {}};
}

StepResult stringTrimV2(BlockExecutor& e, const RawDataPtr& bind, const Chunk& chunk, uint64_t ref) {
  const std::string* s = boundText(bind);
  if (!s) return nullOfBound(bind);
  // Without an argument the cutset is space, tab, newline and carriage return. The argument is
  // resolved only when it is present.
  std::string cutset = " \t\n\r";
  if (argPtr(chunk, 0)) {
    auto a = resolveArg(e, chunk, ref, "trim");
    if (a.done) return a.early;
    const std::string* c = isNull(a.v) ? nullptr : textOf(a.v->Value);
    // An argument that is present but null, or that is no text, gives a null value of the
    // binding's type carrying the error.
    if (!c)
      return {std::make_shared<RawData>(bind->Type, Value(), utils::Error::New("failed to trim string, cutset was null")),
              0,
              {}};
    cutset = *c;
  }
  return {StringData(trimText(*s, cutset)), 0, {}};
}

// Each row is bound to the string kind with its answer rule; none of these rows is marked with
// .Block().
void RegisterStringMethods(BoundTable& t) {
  t.Add(types::KindString, "camelcase", ROW(stringCamelcaseV2)).Returns(rules::String);
  t.Add(types::KindString, "downcase", ROW(stringDowncaseV2)).Returns(rules::String);
  t.Add(types::KindString, "upcase", ROW(stringUpcaseV2)).Returns(rules::String);
  t.Add(types::KindString, "length", ROW(stringLengthV2)).Returns(rules::Int);
  t.Add(types::KindString, "lines", ROW(stringLinesV2)).Returns(rules::Strings);
  t.Add(types::KindString, "split", ROW(stringSplitV2)).Returns(rules::Strings);
  t.Add(types::KindString, "trim", ROW(stringTrimV2)).Returns(rules::String);
}

void RegisterStringMatchOps(BoundTable& t) {
  // Each contains form has two rows: Op for a single argument of the kind, OpList for a list of
  // that kind.
  t.Add(types::KindString, Op("contains", types::KindString), ROW(stringContainsString)).Returns(rules::Bool);
  t.Add(types::KindString, OpList("contains", types::KindString), ROW(stringContainsArrayString)).Returns(rules::Bool);
  t.Add(types::KindString, Op("contains", types::KindInt), ROW(stringContainsInt)).Returns(rules::Bool);
  t.Add(types::KindString, OpList("contains", types::KindInt), ROW(stringContainsArrayInt)).Returns(rules::Bool);
  t.Add(types::KindString, Op("contains", types::KindRegex), ROW(stringContainsRegex)).Returns(rules::Bool);
  t.Add(types::KindString, OpList("contains", types::KindRegex), ROW(stringContainsArrayRegex)).Returns(rules::Bool);
  t.Add(types::KindString, Op("contains", types::KindDict), ROW(stringContainsDict)).Returns(rules::Bool);
  t.Add(types::KindString, OpList("contains", types::KindDict), ROW(stringContainsArrayDict)).Returns(rules::Bool);
  t.Add(types::KindString, "in", ROW(stringInArray)).Returns(rules::Bool);
  t.Add(types::KindString, "notIn", ROW(stringNotInArray)).Returns(rules::Bool);
  t.Add(types::KindString, "find", ROW(stringFindV2)).Returns(rules::Strings);
  t.Add(types::KindString, Op("+", types::KindString), ROW(stringPlusStringV2)).Returns(rules::String);
}

}  // namespace llx::builtins
