#include "controllers/cmd_req.h"


#include <nlohmann/json.hpp>

#include "util/strings.h"

namespace mervox::controllers {

namespace {

using json = nlohmann::json;

// Walks the document in order, so that duplicate keys resolve to the last.
// Values of keys that name no field are skipped whatever they hold.
class CmdReqReader : public nlohmann::json_sax<json> {
 public:
  CmdReq record;
  std::string error;

  bool null() override { return true; }
  bool boolean(bool) override { return Scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return Scalar("a number"); }
  bool number_unsigned(number_unsigned_t) override { return Scalar("a number"); }
  bool number_float(number_float_t, const string_t&) override { return Scalar("a number"); }
  bool binary(binary_t&) override { return Scalar("binary data"); }
  bool string(string_t& value) override {
    if (skip_ > 0) return true;
    if (depth_ == 0) return Refuse("a string");
    if (field_ != nullptr) *field_ = value;
    return true;
  }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool key(string_t& key) override {
    if (skip_ > 0) return true;
    key_ = key;
    field_ = Field(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // A value that is neither text nor null: fine under an unknown key.
  bool Scalar(const char* what) {
    if (skip_ > 0 || (depth_ == 1 && field_ == nullptr)) return true;
    return Refuse(what);
  }
  bool Open(bool is_object) {
    if (skip_ > 0 || (depth_ == 1 && field_ == nullptr)) {
      ++skip_;
      return true;
    }
    if (depth_ == 0 && is_object) {  // the record itself
      depth_ = 1;
      return true;
    }
    return Refuse(is_object ? "an object" : "an array");
  }
  bool Close() {
    if (skip_ > 0) {
      --skip_;
    } else {
      depth_ = 0;
    }
    return true;
  }
  bool Refuse(const char* what) {
    error = depth_ == 0 ? std::string("cannot decode ") + what + " into a command record"
                        : "cannot decode " + std::string(what) + " into field \"" + key_ + "\" (text expected)";
    return false;
  }

  std::string* Field(std::string_view key) {
    if (EqualsIgnoreCase(key, "target")) return &record.Target;
    if (EqualsIgnoreCase(key, "port")) return &record.Port;
    if (EqualsIgnoreCase(key, "baud")) return &record.Baud;
    if (EqualsIgnoreCase(key, "cmd")) return &record.Cmd;
    if (EqualsIgnoreCase(key, "data")) return &record.Data;
    return nullptr;
  }

  int depth_ = 0;  // 1 inside the record
  int skip_ = 0;   // nesting inside a skipped value
  std::string key_;
  std::string* field_ = nullptr;
};

}  // namespace

Result<CmdReq> DecodeCmdReq(std::string_view text) {
  CmdReqReader reader;
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) return Error{ErrorCode::kInvalidArgument, reader.error.empty() ? "invalid JSON" : reader.error};
  return reader.record;
}

}  // namespace mervox::controllers
