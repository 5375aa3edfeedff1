// The walk of the device-JSON reader (the rules are in walk.h).
//
// The first stage (stage1.h) indexes the body; the walk below visits that index token by token.
// Every value is visited: known members are decoded straight into the records, everything else is
// checked for well-formedness and dropped, so a malformed value anywhere fails the read as a full
// parse would, without building a document. As in a decoder that checks the whole text first, a
// syntax error anywhere wins over a value of the wrong kind, and of several values of the wrong
// kind the first one is reported.
//
// A list table is decoded while it arrives, in four stages on their own threads: the transfer
// appends the body, the first stage indexes each segment once it is in, the walk turns the
// indexed segments into records (views into the body, which stays in place), and the caller's
// thread makes the instances from the records.
#include "providers/fortios/json/walk.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "providers/fortios/json/scanner.h"
#include "providers/fortios/json/stage1.h"

namespace fortios::json {

namespace {

// Cancels the transfer of a body unless the walk read it to its end.
struct CancelUnlessWalked {
  BodyStream& body;
  bool walked = false;
  ~CancelUnlessWalked() {
    if (!walked) body.Cancel();
  }
};

}  // namespace

void RecordView::reset(size_t n) {
  columns.resize(n);
  for (ColumnView& c : columns) {
    c.text = {};
    c.integer = 0;
    c.names.clear();
  }
  owned.clear();
}

std::string_view RecordView::keep(std::string_view v, const std::string& scratch) {
  if (v.data() < scratch.data() || v.data() > scratch.data() + scratch.size()) return v;
  return *owned.emplace_back(std::make_unique<std::string>(v));
}

void toListRecord(const RecordView& view, std::span<const Column> columns, ListRecord& rec) {
  rec.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnView& c = view.columns[i];
    switch (columns[i].kind) {
      case FieldKind::String:
        rec[i].emplace<std::string>(c.text);
        break;
      case FieldKind::Int:
        rec[i] = c.integer;
        break;
      case FieldKind::ResourceList:
      case FieldKind::ResourceRef:
        break;
      case FieldKind::StringList: {
        auto& names = rec[i].emplace<std::vector<std::string>>();
        names.reserve(c.names.size());
        for (std::string_view n : c.names) names.emplace_back(n);
        break;
      }
    }
  }
}

namespace {

// Key to column, for the few columns of a table: an open-addressed table on a cheap hash of the
// key's length and end characters, checked by a full comparison.
class ColumnIndex {
 public:
  explicit ColumnIndex(std::span<const Column> columns) : columns_(columns) {
    slots_.fill(-1);
    for (size_t i = 0; i < columns.size() && i < kSlots / 2; ++i) {
      size_t h = hash(columns[i].key);
      while (slots_[h] >= 0) h = (h + 1) % kSlots;
      slots_[h] = static_cast<int16_t>(i);
    }
    if (columns.size() >= kSlots / 2) many_ = true;
  }

  // The column of a key (the first one when a table names a key twice), or -1.
  int find(std::string_view k) const {
    if (many_) {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].key == k) return static_cast<int>(i);
      }
      return -1;
    }
    int best = -1;
    for (size_t h = hash(k); slots_[h] >= 0; h = (h + 1) % kSlots) {
      int i = slots_[h];
      if (columns_[i].key == k && (best < 0 || i < best)) best = i;
    }
    return best;
  }

 private:
  static constexpr size_t kSlots = 128;
  static size_t hash(std::string_view k) {
    if (k.empty()) return 0;
    size_t h = k.size() * 131 + static_cast<unsigned char>(k.front()) * 31 + static_cast<unsigned char>(k.back()) +
               static_cast<unsigned char>(k[k.size() / 2]) * 7;
    return h % kSlots;
  }

  std::span<const Column> columns_;
  std::array<int16_t, kSlots> slots_;
  bool many_ = false;
};

// Whether two short texts are equal, without a library call for the usual keys of a few bytes.
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    uint64_t a1, a2, b1, b2;
    std::memcpy(&a1, a.data(), 8);
    std::memcpy(&b1, b.data(), 8);
    std::memcpy(&a2, a.data() + n - 8, 8);
    std::memcpy(&b2, b.data() + n - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  return std::memcmp(a.data(), b.data(), n) == 0;
}

// The records of a table name their members in the same order, record after record: the column of
// the n-th member of the last record is the likely answer for the n-th member of the next one.
class MemberColumns {
 public:
  explicit MemberColumns(std::span<const Column> columns) : index_(columns) {}

  int find(size_t ordinal, std::string_view k) {
    if (ordinal < seen_.size()) {
      Seen& s = seen_[ordinal];
      if (sameText(s.key, k)) return s.column;
      s.key.assign(k);
      s.column = index_.find(k);
      return s.column;
    }
    if (ordinal > kMembers) return index_.find(k);
    seen_.push_back({std::string(k), index_.find(k)});
    return seen_.back().column;
  }

 private:
  static constexpr size_t kMembers = 512;
  struct Seen {
    std::string key;
    int column;
  };
  ColumnIndex index_;
  std::vector<Seen> seen_;
};

// Strict: settings tables, numbers only checked for their form. Lenient: list tables, every number
// within a double's range. Document: the firmware answer, every number within a 64-bit integer's
// or a double's range.
enum class Mode { Strict, Lenient, Document };

// A number of the firmware answer as a reader of the whole document holds it.
enum class NumberClass { Int64, Uint64, Double };

}  // namespace

// The walk over an indexed body. The cursor stands on one token; a value read or skipped leaves
// it on the token after the value.
class Walker {
 public:
  Walker(TokenIndex& index, Mode mode) : index_(index), mode_(mode) {}

  bool done() { return !available(i_); }
  [[gnu::always_inline]] char peek() { return available(i_) ? buf_[tokens_[i_]] : '\0'; }
  [[gnu::always_inline]] Kind kind() { return kindOf(peek()); }

  // The first value of the wrong kind met, reported when the body is otherwise well formed.
  const utils::Error& mismatch() const { return mismatch_; }

  // The failure that ended the walk.
  const utils::Error& error() const { return error_; }

  bool fail(utils::Error err) {
    if (!error_) error_ = std::move(err);
    return false;
  }

  bool expected(std::string_view what) {
    if (done()) return fail(utils::Error::New("invalid JSON: unexpected end of the body"));
    return fail(invalid("expected " + std::string(what), offset()));
  }

  utils::Error trailingError() { return invalid("trailing text after the value", offset()); }

  // Notes a value of the wrong kind and checks it as a dropped value.
  bool wrongKind(Kind got, const char* want, std::string_view key, int depth) {
    if (!mismatch_) {
      mismatch_ = utils::Error::New(std::string("cannot decode ") + kindName(got) + " into " + want + " \"" +
                                    std::string(key) + "\"");
    }
    return skip(depth);
  }

  // Notes a value that does not fit where it stands, worded by the caller; the walk goes on past it.
  void mismatched(utils::Error err) {
    if (!mismatch_) mismatch_ = std::move(err);
  }

  // Calls fn(key) for every member of the object at the cursor, in order, with the cursor on the
  // member's value; fn must consume the value. The key is valid until the next member.
  template <class F>
  bool members(int depth, F&& fn) {
    if (depth > kMaxDepth) return fail(depthError());
    ++i_;
    if (peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return expected("a string key");
      std::string_view k;
      if (!string(&k, &key_buf_)) return false;
      if (peek() != ':') return expected("':' after a key");
      ++i_;
      if (!fn(k)) return false;
      char c = peek();
      ++i_;
      if (c == ',') continue;
      if (c == '}') return true;
      --i_;
      return expected("',' or '}'");
    }
  }

  // Calls fn() with the cursor on every element of the array at the cursor; fn must consume it.
  template <class F>
  bool elements(int depth, F&& fn) {
    if (depth > kMaxDepth) return fail(depthError());
    ++i_;
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!fn()) return false;
      char c = peek();
      ++i_;
      if (c == ',') continue;
      if (c == ']') return true;
      --i_;
      return expected("',' or ']'");
    }
  }

  // The string at the cursor, without its quotes: a view into the body, or into *buf when it
  // holds escapes (buf may be null to check it only).
  bool string(std::string_view* out, std::string* buf) {
    size_t at = tokens_[i_];
    const char* p = buf_ + at + 1;
    // The index marks the next token right after the closing quote and the blanks behind it.
    const char* q = token_end();
    if (!escaped(p, q)) {
      ++i_;
      // The first stage has seen the string closed; without an escape there is nothing to check.
      if (!out) return true;
      // The first quote closes it, most often right before the next token.
      const char* end = q > p && q[-1] == '"' ? q - 1
                                              : static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(q - p)));
      if (!end) return fail(invalid("unterminated string", at));
      *out = std::string_view(p, static_cast<size_t>(end - p));
      return true;
    }
    while (q > p && isBlank(q[-1])) --q;
    if (q <= p || q[-1] != '"') return fail(invalid("unterminated string", at));
    const char* end = q - 1;
    ++i_;
    if (buf) buf->clear();
    if (!unescape(p, end, buf)) return fail(invalid("invalid escape in a string", at));
    if (out) *out = buf ? std::string_view(*buf) : std::string_view();
    return true;
  }


  bool text(std::string* out) {
    std::string_view v;
    if (!string(&v, &scratch_)) return false;
    out->assign(v);
    return true;
  }

  // The number at the cursor, checked; moves past it.
  bool number(std::string_view* tok) {
    const char* start = buf_ + tokens_[i_];
    *tok = trimBlanks(std::string_view(start, static_cast<size_t>(token_end() - start)));
    if (!validNumber(*tok)) return fail(invalid("invalid number", offset()));
    ++i_;
    return true;
  }

  // A number as a reader of the whole document holds it: an integer within 64 bits (signed, or
  // unsigned when above the signed range), or else a double. Any other number fails the read.
  bool documentNumber(std::string_view* tok, NumberClass* out) {
    size_t at = offset();
    if (!number(tok)) return false;
    if (tok->find_first_of(".eE") == std::string_view::npos) {
      int64_t i;
      if (toInt64(*tok, &i)) {
        *out = NumberClass::Int64;
        return true;
      }
      uint64_t u;
      auto [end, ec] = std::from_chars(tok->data(), tok->data() + tok->size(), u);
      if ((*tok)[0] != '-' && ec == std::errc() && end == tok->data() + tok->size()) {
        *out = NumberClass::Uint64;
        return true;
      }
      return fail(invalid("integer beyond 64 bits", at));
    }
    double d;
    if (!toDouble(*tok, &d)) return fail(invalid("number beyond the range of a double", at));
    *out = NumberClass::Double;
    return true;
  }

  // A lenient number: any JSON number within a double's range.
  bool lenientNumber(double* out) {
    std::string_view tok;
    size_t at = offset();
    if (!number(&tok)) return false;
    if (!toDouble(tok, out)) return fail(invalid("number beyond the range of a double", at));
    return true;
  }

  bool literal(std::string_view word) {
    const char* start = buf_ + tokens_[i_];
    std::string_view tok(start, static_cast<size_t>(token_end() - start));
    if (tok.substr(0, word.size()) != word || !trimBlanks(tok.substr(word.size())).empty()) {
      return fail(invalid("invalid literal", offset()));
    }
    ++i_;
    return true;
  }

  bool boolean() { return literal(peek() == 't' ? "true" : "false"); }
  bool null() { return literal("null"); }

  // A lenient number as its own text.
  bool lenientNumberText(std::string_view* tok) {
    size_t at = offset();
    if (!number(tok)) return false;
    double d;
    if (mayExceedDouble(*tok) && !toDouble(*tok, &d)) return fail(invalid("number beyond the range of a double", at));
    return true;
  }

  // Checks the value at the cursor that no record keeps, and moves past it.
  bool skip(int depth) {
    switch (kind()) {
      case Kind::Object:
        return members(depth, [&](std::string_view) { return skip(depth + 1); });
      case Kind::Array:
        return elements(depth, [&] { return skip(depth + 1); });
      case Kind::String:
        return string(nullptr, nullptr);
      case Kind::Number: {
        if (mode_ == Mode::Lenient) {
          // Generic decoding turns every number into a double; one beyond its range fails.
          std::string_view tok;
          return lenientNumberText(&tok);
        }
        std::string_view tok;
        if (mode_ == Mode::Document) {
          NumberClass c;
          return documentNumber(&tok, &c);
        }
        return number(&tok);
      }
      case Kind::Bool:
        return boolean();
      case Kind::Null:
        return null();
      case Kind::Bad:
        break;
    }
    return expected("a value");
  }

  // Strict members. null leaves a member as it is.
  bool strictText(std::string_view k, std::string* out, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::String) return text(out);
    if (t == Kind::Bad) return expected("a value");
    return wrongKind(t, "the text member", k, depth);
  }

  // A text field of a record: a number is kept as the device wrote it, since FortiOS writes some
  // text fields (an ICMP type, a session TTL) as numbers once they are set.
  bool fieldText(std::string_view k, std::string* out, int depth) {
    if (kind() == Kind::Number) return numberText(out);
    return strictText(k, out, depth);
  }

  // The number at the cursor as its own text ("8", "8.0", "1e3", every digit of a long integer).
  bool numberText(std::string* out) {
    std::string_view tok;
    if (!number(&tok)) return false;
    out->assign(tok);
    return true;
  }

  bool strictInt(std::string_view k, int64_t* out, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Number) return wrongKind(t, "the integer member", k, depth);
    std::string_view tok;
    if (!number(&tok)) return false;
    int64_t v;
    if (!toInt64(tok, &v)) {
      if (!mismatch_) {
        mismatch_ = utils::Error::New("cannot decode number " + std::string(tok) + " into the 64-bit integer member \"" +
                                      std::string(k) + "\"");
      }
      return true;
    }
    *out = v;
    return true;
  }

  // Strict records: members by key, others checked and dropped. null leaves the record as it is.
  template <class R>
  bool record(R& rec, std::span<const RecordMember<R>> members, std::string_view what, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Object) return wrongKind(t, "the record", what, depth);
    return this->members(depth, [&](std::string_view k) -> bool {
      for (const auto& m : members) {
        if (m.key != k) continue;
        if (m.text) return fieldText(m.key, &(rec.*(m.text)), depth + 1);
        if (m.integer) return strictInt(m.key, &(rec.*(m.integer)), depth + 1);
        if (m.list) return m.list(*this, rec, m.key, depth + 1);
      }
      return skip(depth + 1);
    });
  }

  // Strict lists of records. null empties the list.
  template <class E>
  bool recordList(std::string_view k, std::vector<E>& out, int depth) {
    Kind t = kind();
    if (t == Kind::Null) {
      out.clear();
      return null();
    }
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Array) return wrongKind(t, "the list member", k, depth);
    out.clear();
    return elements(depth, [&]() -> bool {
      E e;
      if (!record<E>(e, recordMembers<E>(), k, depth + 1)) return false;
      out.push_back(std::move(e));
      return true;
    });
  }

  // Lenient list columns: a value of another kind gives the column's empty value.
  bool column(FieldKind kind, RecordView& rec, ColumnView& out, int depth) {
    Kind t = this->kind();
    switch (kind) {
      case FieldKind::String: {
        out.text = {};
        // A number is kept as the device wrote it, not passed through a double; one beyond a
        // double's range still fails the read, as it does anywhere in a list table.
        if (t == Kind::Number) return lenientNumberText(&out.text);
        if (t != Kind::String) return skip(depth);
        std::string_view v;
        if (!string(&v, &scratch_)) return false;
        out.text = rec.keep(v, scratch_);
        return true;
      }
      case FieldKind::Int: {
        out.integer = 0;
        if (t != Kind::Number) return skip(depth);
        double d;
        if (!lenientNumber(&d)) return false;
        out.integer = truncateToInt64(d);
        return true;
      }
      case FieldKind::StringList:
        out.names.clear();
        return t == Kind::Array ? nameList(rec, out.names, depth) : skip(depth);
      case FieldKind::ResourceList:
      case FieldKind::ResourceRef:
        break;
    }
    return skip(depth);
    return true;
  }

  // The "name" texts of the objects of an array; other elements are checked and skipped.
  bool nameList(RecordView& rec, std::vector<std::string_view>& names, int depth) {
    return elements(depth, [&]() -> bool {
      if (kind() != Kind::Object) return skip(depth + 1);
      std::string_view name;
      bool has_name = false;
      bool ok = members(depth + 1, [&](std::string_view k) -> bool {
        if (k != "name") return skip(depth + 2);
        has_name = kind() == Kind::String;
        if (!has_name) return skip(depth + 2);
        return string(&name, &scratch_);
      });
      if (!ok) return false;
      if (has_name) names.push_back(rec.keep(name, scratch_));
      return true;
    });
  }

  // The records of a list table, one at a time; `rec` is reset to the empty values before each.
  bool listRecords(std::span<const Column> columns, const RecordViewSink& each, int depth) {
    Kind t = kind();
    if (t == Kind::Null) return null();
    if (t == Kind::Bad) return expected("a value");
    if (t != Kind::Array) return wrongKind(t, "the list", "results", depth);
    MemberColumns index(columns);
    RecordView rec;
    return elements(depth, [&]() -> bool {
      rec.reset(columns.size());
      Kind et = kind();
      rec.at = available(i_) ? tokens_[i_] : 0;
      if (et == Kind::Null) {
        if (!null()) return false;
      } else if (et != Kind::Object) {
        return wrongKind(et, "an object of", "results", depth + 1);
      } else {
        size_t ordinal = 0;
        bool ok = members(depth + 1, [&](std::string_view k) {
          int i = index.find(ordinal++, k);
          return i < 0 ? skip(depth + 2) : column(columns[i].kind, rec, rec.columns[i], depth + 2);
        });
        if (!ok) return false;
      }
      if (!mismatch_) each(rec);
      return true;
    });
  }

 private:
  // Whether token i exists, indexing further segments when the walk reaches the indexed end.
  [[gnu::always_inline]] bool available(uint32_t i) {
    if (i < count_) [[likely]] return true;
    return more(i);
  }
  [[gnu::noinline]] bool more(uint32_t i) {
    // The tokens before the cursor are done with; indexes count from the cursor afterwards.
    uint32_t drop = i_;
    bool ok = index_.fill(drop, i - drop);
    i_ -= drop;
    count_ = index_.count();
    tokens_ = index_.tokens();
    buf_ = index_.data();
    return ok;
  }
  size_t offset() { return available(i_) ? tokens_[i_] : index_.end(); }
  // The end of the current token: where the next one starts, or the end of the body.
  const char* token_end() { return buf_ + (available(i_ + 1) ? tokens_[i_ + 1] : index_.end()); }

  // Whether the text [p, end) of a string may hold an escape. The next backslash is looked for
  // once within what is indexed; the strings come in order, so the body is searched only once.
  bool escaped(const char* p, const char* end) {
    size_t at = static_cast<size_t>(p - buf_);
    if (next_escape_ < at) {
      size_t limit = index_.end();
      const void* f = limit > at ? std::memchr(p, '\\', limit - at) : nullptr;
      next_escape_ = f ? static_cast<size_t>(static_cast<const char*>(f) - buf_) : limit;
    }
    return next_escape_ < static_cast<size_t>(end - buf_);
  }

  const char* buf_ = nullptr;
  size_t next_escape_ = 0;
  TokenIndex& index_;
  const uint32_t* tokens_ = nullptr;
  uint32_t count_ = 0;
  uint32_t i_ = 0;
  Mode mode_;
  utils::Error mismatch_;
  utils::Error error_;
  std::string key_buf_;
  std::string scratch_;
};

namespace {

template <class R>
constexpr RecordMember<Response<R>> envelopeMember(std::string_view key, std::string Response<R>::*m) {
  return {key, key, m, nullptr, nullptr};
}

// The text members of the envelope; "build" and "results" are read apart.
template <class R>
std::span<const RecordMember<Response<R>>> envelopeTexts() {
  static const RecordMember<Response<R>> kTexts[] = {
      envelopeMember<R>("http_method", &Response<R>::HttpMethod),
      envelopeMember<R>("vdom", &Response<R>::Vdom),
      envelopeMember<R>("path", &Response<R>::Path),
      envelopeMember<R>("name", &Response<R>::Name),
      envelopeMember<R>("status", &Response<R>::Status),
      envelopeMember<R>("serial", &Response<R>::Serial),
      envelopeMember<R>("version", &Response<R>::Version),
  };
  return kTexts;
}

// Walks the envelope of an indexed body; `results` goes to the given function.
template <class R, class ResultsFn>
utils::Expected<Response<R>> decodeEnvelope(TokenIndex& index, Mode mode, ResultsFn&& results) {
  Walker dec(index, mode);

  Response<R> out;
  bool ok = true;
  utils::Error root_kind;
  switch (Kind t = dec.kind()) {
    case Kind::Null:
      ok = dec.null();
      break;
    case Kind::Object:
      ok = dec.members(1, [&](std::string_view k) -> bool {
        if (k == "results") return results(dec, out.Results);
        if (k == "build") return dec.strictInt(k, &out.Build, 2);
        for (const auto& m : envelopeTexts<R>()) {
          if (m.key == k) return dec.strictText(k, &(out.*(m.text)), 2);
        }
        return dec.skip(2);
      });
      break;
    case Kind::Bad:
      ok = dec.expected("a value");
      break;
    default:
      root_kind = utils::Error::New(std::string("cannot decode ") + kindName(t) + " into the response object");
      ok = dec.skip(1);
      break;
  }
  // A failure of the first stage explains whatever the walk met after it.
  if (index.error()) return index.error();
  if (!ok) return dec.error();
  // Anything after the value (a second value, stray text) fails the read.
  if (!dec.done()) return index.error() ? index.error() : dec.trailingError();
  if (root_kind) return root_kind;
  if (dec.mismatch()) return dec.mismatch();
  return out;
}

// A complete stream over a body readied for indexing.
template <class R, class ResultsFn>
utils::Expected<Response<R>> decodeWhole(BodyStream& stream, Mode mode, ResultsFn&& results) {
  SegmentIndexer indexer(stream);
  TokenIndex index(indexer);
  return decodeEnvelope<R>(index, mode, std::forward<ResultsFn>(results));
}

// A whole body, readied for indexing.
template <class R, class ResultsFn>
utils::Expected<Response<R>> decodeBody(std::string body, Mode mode, ResultsFn&& results) {
  if (auto err = prepareBody(body)) return err;
  BodyStream stream(std::move(body));
  return decodeWhole<R>(stream, mode, std::forward<ResultsFn>(results));
}

// The records of a list table as they are decoded. A second "results" member replaces the first,
// as a duplicate key keeps its last value: `drop` is told to forget the records handed over.
auto listRecordsOf(std::span<const Column> columns, const RecordViewSink& each, const std::function<void()>& drop) {
  return [columns, &each, &drop, seen = false](Walker& dec, ListResults&) mutable {
    if (seen && drop) drop();
    seen = true;
    return dec.listRecords(columns, each, 2);
  };
}

}  // namespace

template <class R>
utils::Expected<Response<R>> decodeSettingsResponse(std::string body) {
  return decodeBody<R>(std::move(body), Mode::Strict, [](Walker& dec, R& rec) {
    return dec.record<R>(rec, recordMembers<R>(), "results", 2);
  });
}

utils::Expected<Response<ListResults>> decodeListResponse(std::string body, std::span<const Column> columns) {
  return decodeBody<ListResults>(std::move(body), Mode::Lenient, [columns](Walker& dec, ListResults& out) {
    out.clear();
    return dec.listRecords(
        columns,
        [&out, columns](RecordView& view) {
          ListRecord rec;
          toListRecord(view, columns, rec);
          out.push_back(std::move(rec));
        },
        2);
  });
}

utils::Error decodeListViews(BodyStream& body, std::span<const Column> columns, const RecordViewSink& each,
                             const std::function<RecordViewSink()>& restart) {
  SegmentIndexer indexer(body);
  // Where the records go: `each`, until a restart answers another sink. The walk reads it only
  // while it hands over a record, never while a restart replaces it.
  RecordViewSink sink = each;
  std::function<void()> drop = [&] { sink = restart(); };
  utils::Expected<Response<ListResults>> res = utils::Error();
  {
    // The transfer is cancelled when the walk ends early, a failure thrown included; the indexing
    // thread is stopped and joined by its owner.
    IndexingThread indexing(indexer);
    TokenIndex index(indexer, indexing.queue());
    CancelUnlessWalked cancel{body};
    res = decodeEnvelope<ListResults>(index, Mode::Lenient, listRecordsOf(columns, sink, drop));
    // A walk that stopped before the end of the body needs no more of it.
    cancel.walked = res || index.exhausted();
  }
  if (!indexer.needsRepair()) return res ? utils::Error() : res.error();
  // From here on every byte is needed, unless some were given up already.
  if (!body.KeepWhole()) return utils::Error(std::make_shared<WholeBodyNeeded>());
  bool finished = false;
  size_t size = body.WaitFor(SIZE_MAX, &finished);
  if (auto err = body.Error()) return err;
  sink = restart();
  // The records handed over point into the mended copy, and the caller may turn them into what it
  // keeps only after this returns: the copy lives as long as the body itself.
  std::string copy(body.Data(), size);
  if (auto err = prepareBody(copy)) return err;
  BodyStream& mended = body.Mended(std::move(copy));
  auto again = decodeWhole<ListResults>(mended, Mode::Lenient, listRecordsOf(columns, sink, drop));
  return again ? utils::Error() : again.error();
}

// ---- the firmware answer ----

namespace {

using fortios::FortiOSSystemFirmwareResult;
using fortios::FortiOSSystemFirmwareVersionInfo;
using FirmwareResponse = Response<FortiOSSystemFirmwareResult>;

struct VersionMember {
  std::string_view key;
  std::string FortiOSSystemFirmwareVersionInfo::*text = nullptr;
  int64_t FortiOSSystemFirmwareVersionInfo::*integer = nullptr;
};

constexpr VersionMember kVersionMembers[] = {
    {"id", &FortiOSSystemFirmwareVersionInfo::Id},
    {"name", &FortiOSSystemFirmwareVersionInfo::Name},
    {"version", &FortiOSSystemFirmwareVersionInfo::Version},
    {"major", nullptr, &FortiOSSystemFirmwareVersionInfo::Major},
    {"minor", nullptr, &FortiOSSystemFirmwareVersionInfo::Minor},
    {"patch", nullptr, &FortiOSSystemFirmwareVersionInfo::Patch},
    {"build", nullptr, &FortiOSSystemFirmwareVersionInfo::Build},
    {"branch-point", nullptr, &FortiOSSystemFirmwareVersionInfo::BranchPoint},
    {"release-type", &FortiOSSystemFirmwareVersionInfo::ReleaseType},
    {"maturity", &FortiOSSystemFirmwareVersionInfo::Maturity},
    {"notes", &FortiOSSystemFirmwareVersionInfo::Notes},
    {"source", &FortiOSSystemFirmwareVersionInfo::Source},
};

// The firmware answer on the walk. A member of the wrong kind is named by its path from the
// answer's root ("results.available[2].build"); the first one met fails the answer. A second
// "results", "current" or "available" replaces the first; a null leaves a text or integer as it
// is, empties a record or list, and makes "platform-id" absent.
class FirmwareReader {
 public:
  explicit FirmwareReader(Walker& walker) : w_(walker) {}

  bool answer(FirmwareResponse& out) {
    Kind t = w_.kind();
    if (t == Kind::Null) return w_.null();
    if (t != Kind::Object) return other(t, "the answer", "object", 1);
    return w_.members(1, [&](std::string_view k) -> bool {
      if (k == "results") {
        out.Results = {};
        return results(out.Results, 2);
      }
      if (k == "build") return integer({}, k, &out.Build, 2);
      for (const auto& m : envelopeTexts<FortiOSSystemFirmwareResult>()) {
        if (m.key == k) return text({}, k, &(out.*(m.text)), 2);
      }
      return w_.skip(2);
    });
  }

 private:
  static std::string pathOf(std::string_view at, std::string_view key) {
    return at.empty() ? std::string(key) : std::string(at) + "." + std::string(key);
  }

  // A value that is not of the kind wanted: a malformed one fails the walk, any other is noted
  // and checked as a dropped value.
  bool other(Kind got, std::string_view path, const char* want, int depth) {
    if (got == Kind::Bad) return w_.expected("a value");
    w_.mismatched(utils::Error::New("json: cannot read a " + std::string(kindName(got)) + " into " + std::string(path) +
                                    " (" + want + ")"));
    return w_.skip(depth);
  }

  bool results(FortiOSSystemFirmwareResult& out, int depth) {
    Kind t = w_.kind();
    if (t == Kind::Null) return w_.null();
    if (t != Kind::Object) return other(t, "results", "object", depth);
    return w_.members(depth, [&](std::string_view k) -> bool {
      if (k == "current") {
        out.Current = {};
        return record("results.current", out.Current, depth + 1);
      }
      if (k == "available") {
        out.Available.clear();
        return available(out.Available, depth + 1);
      }
      return w_.skip(depth + 1);
    });
  }

  bool available(std::vector<FortiOSSystemFirmwareVersionInfo>& out, int depth) {
    Kind t = w_.kind();
    if (t == Kind::Null) return w_.null();
    if (t != Kind::Array) return other(t, "results.available", "array", depth);
    return w_.elements(depth, [&]() -> bool {
      FortiOSSystemFirmwareVersionInfo info;
      std::string at = "results.available[" + std::to_string(out.size()) + "]";
      if (!record(at, info, depth + 1)) return false;
      out.push_back(std::move(info));
      return true;
    });
  }

  bool record(std::string_view at, FortiOSSystemFirmwareVersionInfo& out, int depth) {
    Kind t = w_.kind();
    if (t == Kind::Null) return w_.null();
    if (t != Kind::Object) return other(t, at, "object", depth);
    return w_.members(depth, [&](std::string_view k) -> bool {
      for (const auto& m : kVersionMembers) {
        if (m.key != k) continue;
        if (m.text) return text(at, k, &(out.*(m.text)), depth + 1);
        return integer(at, k, &(out.*(m.integer)), depth + 1);
      }
      if (k == "platform-id") {
        Kind id_kind = w_.kind();
        if (id_kind == Kind::Null) {
          out.PlatformId.reset();
          return w_.null();
        }
        if (id_kind != Kind::String) return other(id_kind, pathOf(at, k), "string", depth + 1);
        std::string id;
        if (!w_.text(&id)) return false;
        out.PlatformId = std::move(id);
        return true;
      }
      return w_.skip(depth + 1);
    });
  }

  bool text(std::string_view at, std::string_view key, std::string* out, int depth) {
    Kind t = w_.kind();
    if (t == Kind::Null) return w_.null();
    if (t == Kind::String) return w_.text(out);
    return other(t, pathOf(at, key), "string", depth);
  }

  bool integer(std::string_view at, std::string_view key, int64_t* out, int depth) {
    Kind t = w_.kind();
    if (t == Kind::Null) return w_.null();
    if (t != Kind::Number) return other(t, pathOf(at, key), "int64", depth);
    std::string_view tok;
    NumberClass c;
    if (!w_.documentNumber(&tok, &c)) return false;
    switch (c) {
      case NumberClass::Int64: {
        int64_t v = 0;
        toInt64(tok, &v);
        *out = v;
        break;
      }
      case NumberClass::Uint64:
        w_.mismatched(utils::Error::New("json: the number " + std::string(tok) + " overflows " + pathOf(at, key) +
                                        " (int64)"));
        break;
      case NumberClass::Double:
        w_.mismatched(utils::Error::New("json: the number " + std::string(tok) + " is no integer, in " +
                                        pathOf(at, key) + " (int64)"));
        break;
    }
    return true;
  }

  Walker& w_;
};

utils::Error jsonFailure(const utils::Error& err) { return utils::Error::New("json: " + err.Message()); }

}  // namespace

utils::Expected<Response<fortios::FortiOSSystemFirmwareResult>> decodeFirmwareResponse(std::string body) {
  if (auto err = prepareBody(body)) return jsonFailure(err);
  BodyStream stream(std::move(body));
  SegmentIndexer indexer(stream);
  TokenIndex index(indexer);
  Walker dec(index, Mode::Document);
  FirmwareResponse out;
  bool ok = FirmwareReader(dec).answer(out);
  // As for the tables: a failure of the first stage explains whatever the walk met after it, and a
  // malformed body wins over a member of the wrong kind.
  if (index.error()) return jsonFailure(index.error());
  if (!ok) return jsonFailure(dec.error());
  if (!dec.done()) return jsonFailure(index.error() ? index.error() : dec.trailingError());
  if (dec.mismatch()) return dec.mismatch();
  return out;
}

// ---- the members of the records, from the vocabulary ----

namespace {

template <class R, class E, std::vector<E> R::*list>
bool decodeRecordList(Walker& walker, R& rec, std::string_view key, int depth) {
  return walker.recordList<E>(key, rec.*list, depth);
}

// The member of a field, by its kind: texts and integers in place, lists of records through the
// walk; the other kinds are not decoded into records.
template <class R, FieldKind K, class Elem, auto member>
constexpr RecordMember<R> recordMember(std::string_view key, std::string_view field) {
  RecordMember<R> m{key, field};
  if constexpr (K == FieldKind::String) {
    m.text = member;
  } else if constexpr (K == FieldKind::Int) {
    m.integer = member;
  } else if constexpr (K == FieldKind::ResourceList) {
    m.list = &decodeRecordList<R, Elem, member>;
  }
  return m;
}

}  // namespace

#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)                                     \
  template <>                                                                            \
  std::span<const RecordMember<Suffix##Record>> recordMembers<Suffix##Record>() {        \
    using R = Suffix##Record;                                                            \
    static constexpr RecordMember<R> kMembers[] = {
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read) \
  recordMember<R, FieldKind::Kind, Elem##Record, &R::CellName>(Key, #field),
#define FORTIOS_END(Suffix) \
  }                         \
  ;                         \
  return kMembers;          \
  }
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_FIELD
#undef FORTIOS_END

#define FORTIOS_DECODE_SETTINGS(R) template utils::Expected<Response<R>> decodeSettingsResponse<R>(std::string);
#define FORTIOS_RESOURCE(Suffix, Name, Init, IdRule)
#define FORTIOS_TABLE(Suffix, Shape, Path, ErrorText) FORTIOS_SETTINGS_RECORD_##Shape(FORTIOS_DECODE_SETTINGS, Suffix)
#define FORTIOS_FIELD(CellName, field, Key, Kind, Elem, Read)
#define FORTIOS_END(Suffix)
#include "providers/fortios/vocabulary/fortios.lr.def"
#undef FORTIOS_RESOURCE
#undef FORTIOS_TABLE
#undef FORTIOS_FIELD
#undef FORTIOS_END
#undef FORTIOS_DECODE_SETTINGS

}  // namespace fortios::json
