#include "util/json_record.h"

#include <nlohmann/json.hpp>

#include "util/strings.h"

namespace mervox {

namespace {

using json = nlohmann::json;

// Walks the document in order (rule 4 needs the members in their order,
// which a parsed object no longer has) and keeps no more of it than the
// fields.
class RecordReader : public nlohmann::json_sax<json> {
 public:
  RecordReader(std::span<const JsonTextField> fields, NonTextValue non_text) : fields_(fields), non_text_(non_text) {}

  std::string error;

  bool null() override {
    if (skip_ > 0) return true;
    if (field_ != nullptr) field_->clear();
    return true;  // at the top: the empty record
  }
  bool boolean(bool) override { return OtherValue("a boolean"); }
  bool number_integer(number_integer_t) override { return OtherValue("a number"); }
  bool number_unsigned(number_unsigned_t) override { return OtherValue("a number"); }
  bool number_float(number_float_t, const string_t&) override { return OtherValue("a number"); }
  bool binary(binary_t&) override { return OtherValue("binary data"); }
  bool string(string_t& value) override {
    if (skip_ > 0) return true;
    if (!in_record_) return Refuse("a string");
    if (field_ != nullptr) *field_ = std::move(value);
    return true;
  }
  bool start_object(std::size_t) override {
    if (skip_ == 0 && !in_record_) {  // the record itself
      in_record_ = true;
      return true;
    }
    return Nested("an object");
  }
  bool start_array(std::size_t) override {
    if (skip_ == 0 && !in_record_) return Refuse("an array");
    return Nested("an array");
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    key_ = name;
    field_ = nullptr;
    for (const JsonTextField& field : fields_) {
      if (EqualsIgnoreCase(name, field.name)) field_ = field.text;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // A number, a boolean or binary data: a member's value, or the whole input.
  bool OtherValue(const char* what) {
    if (skip_ > 0) return true;
    if (!in_record_) return Refuse(what);
    return NotText(what);
  }
  // An object or an array inside the record: skipped to its end.
  bool Nested(const char* what) {
    if (skip_ == 0 && !NotText(what)) return false;
    ++skip_;
    return true;
  }
  // A member value that is neither a string nor null.
  bool NotText(const char* what) {
    if (field_ == nullptr) return true;  // a member that names no field
    if (non_text_ == NonTextValue::kInvalid) return Refuse(what);
    field_->clear();
    return true;
  }
  bool Close() {
    if (skip_ > 0) --skip_;
    return true;
  }
  bool Refuse(const char* what) {
    error = in_record_ ? "cannot decode " + std::string(what) + " into field \"" + key_ + "\" (text expected)"
                       : "cannot decode " + std::string(what) + " into a record";
    return false;
  }

  const std::span<const JsonTextField> fields_;
  const NonTextValue non_text_;
  bool in_record_ = false;
  int skip_ = 0;  // nesting inside a skipped value
  std::string key_;
  std::string* field_ = nullptr;  // what the current member's value fills
};

}  // namespace

Status ReadJsonRecord(std::string_view text, std::span<const JsonTextField> fields, NonTextValue non_text) {
  for (const JsonTextField& field : fields) field.text->clear();
  RecordReader reader(fields, non_text);
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true);
  if (!ok) return Error{ErrorCode::kInvalidArgument, reader.error.empty() ? "invalid JSON" : reader.error};
  return Status::Ok();
}

}  // namespace mervox
