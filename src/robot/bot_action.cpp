#include "robot/bot_action.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "util/strings.h"

namespace mervox::robot {

namespace {

using json = nlohmann::json;

// Walks the document in order, so that repeated members count with their
// last value, and takes strings only from the top-level object's members.
class BotActionReader : public nlohmann::json_sax<json> {
 public:
  BotAction& action() { return action_; }

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }

  bool string(string_t& text) override {
    if (depth_ == 0) return false;  // the message must be an object
    if (field_ != nullptr) *field_ = text;
    field_ = nullptr;
    return true;
  }

  bool start_object(std::size_t) override { return Open(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    return Open();
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    field_ = nullptr;
    if (depth_ != 1) return true;
    if (EqualsIgnoreCase(name, "cmd")) field_ = &action_.Cmd;
    if (EqualsIgnoreCase(name, "value")) field_ = &action_.Value;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value that is not a string empties the member's field.
  bool Scalar() {
    if (depth_ == 0) return false;
    if (field_ != nullptr) field_->clear();
    field_ = nullptr;
    return true;
  }

  bool Open() {
    if (field_ != nullptr) field_->clear();
    field_ = nullptr;
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  BotAction action_;
  std::string* field_ = nullptr;  // the field that the next top-level value fills
  int depth_ = 0;
};

}  // namespace

BotAction DecodeBotAction(std::string_view message) {
  BotActionReader reader;
  const bool whole = json::sax_parse(message.begin(), message.end(), &reader, json::input_format_t::json,
                                     /*strict=*/true);
  if (!whole) return BotAction{};
  return std::move(reader.action());
}

}  // namespace mervox::robot
