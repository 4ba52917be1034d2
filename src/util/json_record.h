#pragma once

// The one reader of the small JSON records that pages send (the command
// record of the device endpoint and the code connection, the robot
// connection's command). Each record is a few text fields; one set of rules
// holds for all of them:
//
//  1. The input is exactly one JSON value, white space around it aside. Text
//     after it, input that is not JSON, and the empty input are invalid.
//  2. The value null is a record with every field empty. Any other value
//     than an object or null (an array, a string, a number, true, false) is
//     invalid.
//  3. A member name matches a field without regard to ASCII letter case.
//     Members that match no field are skipped, whatever they hold.
//  4. Members are read in order: a field takes the value of the last member
//     that matches it, whether the names differ in case or not.
//  5. A string fills its field (escapes decoded; it must be valid UTF-8);
//     null empties it. Any other value (a number, true, false, an object, an
//     array) empties the field or makes the whole input invalid, as the
//     record's reader chooses.
//
// Every field starts empty. After an error the fields hold an unfinished
// read and are not to be used.

#include <span>
#include <string>
#include <string_view>

#include "util/status.h"

namespace mervox {

// One text field of a record: the member name it is read from (lower case)
// and where its text goes.
struct JsonTextField {
  std::string_view name;
  std::string* text;
};

// What a member value that is neither a string nor null does (rule 5).
enum class NonTextValue {
  kInvalid,        // the whole input is invalid
  kEmptiesField,   // the field is left empty and the rest is still read
};

// Reads `json` into `fields` by the rules above. An error (kInvalidArgument)
// says why the input is invalid.
Status ReadJsonRecord(std::string_view json, std::span<const JsonTextField> fields, NonTextValue non_text);

}  // namespace mervox
