/*
 * Runs tables of accepted and refused texts through the two input checks, with the text traced so
 * that a failure names its case.
 */
#include "client/core/window/InputValidation.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvil {
namespace {

TEST(InputValidationTest, UserNames) {
  struct Case { std::string text; bool valid; };
  // Bytes above 0x7F and spaces pass; an empty name and either kind of quote do not.
  const Case cases[] = {
      {"Unnamed", true}, {"A", true}, {" spaced name ", true}, {"\xe4\xf6\xfc-_!#", true},
      {"", false}, {"say \"hi\"", false}, {"O'Brien", false}, {"'", false}, {"\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUserName(c.text), c.valid);
  }
}

TEST(InputValidationTest, ServerAddresses) {
  struct Case { std::string text; bool valid; };
  // The host may be empty but the colon and digits may not be missing. The number's limit is that
  // of a signed 32-bit integer: 2147483647 passes, 2147483648 does not.
  const Case cases[] = {
      {"host:630", true},         {"192.168.0.1:630", true}, {":630", true},
      {"localhost:65536", true},  {"a.b.c:2147483647", true}, {"HOST:0", true},
      {"", false},                {"host", false},            {"host:", false},
      {"host:63a", false},        {"host:6:30", false},       {"my-host:630", false},
      {"host:2147483648", false}, {"host:99999999999", false}, {"host :630", false},
      {"host:-1", false},         {"host:+630", false},       {"h\xe9st:630", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidServerAddress(c.text), c.valid);
  }
}

}  // namespace
}  // namespace quorvil
