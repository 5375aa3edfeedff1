/*
 * Checks multierr::Errors, a list of utils::Error values, together with Wrap. Add appends only the
 * errors that are present, in call order. Error() and Message() both render a count line followed
 * by a tab-star line for each error. ErrorOrNil, Deduplicate and Filter each build a new value
 * without changing the receiver. As<Errors>() recovers a list from an Error, including through
 * Wrap.
 */
#include "utils/multierr/multierr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using utils::Error;

// Flattens a list to the messages of its errors. A nested list therefore shows up as its full
// rendered text.
std::vector<std::string> texts(const utils::multierr::Errors& errs) {
  std::vector<std::string> out;
  for (const Error& e : errs.Errors) out.push_back(e.Message());
  return out;
}

TEST(ErrorsTest, Text) {
  struct Case {
    std::vector<std::string> errors;
    std::string want;
  };
  // The count line says "error" only for exactly 1, and an empty list still renders its header.
  // Add keeps duplicates.
  const Case cases[] = {
      {{}, "0 errors occurred:\n"},
      {{"x"}, "1 error occurred:\n\t* x\n"},
      {{"a", "b"}, "2 errors occurred:\n\t* a\n\t* b\n"},
      {{"a", "b", "a"}, "3 errors occurred:\n\t* a\n\t* b\n\t* a\n"},
      // Lines inside an error's text are taken unchanged, not indented.
      {{"first\nsecond", ""}, "2 errors occurred:\n\t* first\nsecond\n\t* \n"},
  };
  for (const Case& c : cases) {
    utils::multierr::Errors errs;
    for (const std::string& t : c.errors) errs.Add(Error::New(t));
    EXPECT_EQ(errs.Error(), c.want);
    EXPECT_EQ(errs.Message(), c.want);
  }
}

TEST(ErrorsTest, AddSkipsAbsentErrorsAndKeepsOrder) {
  utils::multierr::Errors errs;
  Error a = Error::New("a"), b = Error::New("b");
  // Add takes any number of errors and skips a default-constructed, absent Error. Is matches a
  // particular error object, not its text, as the deduplication test below shows.
  errs.Add(a, Error(), b);
  ASSERT_EQ(errs.Errors.size(), 2u);
  EXPECT_TRUE(errs.Errors[0].Is(a));
  EXPECT_TRUE(errs.Errors[1].Is(b));
  errs.Add();
  errs.Add(Error());
  EXPECT_EQ(errs.Errors.size(), 2u);
}

// An empty list gives an absent Error from both Deduplicate and ErrorOrNil. The free IsEmpty also
// treats nullptr as empty.
TEST(ErrorsTest, EmptyList) {
  utils::multierr::Errors errs;
  EXPECT_TRUE(errs.IsEmpty());
  EXPECT_TRUE(utils::multierr::IsEmpty(&errs));
  EXPECT_TRUE(utils::multierr::IsEmpty(nullptr));
  EXPECT_FALSE(errs.Deduplicate());
  EXPECT_FALSE(errs.ErrorOrNil());

  errs.Add(Error::New("x"));
  EXPECT_FALSE(errs.IsEmpty());
  EXPECT_FALSE(utils::multierr::IsEmpty(&errs));
}

TEST(ErrorsTest, ErrorOrNilCarriesACopyOfTheList) {
  utils::multierr::Errors errs;
  errs.Add(Error::New("a"), Error::New("b"));
  // The list is copied into the Error at this call, so the later Add of "c" does not show up in
  // it.
  Error err = errs.ErrorOrNil();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "2 errors occurred:\n\t* a\n\t* b\n");
  errs.Add(Error::New("c"));  // later additions don't reach the error handed on
  const auto* held = err.As<utils::multierr::Errors>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(texts(*held), (std::vector<std::string>{"a", "b"}));
}

TEST(ErrorsTest, NestedListsAndWrappedLists) {
  utils::multierr::Errors inner;
  inner.Add(Error::New("a"), Error::New("b"));
  utils::multierr::Errors outer;
  outer.Add(Error::New("first"), inner.ErrorOrNil());
  // The inner list's rendered text already ends in a newline, so the outer line for it adds a
  // second one and the text ends in "\n\n".
  EXPECT_EQ(outer.Error(), "2 errors occurred:\n\t* first\n\t* 2 errors occurred:\n\t* a\n\t* b\n\n");

  // Wrap puts the context and ": " in front of the message, and As still finds the list under the
  // wrapper.
  Error wrapped = utils::multierr::Wrap(outer.ErrorOrNil(), "could not store data");
  EXPECT_EQ(wrapped.Message().rfind("could not store data: 2 errors occurred:\n", 0), 0u);
  const auto* found = wrapped.As<utils::multierr::Errors>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(texts(*found)[0], "first");
}

TEST(ErrorsTest, DeduplicateKeepsOneErrorPerText) {
  Error a1 = Error::New("a"), b = Error::New("b"), a2 = Error::New("a"), c = Error::New("c");
  utils::multierr::Errors errs;
  errs.Add(a1, b, a2, c, Error::New("b"));
  // Keeps one error per message text, ordered by where each text first appears. Returns an Error
  // holding the new list.
  Error d = errs.Deduplicate();
  ASSERT_TRUE(d);
  const auto* got = d.As<utils::multierr::Errors>();
  ASSERT_NE(got, nullptr);
  // Texts in the order they first appear; for a repeated text the last error stays.
  EXPECT_EQ(texts(*got), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(got->Errors[0].Is(a2));
  EXPECT_FALSE(got->Errors[0].Is(a1));
  EXPECT_EQ(d.Message(), "3 errors occurred:\n\t* a\n\t* b\n\t* c\n");
  // The receiver is unchanged.
  EXPECT_EQ(errs.Errors.size(), 5u);

  utils::multierr::Errors one;
  one.Add(Error::New("x"), Error::New("x"));
  EXPECT_EQ(one.Deduplicate().Message(), "1 error occurred:\n\t* x\n");
}

TEST(ErrorsTest, Filter) {
  utils::multierr::Errors errs;
  errs.Add(Error::New("keep 1"), Error::New("drop"), Error::New("keep 2"));
  // The predicate returning true means drop. The result is a new list, and an empty result still
  // renders its header.
  utils::multierr::Errors kept = errs.Filter([](const Error& e) { return e.Message() == "drop"; });
  EXPECT_EQ(texts(kept), (std::vector<std::string>{"keep 1", "keep 2"}));
  EXPECT_EQ(errs.Errors.size(), 3u);

  utils::multierr::Errors none = errs.Filter([](const Error&) { return true; });
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.Error(), "0 errors occurred:\n");
}

// A wrapped error's message is "context: cause". Unwrap returns the cause, Is on the wrapper
// matches the cause, and wrapping an absent error gives an absent error.
TEST(WrapTest, MessageAndCause) {
  Error boom = Error::New("boom");
  Error w = utils::multierr::Wrap(boom, "could not initialize client authentication");
  EXPECT_EQ(w.Message(), "could not initialize client authentication: boom");
  EXPECT_TRUE(w.Unwrap().Is(boom));
  EXPECT_TRUE(w.Is(boom));
  EXPECT_FALSE(utils::multierr::Wrap(Error(), "context"));
}

}  // namespace
