#include "dravon-rpc/status/status.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include "dravon-rpc/internal/status/error.h"

namespace dravon::status {
namespace {

using codes::Code;

google::protobuf::StringValue text(const std::string& s) {
  google::protobuf::StringValue v;
  v.set_value(s);
  return v;
}

TEST(Status, ErrorText) {
  const auto err = Error(Code::NotFound, "secret not found");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "rpc error: code = NotFound desc = secret not found");
  const auto* se = err.As<internal::status::Error>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->GRPCStatus().Code(), Code::NotFound);
  EXPECT_EQ(se->GRPCStatus().Message(), "secret not found");

  EXPECT_EQ(New(static_cast<Code>(42), "odd").String(), "rpc error: code = Code(42) desc = odd");
  EXPECT_EQ(New(Code::Internal, "").String(), "rpc error: code = Internal desc = ");
}

TEST(Status, OKMakesNoError) {
  EXPECT_TRUE(New(Code::OK, "all good").Err().ok());
  EXPECT_TRUE(Error(Code::OK, "whatever").ok());
  const Status absent;
  EXPECT_TRUE(absent.Err().ok());
  EXPECT_EQ(absent.Code(), Code::OK);
  EXPECT_EQ(absent.Message(), "");
  EXPECT_FALSE(absent.Proto().has_value());
  EXPECT_TRUE(absent.Details().empty());
}

TEST(Status, IsComparesRecords) {
  const auto a = Error(Code::NotFound, "secret not found");
  const auto b = Error(Code::NotFound, "secret not found");
  const auto* ea = a.As<internal::status::Error>();
  ASSERT_NE(ea, nullptr);
  EXPECT_TRUE(ea->Is(b));
  EXPECT_FALSE(ea->Is(Error(Code::NotFound, "other")));
  EXPECT_FALSE(ea->Is(Error(Code::Internal, "secret not found")));
  EXPECT_FALSE(ea->Is(utils::Error::New(a.Message())));  // same text, not a status error
  EXPECT_FALSE(ea->Is(utils::Error()));

  auto with = New(Code::NotFound, "secret not found").WithDetails(text("x"));
  ASSERT_TRUE(with.ok());
  EXPECT_FALSE(ea->Is(with->Err()));
}

TEST(Status, WithDetails) {
  EXPECT_EQ(New(Code::OK, "fine").WithDetails(text("x")).error().Message(),
            "no error details for status with code OK");
  EXPECT_EQ(Status().WithDetails(text("x")).error().Message(), "no error details for status with code OK");

  const Status base = New(Code::NotFound, "secret not found");
  google::protobuf::Duration d;
  d.set_seconds(7);
  auto with = base.WithDetails(text("first"), d);
  ASSERT_TRUE(with.ok()) << with.error().Message();
  EXPECT_TRUE(base.Details().empty());
  EXPECT_TRUE(base.Proto()->details.empty());
  EXPECT_EQ(with->Code(), Code::NotFound);
  EXPECT_EQ(with->Message(), "secret not found");

  const auto details = with->Details();
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0]->GetTypeName(), "google.protobuf.StringValue");
  EXPECT_EQ(details[0]->SerializeAsString(), text("first").SerializeAsString());
  EXPECT_EQ(details[1]->GetTypeName(), "google.protobuf.Duration");
  EXPECT_EQ(details[1]->SerializeAsString(), d.SerializeAsString());

  // Details accumulate on a further call, the earlier status again unchanged.
  auto more = with->WithDetails(text("third"));
  ASSERT_TRUE(more.ok());
  EXPECT_EQ(more->Details().size(), 3u);
  EXPECT_EQ(with->Details().size(), 2u);
  EXPECT_EQ(more->Proto()->details[0].type_url(), "type.googleapis.com/google.protobuf.StringValue");
}

TEST(Status, DetailsLeaveOutUnknownAndUndecodable) {
  Record r;
  r.code = static_cast<int32_t>(Code::Internal);
  r.message = "m";
  google::protobuf::Any unknown;
  unknown.set_type_url("type.googleapis.com/nowhere.Missing");
  unknown.set_value("abc");
  google::protobuf::Any broken;
  broken.set_type_url("type.googleapis.com/google.protobuf.StringValue");
  broken.set_value("\x0a\x05xy");  // length runs past the end
  google::protobuf::Any good;
  good.PackFrom(text("kept"));
  r.details = {unknown, broken, good};
  const Status s(r);
  const auto details = s.Details();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0]->SerializeAsString(), text("kept").SerializeAsString());
  EXPECT_TRUE(*s.Proto() == r);
}

// A type that is only in the descriptor pool, without a compiled class, as our own records
// register theirs: its details come back as dynamic messages.
TEST(Status, DetailsOfPoolOnlyTypes) {
  google::protobuf::FileDescriptorProto file;
  file.set_name("dravon_status_test_note.proto");
  file.set_package("dravonstatustest");
  file.set_syntax("proto3");
  auto* msg = file.add_message_type();
  msg->set_name("Note");
  auto* field = msg->add_field();
  field->set_name("text");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  static const std::string serialized = file.SerializeAsString();
  google::protobuf::DescriptorPool::InternalAddGeneratedFile(serialized.data(), static_cast<int>(serialized.size()));

  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("dravonstatustest.Note");
  ASSERT_NE(desc, nullptr);
  google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> note(factory.GetPrototype(desc)->New());
  note->GetReflection()->SetString(note.get(), desc->FindFieldByName("text"), "hello");

  auto with = New(Code::Aborted, "m").WithDetails(*note);
  ASSERT_TRUE(with.ok());
  const auto details = with->Details();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0]->GetTypeName(), "dravonstatustest.Note");
  EXPECT_EQ(details[0]->SerializeAsString(), note->SerializeAsString());
}

}  // namespace
}  // namespace dravon::status
