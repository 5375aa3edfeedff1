#include "providers-sdk/v1/resources/resources.h"

#include <gtest/gtest.h>

namespace {

using kelvor::resources::Field;
using kelvor::resources::Init;
using kelvor::resources::ResourceInfo;
using kelvor::resources::TypedArg;

TypedArg Arg(bool optional) {
  TypedArg a;
  a.Name = "a";
  a.Optional = optional;
  return a;
}

Field FieldOf(bool mandatory) {
  Field f;
  f.IsMandatory = mandatory;
  return f;
}

TEST(HasEmptyInit, Cases) {
  struct Case {
    std::string name;
    std::vector<bool> args;  // optional flag per argument
    bool hasInit;
    std::vector<bool> fields;  // mandatory flag per field
    bool want;
  };
  const std::vector<Case> cases = {
      {"no init, no fields", {}, false, {}, true},
      {"optional arg and mandatory field", {true}, true, {true}, false},
      {"two optional args", {true, true}, true, {false}, true},
      {"empty init", {}, true, {}, true},
      {"required arg", {true, false}, true, {}, false},
      {"mandatory field only", {}, false, {false, true}, false},
  };
  for (const auto& c : cases) {
    ResourceInfo info;
    if (c.hasInit) info.Init = vt::Ptr<Init>::Make();
    for (bool optional : c.args) info.Init->Args.emplace_back(Arg(optional));
    int i = 0;
    for (bool mandatory : c.fields) info.Fields["f" + std::to_string(i++)] = vt::Ptr<Field>(FieldOf(mandatory));
    EXPECT_EQ(resources::HasEmptyInit(info), c.want) << c.name;
  }
}

TEST(HasEmptyInit, AbsentRecordsCountAsDefaults) {
  ResourceInfo info;
  info.Init = vt::Ptr<Init>::Make();
  info.Init->Args.emplace_back();  // an absent argument is not optional
  EXPECT_FALSE(resources::HasEmptyInit(info));

  ResourceInfo fields;
  fields.Fields["f"];  // an absent field is not mandatory
  EXPECT_TRUE(resources::HasEmptyInit(fields));
}

TEST(NotReadyError, RecognisedByKind) {
  utils::Error err = resources::NewNotReadyError();
  EXPECT_TRUE(err);
  EXPECT_TRUE(resources::IsNotReady(err));
  EXPECT_TRUE(resources::IsNotReady(utils::Wrap(err, "waiting")));
  EXPECT_FALSE(resources::IsNotReady(utils::Error::New(err.Message())));
  EXPECT_FALSE(resources::IsNotReady(utils::Error()));
}

TEST(FieldPath, OutermostFirst) {
  resources::FieldPath path = {"embedded", "field"};
  EXPECT_EQ(path.front(), "embedded");
  EXPECT_EQ(path.back(), "field");
}

}  // namespace
