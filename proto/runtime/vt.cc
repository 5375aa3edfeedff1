#include "proto/runtime/vt.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <memory>

namespace vt {
namespace internal {

const utils::Error& Error(Fail f) {
  static const utils::Error kOverflow = utils::Error::New("proto: integer overflow");
  static const utils::Error kEOF = utils::Error::New("unexpected EOF");
  static const utils::Error kNegative = utils::Error::New("proto: negative length found during unmarshaling");
  static const utils::Error kEndOfGroup = utils::Error::New("proto: unexpected end of group");
  static const utils::Error kDepth = utils::Error::New("proto: exceeded maximum recursion depth");
  switch (f) {
    case Fail::kIntegerOverflow:
      return kOverflow;
    case Fail::kUnexpectedEOF:
      return kEOF;
    case Fail::kNegativeLength:
      return kNegative;
    case Fail::kUnexpectedEndOfGroup:
      return kEndOfGroup;
    case Fail::kMaxDepth:
      break;
  }
  return kDepth;
}

bool SetFail(ParseCtx& ctx, Fail f) {
  ctx.err = Error(f);
  return false;
}

bool FailIllegalWireType(ParseCtx& ctx, uint32_t wt) {
  ctx.err = utils::Error::New("proto: illegal wireType " + std::to_string(wt));
  return false;
}

bool FailEndGroup(ParseCtx& ctx, std::string_view msg) {
  std::string s = "proto: ";
  s += msg;
  s += ": wiretype end group for non-group";
  ctx.err = utils::Error::New(std::move(s));
  return false;
}

bool FailIllegalTag(ParseCtx& ctx, std::string_view msg, int32_t num, uint32_t wt) {
  std::string s = "proto: ";
  s += msg;
  s += ": illegal tag ";
  s += std::to_string(num);
  s += " (wire type ";
  s += std::to_string(wt);
  s += ")";
  ctx.err = utils::Error::New(std::move(s));
  return false;
}

bool FailWrongWireType(ParseCtx& ctx, uint32_t wt, std::string_view field) {
  std::string s = "proto: wrong wireType = ";
  s += std::to_string(wt);
  s += " for field ";
  s += field;
  ctx.err = utils::Error::New(std::move(s));
  return false;
}

const uint8_t* ReadVarintSlow(const uint8_t* p, const uint8_t* end, uint64_t* out, ParseCtx& ctx) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 70) {
      SetFail(ctx, Fail::kIntegerOverflow);
      return nullptr;
    }
    if (p >= end) {
      SetFail(ctx, Fail::kUnexpectedEOF);
      return nullptr;
    }
    uint8_t b = *p++;
    if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) break;
  }
  *out = v;
  return p;
}

const uint8_t* SkipField(const uint8_t* p, const uint8_t* end, const uint8_t* base, uint32_t wt, ParseCtx& ctx) {
  int depth = 0;
  for (;;) {
    switch (wt) {
      case 0: {
        uint64_t v;
        p = ReadVarint(p, end, &v, ctx);
        if (!p) return nullptr;
        break;
      }
      case 1:
        if (end - p < 8) {
          SetFail(ctx, Fail::kUnexpectedEOF);
          return nullptr;
        }
        p += 8;
        break;
      case 2: {
        size_t n;
        p = ReadLength(p, end, base, &n, ctx);
        if (!p) return nullptr;
        p += n;
        break;
      }
      case 3:
        ++depth;
        break;
      case 4:
        if (depth == 0) {
          SetFail(ctx, Fail::kUnexpectedEndOfGroup);
          return nullptr;
        }
        --depth;
        break;
      case 5:
        if (end - p < 4) {
          SetFail(ctx, Fail::kUnexpectedEOF);
          return nullptr;
        }
        p += 4;
        break;
      default:
        FailIllegalWireType(ctx, wt);
        return nullptr;
    }
    if (depth == 0) return p;
    // Inside a group: the next field's tag.
    if (p >= end) {
      SetFail(ctx, Fail::kUnexpectedEOF);
      return nullptr;
    }
    uint64_t tag;
    p = ReadVarint(p, end, &tag, ctx);
    if (!p) return nullptr;
    wt = static_cast<uint32_t>(tag & 7);
  }
}

void AddFileDescriptor(const void* data, int size) {
  google::protobuf::DescriptorPool::InternalAddGeneratedFile(data, size);
}

}  // namespace internal

namespace {

namespace pb = google::protobuf;

// A new dynamic message of the registered type, or nullptr when the type is unknown.
std::unique_ptr<pb::Message> NewDynamic(std::string_view full_name) {
  static pb::DynamicMessageFactory* factory = new pb::DynamicMessageFactory();
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
  if (!d) return nullptr;
  return std::unique_ptr<pb::Message>(factory->GetPrototype(d)->New());
}

std::unique_ptr<pb::Message> ParseDynamic(std::string_view full_name, std::string_view bytes) {
  std::unique_ptr<pb::Message> m = NewDynamic(full_name);
  if (!m) return nullptr;
  // The stock parser refuses invalid UTF-8 in proto3 strings (and logs it); the text forms then
  // show what it read up to there.
  pb::LogSilencer quiet;
  m->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
  return m;
}

}  // namespace

std::string TextOf(std::string_view full_name, std::string_view bytes) {
  std::unique_ptr<pb::Message> m = ParseDynamic(full_name, bytes);
  if (!m) return "<unregistered message type " + std::string(full_name) + ">";
  std::string out;
  pb::TextFormat::PrintToString(*m, &out);
  return out;
}

std::string JsonOf(std::string_view full_name, std::string_view bytes) {
  std::unique_ptr<pb::Message> m = ParseDynamic(full_name, bytes);
  if (!m) return std::string();
  std::string out;
  pb::util::JsonPrintOptions opts;
  pb::LogSilencer quiet;
  if (!pb::util::MessageToJsonString(*m, &out, opts).ok()) return std::string();
  return out;
}

utils::Error BytesFromJson(std::string_view full_name, std::string_view json, std::string* bytes) {
  std::unique_ptr<pb::Message> m = NewDynamic(full_name);
  if (!m) return utils::Error::New("unregistered message type " + std::string(full_name));
  pb::util::JsonParseOptions opts;
  pb::LogSilencer quiet;
  auto st = pb::util::JsonStringToMessage(pb::StringPiece(json.data(), json.size()), m.get(), opts);
  if (!st.ok()) return utils::Error::New(std::string(st.message()));
  bytes->clear();
  m->SerializePartialToString(bytes);
  return utils::Error();
}

}  // namespace vt
