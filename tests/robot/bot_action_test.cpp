/*
 * Feeds page messages through DecodeBotAction and compares the Cmd and Value it returns. One
 * parameterized test runs over one table, and the expectation for unusable input is a record with
 * both fields empty, not an error. A message that carries neither field therefore looks the same
 * to the caller as one that cannot be parsed.
 */
#include <gtest/gtest.h>

#include "robot/bot_action.h"

namespace mervox::robot {
namespace {

// The name becomes part of the test's name, so it must be unique and keep to letters, digits and
// underscores, or GoogleTest rejects it.
struct DecodeCase {
  std::string name;
  std::string message;
  std::string cmd;
  std::string value;
};

// GoogleTest finds this by argument lookup and prints the name in failures instead of a dump of
// the struct's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeBotActionTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBotActionTest, FillsTheRecord) {
  const BotAction action = DecodeBotAction(GetParam().message);
  EXPECT_EQ(action.Cmd, GetParam().cmd);
  EXPECT_EQ(action.Value, GetParam().value);
}

// The last of repeated members decides even when it is not text: "value":"1" followed by "value":2
// gives an empty Value, not "1". Input with text after the object, or cut off before its end,
// gives nothing, although the cmd and value before that point were readable.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeBotActionTest,
    ::testing::Values(
        DecodeCase{"Plain", R"({"cmd":"speak","value":"hello"})", "speak", "hello"},
        DecodeCase{"MemberNamesIgnoreCase", R"({"CMD":"head-nod","VaLuE":"1"})", "head-nod", "1"},
        DecodeCase{"CommandTextKeepsItsCase", R"({"cmd":"HEAD-NOD"})", "HEAD-NOD", ""},
        DecodeCase{"ValueMissing", R"({"cmd":"take-photo"})", "take-photo", ""},
        DecodeCase{"OtherMembersIgnored", R"({"id":7,"cmd":"speak","extra":{"cmd":"x"},"value":"v"})", "speak", "v"},
        DecodeCase{"LastOfRepeatedMembersCounts", R"({"cmd":"a","Cmd":"b","value":"1","value":"2"})", "b", "2"},
        DecodeCase{"RepeatedMemberEndingWithANumber", R"({"value":"1","value":2,"cmd":"speak"})", "speak", ""},
        DecodeCase{"NumberValueLeavesItEmpty", R"({"cmd":"speak","value":42})", "speak", ""},
        DecodeCase{"NonStringCmdStillTakesValue", R"({"cmd":true,"value":"x"})", "", "x"},
        DecodeCase{"ALastNullEmptiesTheField", R"({"cmd":"speak","value":"x","VALUE":null})", "speak", ""},
        DecodeCase{"Null", "null", "", ""},
        DecodeCase{"NullArrayAndObjectLeaveEmpty", R"({"cmd":null,"value":[1,"a"]})", "", ""},
        DecodeCase{"NestedObjectValue", R"({"value":{"value":"inner"},"cmd":"speak"})", "speak", ""},
        DecodeCase{"EscapesAreDecoded", R"({"\u0063md":"speak","value":"a \"q\" \u00e9 && b"})", "speak",
                   "a \"q\" \xC3\xA9 && b"},
        DecodeCase{"SurroundingWhitespace", " \n{\"cmd\":\"speak\"}\t ", "speak", ""},
        DecodeCase{"NotJson", "hello", "", ""},
        DecodeCase{"Empty", "", "", ""},
        DecodeCase{"TextAfterTheObject", R"({"cmd":"speak","value":"x"} {"cmd":"y"})", "", ""},
        DecodeCase{"Truncated", R"({"cmd":"speak","value":"x")", "", ""},
        DecodeCase{"ArrayOfObjects", R"([{"cmd":"speak"}])", "", ""},
        DecodeCase{"BareString", R"("speak")", "", ""},
        DecodeCase{"Number", "42", "", ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervox::robot
