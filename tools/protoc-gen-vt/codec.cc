// The codec: size, back-to-front writer and parser of each record, and the records' methods
// built on them (marshal, unmarshal, clone, reset, text and JSON forms).
#include "tools/protoc-gen-vt/internal.h"

namespace vtgen {

// ---------------------------------------------------------------------------------------------
// Source: size.

void EmitSize(Writer& w, const Message& m) {
  // Emits SizeVT, the exact byte count vt_write fills: each field's tags and payloads plus the
  // unknown fields' raw bytes kept by the parser. PayloadSize returns C++ expression text, so a
  // size constant for the type is recognized by the absence of the element's name in that text and
  // multiplied by the count instead of looped over.
  w("size_t $n$::SizeVT() const {\n"
    "  size_t n = 0;\n",
    {{"n", m.name}});
  w.In();
  for (const Field& f : m.fields) {
    const FieldDescriptor* d = f.d;
    Vars v = {{"m", f.member}, {"ts", TagSize(d->number(), WireType(d))}};
    // A map entry is its own length-delimited record: the 2 counts the one-byte tags of key (field
    // 1) and value (field 2), and SizeOfLen covers the length prefix together with the entry; with
    // ts 1 and constant ks 4 and vs 8, each entry costs 1 + SizeOfLen(14).
    if (d->is_map()) {
      const FieldDescriptor* k = d->message_type()->map_key();
      const FieldDescriptor* val = d->message_type()->map_value();
      v["ts"] = TagSize(d->number(), 2);
      v["ks"] = PayloadSize(k, "k_");
      v["vs"] = PayloadSize(val, "v_");
      if (v["ks"].find("k_") == std::string::npos && v["vs"].find("v_") == std::string::npos) {
        w("n += $m$.size() * ($ts$ + ::vt::SizeOfLen(2 + $ks$ + $vs$));\n", v);
      } else {
        w("for (const auto& [k_, v_] : $m$) {\n"
          "  size_t e_ = 2 + $ks$ + $vs$;\n"
          "  n += $ts$ + ::vt::SizeOfLen(e_);\n"
          "}\n",
          v);
      }
    } else if (d->is_repeated()) {
      if (d->is_packed()) {
        // A packed list has one tag and one length for all elements, and nothing at all when
        // empty, as the writer does; fixed elements take 8 bytes under wire type 1 and 4
        // otherwise, and a bool one byte each, so neither needs a loop.
        v["ts"] = TagSize(d->number(), 2);
        if (IsFixed(d)) {
          v["es"] = WireType(d) == 1 ? "8" : "4";
          w("if (!$m$.empty()) n += $ts$ + ::vt::SizeOfLen($m$.size() * $es$);\n", v);
        } else {
          v["ps"] = PayloadSize(d, "e_");
          if (d->type() == FieldDescriptor::TYPE_BOOL) {
            w("if (!$m$.empty()) n += $ts$ + ::vt::SizeOfLen($m$.size());\n", v);
          } else {
            w("if (!$m$.empty()) {\n"
              "  size_t d_ = 0;\n"
              "  for (auto e_ : $m$) d_ += $ps$;\n"
              "  n += $ts$ + ::vt::SizeOfLen(d_);\n"
              "}\n",
              v);
          }
        }
      } else {
        // Unpacked: a tag before every element.
        v["ps"] = PayloadSize(d, "e_");
        if (v["ps"].find("e_") == std::string::npos) {
          w("n += ($ts$ + $ps$) * $m$.size();\n", v);
        } else {
          w("n += $ts$ * $m$.size();\n"
            "for (const auto& e_ : $m$) n += $ps$;\n",
            v);
        }
      }
    } else {
      // Presence decides whether a singular field is counted: the oneof case naming this member, a
      // non-nil optional bytes, a set optional (sized from its value), or IsSet for plain fields.
      // EmitWrite builds the same conditions; the two must agree, since the writer fills exactly
      // SizeVT bytes.
      std::string cond, val = f.member;
      if (f.oneof) {
        const Oneof* o = OneofOf(m, f);
        cond = o->case_member + " == " + o->case_enum + "::k" + f.member;
      } else if (f.optional) {
        if (d->type() == FieldDescriptor::TYPE_BYTES) {
          cond = "!" + f.member + ".IsNil()";
        } else {
          cond = f.member + ".has_value()";
          val = "(*" + f.member + ")";
        }
      } else {
        cond = IsSet(d, f.member);
      }
      v["c"] = cond;
      v["ps"] = PayloadSize(d, val);
      w("if ($c$) n += $ts$ + $ps$;\n", v);
    }
  }
  w("n += unknown_fields.size();\n"
    "return n;\n");
  w.Out();
  w("}\n\n");
}

// Source: writer.

void EmitWrite(Writer& w, const Message& m) {
  // Emits vt_write, which fills the buffer backwards from p, the end of the room SizeVT measured,
  // and returns where the bytes begin. Unknown fields go in first so they end up last, and fields
  // are taken by descending number so the output reads in ascending number; writing backwards puts
  // each payload before its tag and makes every length known when its prefix is written.
  w("uint8_t* $n$::vt_write(uint8_t* p) const {\n", {{"n", m.name}});
  w.In();
  w("p = ::vt::PutBytesBack(p, unknown_fields.data(), unknown_fields.size());\n");
  std::vector<const Field*> byNum;
  for (const Field& f : m.fields) byNum.push_back(&f);
  std::sort(byNum.begin(), byNum.end(), [](const Field* a, const Field* b) { return a->d->number() > b->d->number(); });
  for (const Field* fp : byNum) {
    const Field& f = *fp;
    const FieldDescriptor* d = f.d;
    Vars v = {{"m", f.member}, {"tag", WriteTag(d->number(), WireType(d))}};
    if (d->is_map()) {
      const FieldDescriptor* k = d->message_type()->map_key();
      const FieldDescriptor* val = d->message_type()->map_value();
      v["tag"] = WriteTag(d->number(), 2);
      v["wk"] = WritePayload(k, "it->first");
      v["wv"] = WritePayload(val, "it->second");
      v["tk"] = WriteTag(1, WireType(k));
      v["tv"] = WriteTag(2, WireType(val));
      // Entries go in reverse so they read in the map's order; within an entry the value, its tag,
      // the key and its tag are written in that order, so they read key first, and ee_ - p is the
      // entry's length, put before it under the field's tag.
      w("for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n"
        "  uint8_t* const ee_ = p;\n"
        "  $wv$\n"
        "  $tv$\n"
        "  $wk$\n"
        "  $tk$\n"
        "  p = ::vt::PutVarintBack(p, static_cast<uint64_t>(ee_ - p));\n"
        "  $tag$\n"
        "}\n",
        v);
    } else if (d->is_repeated()) {
      if (d->is_packed()) {
        v["tag"] = WriteTag(d->number(), 2);
        if (IsFixed(d)) {
          v["t"] = ValueType(d);
          // Fixed elements are copied as one block of count times element size bytes, that byte
          // count being the length prefix.
          w("if (!$m$.empty()) {\n"
            "  p = ::vt::PutBytesBack(p, $m$.data(), $m$.size() * sizeof($t$));\n"
            "  p = ::vt::PutVarintBack(p, $m$.size() * sizeof($t$));\n"
            "  $tag$\n"
            "}\n",
            v);
        } else {
          v["wp"] = WritePayload(d, "e_");
          // pe_ marks the end of the packed payload, so pe_ - p after the loop is its length.
          w("if (!$m$.empty()) {\n"
            "  uint8_t* const pe_ = p;\n"
            "  for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n"
            "    const auto e_ = *it;\n"
            "    $wp$\n"
            "  }\n"
            "  p = ::vt::PutVarintBack(p, static_cast<uint64_t>(pe_ - p));\n"
            "  $tag$\n"
            "}\n",
            v);
        }
      } else {
        v["wp"] = WritePayload(d, "(*it)");
        w("for (auto it = $m$.rbegin(); it != $m$.rend(); ++it) {\n"
          "  $wp$\n"
          "  $tag$\n"
          "}\n",
          v);
      }
    } else {
      std::string cond, val = f.member;
      if (f.oneof) {
        const Oneof* o = OneofOf(m, f);
        cond = o->case_member + " == " + o->case_enum + "::k" + f.member;
      } else if (f.optional) {
        if (d->type() == FieldDescriptor::TYPE_BYTES) {
          cond = "!" + f.member + ".IsNil()";
        } else {
          cond = f.member + ".has_value()";
          val = "(*" + f.member + ")";
        }
      } else {
        cond = IsSet(d, f.member);
      }
      v["c"] = cond;
      v["wp"] = WritePayload(d, val);
      w("if ($c$) {\n"
        "  $wp$\n"
        "  $tag$\n"
        "}\n",
        v);
    }
  }
  w("return p;\n");
  w.Out();
  w("}\n\n");
}

// Source: parser.

// Emits the reading of a map entry's key or value (field 1 or 2) into local `var`, bounded by ee_.
void EmitEntryRead(Writer& w, const FieldDescriptor* f, const std::string& var) {
  // Reads are bounded by ee_, the end of the entry, so a key or value cannot consume the next
  // entry's bytes; strings are set directly, bytes through mut().
  if (IsMessage(f)) {
    EmitReadLength(w, "ee_");
    w("$v$ = ::vt::internal::MakeDecoded<$t$>();\n", {{"v", var}, {"t", QualName(f->message_type())}});
    EmitParseNested(w, "*" + var);
  } else if (IsLenScalar(f)) {
    EmitReadLength(w, "ee_");
    w(f->type() == FieldDescriptor::TYPE_STRING ? "::vt::internal::SetString($v$, ::vt::internal::C8(p), n_);\n"
                                                : "::vt::internal::SetString($v$.mut(), ::vt::internal::C8(p), n_);\n",
      {{"v", var}});
    w("p += n_;\n");
  } else {
    std::string e = EmitReadNumber(w, f, "ee_");
    w("$v$ = $e$;\n", {{"v", var}, {"e", e}});
  }
}

// Emits the reservation of room for a run of elements of a repeated length-delimited field when
// its vector is full: the elements of a list arrive one after the other, so the vector is sized
// once for the run instead of growing by doubling. Record lists, read a run at a time, take an
// estimate from the run's first elements (and are trimmed after the run when it was far off);
// string lists count the run.
void EmitReserveRun(Writer& w, const Field& f, bool estimate) {
  // The length of the field's tag varint, passed on so the run counter can recognize the next
  // element's tag: tag = number << 3 | 2, so field 5 gives 42, one byte, and field 16 gives 130,
  // two bytes. The reservation happens only when the vector is full, so room left by an earlier
  // run is used first.
  const uint64_t tag = (static_cast<uint64_t>(f.d->number()) << 3) | 2;
  size_t taglen = 1;
  for (uint64_t t = tag; t >= 0x80; t >>= 7) ++taglen;
  w("if ($m$.size() == $m$.capacity()) $m$.reserve($m$.size() + ::vt::internal::$fn$(start, end, $tl$));\n",
    {{"m", f.member}, {"tl", std::to_string(taglen)}, {"fn", estimate ? "EstimateLenRun" : "CountLenRun"}});
}

// Emits the body of one case of vt_parse's switch: p is at the field's payload, end bounds the
// record, wt is the tag's wire type, and a false return, with the error in ctx, abandons the whole
// parse.
void EmitParseField(Writer& w, const Message& m, const Field& f) {
  const FieldDescriptor* d = f.d;
  Vars v = {{"m", f.member}, {"c", f.camel}, {"wt", std::to_string(WireType(d))}};
  auto wrong = [&](const std::string& cond) {
    Vars vv = v;
    vv["cond"] = cond;
    w("if (VT_UNLIKELY($cond$)) return ::vt::internal::FailWrongWireType(ctx, wt, \"$c$\");\n", vv);
  };
  if (d->is_map()) {
    const FieldDescriptor* k = d->message_type()->map_key();
    const FieldDescriptor* val = d->message_type()->map_value();
    wrong("wt != 2");
    // The entry's length in a block of its own: the key and the value read lengths too.
    w("const uint8_t* ee_;\n"
      "{\n");
    w.In();
    EmitReadLength(w, "end");
    w("ee_ = p + n_;\n");
    w.Out();
    w("}\n");
    // A map with presence is marked present on any entry, even an empty one.
    if (f.map_presence) w("$m$.SetPresent();\n", v);
    // An entry missing its key or value keeps the default here; a record value of a map with
    // presence is created as a decoded record up front.
    w("$kt$ key_{};\n"
      "$vt$ val_{$init$};\n"
      "while (p < ee_) {\n",
      {{"kt", ValueType(k)},
       {"vt", ValueType(val)},
       {"init", f.map_presence && IsMessage(val) ? "::vt::internal::MakeDecoded<" + QualName(val->message_type()) + ">()" : ""}});
    w.In();
    w("uint64_t t_;\n"
      "p = ::vt::internal::ReadVarint(p, ee_, &t_, ctx);\n"
      "if (VT_UNLIKELY(!p)) return false;\n"
      "const int32_t fn_ = static_cast<int32_t>(static_cast<uint32_t>(t_ >> 3));\n"
      "if (fn_ == 1) {\n");
    w.In();
    EmitEntryRead(w, k, "key_");
    w.Out();
    w("} else if (fn_ == 2) {\n");
    w.In();
    EmitEntryRead(w, val, "val_");
    w.Out();
    // Unknown fields inside an entry are skipped, not kept.
    w("} else {\n"
      "  p = ::vt::internal::SkipField(p, ee_, base, static_cast<uint32_t>(t_ & 7), ctx);\n"
      "  if (VT_UNLIKELY(!p)) return false;\n"
      "}\n");
    w.Out();
    // A key seen twice keeps the value of its later entry.
    w("}\n"
      "$m$.insert_or_assign(std::move(key_), std::move(val_));\n",
      v);
    return;
  }
  if (d->is_repeated()) {
    // After each element the next bytes are compared with this field's tag; when they match, the
    // tag is skipped and the next element read in the same loop. More than tag.size() bytes must
    // remain, since an element needs at least a length byte after its tag; TrimRun runs once the
    // run ends.
    if (IsMessage(d)) {
      wrong("wt != 2");
      EmitReserveRun(w, f, true);
      // The elements of a run are read here one after the other, without a trip through the
      // field switch for each.
      w("for (;;) {\n");
      w.In();
      EmitReadLength(w, "end");
      w("$t$& e_ = ::vt::internal::AddDecoded($m$);\n", {{"m", f.member}, {"t", QualName(d->message_type())}});
      EmitParseNested(w, "e_");
      const std::vector<std::string> tag = TagBytes(d->number(), 2);
      std::string cond = "static_cast<size_t>(end - p) <= " + std::to_string(tag.size());
      for (size_t i = 0; i < tag.size(); ++i) cond += " || p[" + std::to_string(i) + "] != " + tag[i];
      w("if ($c$) break;\n"
        "p += $n$;\n",
        {{"c", cond}, {"n", std::to_string(tag.size())}});
      w.Out();
      w("}\n"
        "::vt::internal::TrimRun($m$);\n",
        {{"m", f.member}});
    } else if (IsLenScalar(d)) {
      // A string list takes one element per trip through the switch; the reservation counts the
      // whole run the first time the vector is full.
      wrong("wt != 2");
      EmitReadLength(w, "end");
      EmitReserveRun(w, f, false);
      w("$m$.emplace_back(::vt::internal::C8(p), n_);\n"
        "p += n_;\n",
        v);
    } else {
      // Packed (wire type 2) or one value with the element's own wire type.
      w("if (wt == 2) {\n");
      w.In();
      EmitReadLength(w, "end");
      w("const uint8_t* const pe_ = p + n_;\n");
      if (IsFixed(d)) {
        w("$m$.reserve($m$.size() + n_ / sizeof($t$));\n", {{"m", f.member}, {"t", ValueType(d)}});
      } else {
        // Each varint ends in the one byte below 0x80, so counting such bytes gives the element
        // count exactly: 0x96 0x01 0x05 holds two. Fixed elements reserve the length divided by
        // the element size instead.
        w("{\n"
          "  size_t c_ = 0;\n"
          "  for (const uint8_t* q_ = p; q_ < pe_; ++q_) c_ += *q_ < 0x80;\n"
          "  $m$.reserve($m$.size() + c_);\n"
          "}\n",
          v);
      }
      w("while (p < pe_) {\n");
      w.In();
      std::string e = EmitReadNumber(w, d, "pe_");
      w("$m$.push_back($e$);\n", {{"m", f.member}, {"e", e}});
      w.Out();
      w("}\n");
      w.Out();
      // Unpacked, one element under the element's own wire type; any other wire type fails.
      w("} else if (wt == $wt$) {\n", v);
      w.In();
      std::string e1 = EmitReadNumber(w, d, "end");
      w("$m$.push_back($e$);\n", {{"m", f.member}, {"e", e1}});
      w.Out();
      w("} else {\n"
        "  return ::vt::internal::FailWrongWireType(ctx, wt, \"$c$\");\n"
        "}\n",
        v);
    }
    return;
  }
  // Singular.
  wrong("wt != " + std::to_string(WireType(d)));
  std::string setCase;
  if (f.oneof) {
    const Oneof* o = OneofOf(m, f);
    Vars ov = {{"cm", o->case_member}, {"e", o->case_enum}, {"m", f.member}, {"o", o->d->name()}};
    // Entering a different oneof member clears the previous one first; the same member arriving
    // again is not cleared.
    w("if ($cm$ != $e$::k$m$) {\n"
      "  clear_$o$();\n"
      "  $cm$ = $e$::k$m$;\n"
      "}\n",
      ov);
  }
  if (IsMessage(d)) {
    EmitReadLength(w, "end");
    EmitParseNested(w, "::vt::internal::MutDecoded(" + f.member + ")");
  } else if (IsLenScalar(d)) {
    EmitReadLength(w, "end");
    // An optional string is created from the bytes, a plain string set in place and bytes set
    // through mut(); a later occurrence overwrites an earlier one.
    if (f.optional && d->type() == FieldDescriptor::TYPE_STRING) {
      w("$m$.emplace(::vt::internal::C8(p), n_);\n", v);
    } else if (d->type() == FieldDescriptor::TYPE_STRING) {
      w("::vt::internal::SetString($m$, ::vt::internal::C8(p), n_);\n", v);
    } else {
      w("::vt::internal::SetString($m$.mut(), ::vt::internal::C8(p), n_);\n", v);
    }
    w("p += n_;\n");
  } else {
    std::string e = EmitReadNumber(w, d, "end");
    w("$m$ = $e$;\n", {{"m", f.member}, {"e", e}});
  }
}

// The members of a decoded record kept whole for the decoder's next one: vt_keep frees what the
// record owns but its strings' blocks (lists, maps, nested records, optional strings, oneofs);
// vt_reuse makes it equal to a new record again (strings emptied, scalars zeroed).
void EmitKeep(Writer& w, const Message& m, const std::vector<const Field*>& strings) {
  Vars v = {{"n", m.name}};
  w("size_t $n$::vt_keep() noexcept {\n", v);
  w.In();
  // Clearing each oneof here covers its members, which the loop below skips.
  for (const Oneof& o : m.oneofs) w("clear_$o$();\n", {{"o", o.d->name()}});
  for (const Field& f : m.fields) {
    const FieldDescriptor* d = f.d;
    Vars fv = {{"m", f.member}};
    if (d->is_map()) {
      w(f.map_presence ? "$m$.reset();\n" : "if (!$m$.empty()) $m$.clear();\n", fv);
    } else if (d->is_repeated()) {
      w("::vt::internal::KeepList($m$);\n", fv);
    } else if (f.oneof) {
      continue;
    } else if (IsMessage(d)) {
      w("if ($m$) $m$.reset();\n", fv);
    } else if (f.optional && d->type() == FieldDescriptor::TYPE_STRING) {
      w("$m$.reset();\n", fv);
    }
  }
  // The result is the sum of KeepString over every cached string and the unknown fields.
  std::string sum = "return ";
  for (const Field* f : strings) sum += "::vt::internal::KeepString(" + f->member + ") + ";
  w(sum + "::vt::internal::KeepString(unknown_fields);\n");
  w.Out();
  w("}\n\n");

  // vt_reuse lifts the poisoning vt_poison put on the whole record before touching any member;
  // lists, maps, nested records, oneofs and strings are left to vt_keep and the ReuseString calls,
  // and only scalars are reset here, optionals to empty and others to their default.
  w("size_t $n$::vt_reuse() noexcept {\n"
    "  VT_UNPOISON_RANGE(this, sizeof(*this));\n",
    v);
  w.In();
  for (const Field& f : m.fields) {
    const FieldDescriptor* d = f.d;
    if (d->is_map() || d->is_repeated() || f.oneof || IsMessage(d) || IsLenScalar(d)) continue;
    if (f.optional) {
      w("$m$.reset();\n", {{"m", f.member}});
    } else {
      w("$m$$init$;\n", {{"m", f.member}, {"init", DefaultInit(f)}});
    }
  }
  sum = "return ";
  for (const Field* f : strings) sum += "::vt::internal::ReuseString(" + f->member + ") + ";
  w(sum + "::vt::internal::ReuseString(unknown_fields);\n");
  w.Out();
  w("}\n\n");

  // Poisons the record's memory and hands each cached string and the unknown fields to
  // PoisonKeptString; vt_reuse reverses the first step.
  w("void $n$::vt_poison() noexcept {\n"
    "  VT_POISON_RANGE(this, sizeof(*this));\n",
    v);
  for (const Field* f : strings) w("  ::vt::internal::PoisonKeptString($m$);\n", {{"m", f->member}});
  w("  ::vt::internal::PoisonKeptString(unknown_fields);\n"
    "}\n\n");
}

void EmitParse(Writer& w, const Message& m) {
  // vt_parse reads tags until end: a tag under 0x80 is one byte taken inline, longer ones go
  // through ReadVarintSlow, and wire type 4 (end group) is rejected outright. base, the record's
  // start, is passed to SkipField; start, the current field's start, lets unknown fields be kept
  // whole.
  Vars v = {{"n", m.name}, {"en", ErrName(m.d)}};
  w("bool $n$::vt_parse(const uint8_t* p, const uint8_t* end, ::vt::internal::ParseCtx& ctx) {\n"
    "  const uint8_t* const base = p;\n"
    "  while (p < end) {\n"
    "    const uint8_t* const start = p;\n"
    "    uint64_t tag;\n"
    "    if (VT_LIKELY(*p < 0x80)) {\n"
    "      tag = *p++;\n"
    "    } else {\n"
    "      p = ::vt::internal::ReadVarintSlow(p, end, &tag, ctx);\n"
    "      if (VT_UNLIKELY(!p)) return false;\n"
    "    }\n"
    "    const uint32_t wt = static_cast<uint32_t>(tag & 7);\n"
    "    if (VT_UNLIKELY(wt == 4)) return ::vt::internal::FailEndGroup(ctx, \"$en$\");\n"
    "    const int32_t num = static_cast<int32_t>(static_cast<uint32_t>(tag >> 3));\n"
    "    switch (num) {\n",
    v);
  w.In();
  w.In();
  w.In();
  std::vector<const Field*> byNum;
  for (const Field& f : m.fields) byNum.push_back(&f);
  std::sort(byNum.begin(), byNum.end(), [](const Field* a, const Field* b) { return a->d->number() < b->d->number(); });
  for (const Field* f : byNum) {
    w("case $num$: {  // $name$\n", {{"num", std::to_string(f->d->number())}, {"name", f->d->name()}});
    w.In();
    EmitParseField(w, m, *f);
    w("break;\n");
    w.Out();
    w("}\n");
  }
  // Field number 0 or below is illegal; any other unknown field is skipped and its bytes, tag
  // included from start, appended to unknown_fields, which SizeVT counts and vt_write puts back,
  // so unknown data survives a round trip.
  w("default: {\n"
    "  if (VT_UNLIKELY(num <= 0)) return ::vt::internal::FailIllegalTag(ctx, \"$en$\", num, wt);\n"
    "  p = ::vt::internal::SkipField(p, end, base, wt, ctx);\n"
    "  if (VT_UNLIKELY(!p)) return false;\n"
    "  unknown_fields.append(::vt::internal::C8(start), static_cast<size_t>(p - start));\n"
    "  break;\n"
    "}\n",
    v);
  w.Out();
  w("}\n");
  w.Out();
  w("}\n"
    "return true;\n");
  w.Out();
  w("}\n\n");
  // vt_dispose, vt_keep, vt_reuse and vt_poison are emitted only for records with cached strings.
  const std::vector<const Field*> strings = CachedStrings(m);
  if (!strings.empty()) {
    w("void $n$::vt_dispose() noexcept {\n", v);
    for (const Field* f : strings) {
      w(f->d->type() == FieldDescriptor::TYPE_STRING ? "  ::vt::internal::RecycleString($m$);\n"
                                                     : "  ::vt::internal::RecycleString($m$.mut());\n",
        {{"m", f->member}});
    }
    w("}\n\n");
    EmitKeep(w, m, strings);
  }
}

void EmitMethods(Writer& w, const Message& m, const FileDescriptor* file) {
  Vars v = {{"n", m.name}, {"q", m.qual}, {"r", "::vt::gen::" + RegisterFn(file)}};
  // MarshalToSizedBufferVT writes at the end of the buffer, so its n bytes run from buf + len - n
  // to buf + len, while MarshalToVT puts them at buf; both return 0 and set err when room is
  // short. UnmarshalVT does not reset: singular fields are overwritten, lists and maps added to,
  // and a failed parse leaves what was read; FromJsonVT resets first. The text and JSON forms call
  // the file's register function before converting by full name.
  w("int $n$::MarshalToSizedBufferVT(uint8_t* buf, size_t len, ::utils::Error* err) const {\n"
    "  if (err) *err = ::utils::Error();\n"
    "  if (VT_UNLIKELY(SizeVT() > len)) {\n"
    "    if (err) *err = ::utils::Error::New(\"proto: buffer too small\");\n"
    "    return 0;\n"
    "  }\n"
    "  return static_cast<int>((buf + len) - vt_write(buf + len));\n"
    "}\n\n"
    "int $n$::MarshalToVT(uint8_t* buf, size_t cap, ::utils::Error* err) const {\n"
    "  if (err) *err = ::utils::Error();\n"
    "  const size_t n = SizeVT();\n"
    "  if (VT_UNLIKELY(n > cap)) {\n"
    "    if (err) *err = ::utils::Error::New(\"proto: buffer too small\");\n"
    "    return 0;\n"
    "  }\n"
    "  vt_write(buf + n);\n"
    "  return static_cast<int>(n);\n"
    "}\n\n"
    "std::string $n$::MarshalVT() const {\n"
    "  std::string out;\n"
    "  const size_t n = SizeVT();\n"
    "  if (n == 0) return out;\n"
    "  out.resize(n);\n"
    "  uint8_t* const b = reinterpret_cast<uint8_t*>(out.data());\n"
    "  vt_write(b + n);\n"
    "  return out;\n"
    "}\n\n"
    "::utils::Error $n$::UnmarshalVT(std::string_view data) {\n"
    "  ::vt::internal::ParseCtx ctx;\n"
    "  const uint8_t* const p = ::vt::internal::U8(data.data());\n"
    "  if (VT_UNLIKELY(!vt_parse(p, p + data.size(), ctx))) return std::move(ctx.err);\n"
    "  return ::utils::Error();\n"
    "}\n\n"
    "$q$ $n$::CloneVT() const { return *this; }\n\n"
    "void $n$::Reset() { *this = $q$(); }\n\n"
    "std::string $n$::String() const {\n"
    "  $r$();\n"
    "  return ::vt::TextOf(kFullName, MarshalVT());\n"
    "}\n\n"
    "std::string $n$::JsonVT() const {\n"
    "  $r$();\n"
    "  return ::vt::JsonOf(kFullName, MarshalVT());\n"
    "}\n\n"
    "::utils::Error $n$::FromJsonVT(std::string_view json) {\n"
    "  $r$();\n"
    "  std::string bytes;\n"
    "  ::utils::Error err = ::vt::BytesFromJson(kFullName, json, &bytes);\n"
    "  if (err) return err;\n"
    "  Reset();\n"
    "  return UnmarshalVT(bytes);\n"
    "}\n\n",
    v);
}

}  // namespace vtgen
