#include <gtest/gtest.h>

#include "controllers/cmd_req.h"

namespace mervox::controllers {
namespace {

struct DecodeCase {
  const char* name;
  std::string input;
  bool valid;
  // Braces fill Target, Port, Baud, Cmd and Data in that order. Read only when valid is true, so
  // refused rows leave it as {}.
  CmdReq want;
};

TEST(DecodeCmdReq, Table) {
  const DecodeCase cases[] = {
      {"lower-case keys", R"({"target":"uno","port":"COM3","baud":"9600","cmd":"open","data":"x"})", true,
       {"uno", "COM3", "9600", "open", "x"}},
      {"capitalised keys", R"({"Port":"COM3","Baud":"9600","Cmd":"open"})", true, {"", "COM3", "9600", "open", ""}},
      {"upper-case keys", R"({"PORT":"COM4","BAUD":"115200","CMD":"send"})", true,
       {"", "COM4", "115200", "send", ""}},
      {"baud as a number", R"({"port":"COM3","baud":9600})", false, {}},
      {"baud as text", R"({"port":"COM3","baud":"9600"})", true, {"", "COM3", "9600", "", ""}},
      {"unknown key beside cmd", R"({"cmd":"list","extra":"1"})", true, {"", "", "", "list", ""}},
      {"unknown key of any type", R"({"cmd":"a","x":{"y":[1,2,{"z":null}]},"n":5,"t":true})", true,
       {"", "", "", "a", ""}},
      {"unknown array before cmd", R"({"value":[1],"cmd":"x"})", true, {"", "", "", "x", ""}},
      {"unknown nested arrays before cmd", R"({"v":[[1],[2,[3]],[]],"cmd":"y"})", true, {"", "", "", "y", ""}},
      {"brackets inside strings of an unknown array", R"({"v":["]","[",{"k":"}"}],"cmd":"z","port":"COM5"})", true,
       {"", "COM5", "", "z", ""}},
      {"null", "null", true, {}},
      {"null with spaces", " \n null \t", true, {}},
      {"empty array", "[]", false, {}},
      {"empty input", "", false, {}},
      {"a string", R"("cmd")", false, {}},
      {"a number", "42", false, {}},
      {"true", "true", false, {}},
      {"two objects", R"({"cmd":"a"}{"cmd":"b"})", false, {}},
      {"text after object", R"({"cmd":"a"} x)", false, {}},
      {"last key wins", R"({"cmd":"a","cmd":"b"})", true, {"", "", "", "b", ""}},
      {"keys differing in case: last wins", R"({"CMD":"a","cmd":"b","Cmd":"c"})", true, {"", "", "", "c", ""}},
      {"null value leaves field empty", R"({"port":null,"cmd":"x"})", true, {"", "", "", "x", ""}},
      {"a last null empties the field", R"({"cmd":"a","Cmd":null})", true, {}},
      {"object value", R"({"data":{"a":"b"}})", false, {}},
      {"array value", R"({"port":["COM3"]})", false, {}},
      {"bool value", R"({"cmd":false})", false, {}},
      {"escapes decoded", R"({"data":"a\nb\u00e9\"q"})", true, {"", "", "", "", "a\nb\xc3\xa9\"q"}},
      {"truncated", R"({"cmd":"a")", false, {}},
      {"invalid UTF-8 in text", "{\"data\":\"\xff\"}", false, {}},
  };
  for (const DecodeCase& c : cases) {
    Result<CmdReq> got = DecodeCmdReq(c.input);
    ASSERT_EQ(got.ok(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_FALSE(got.message().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(got->Target, c.want.Target) << c.name;
    EXPECT_EQ(got->Port, c.want.Port) << c.name;
    EXPECT_EQ(got->Baud, c.want.Baud) << c.name;
    EXPECT_EQ(got->Cmd, c.want.Cmd) << c.name;
    EXPECT_EQ(got->Data, c.want.Data) << c.name;
  }
}

}  // namespace
}  // namespace mervox::controllers
