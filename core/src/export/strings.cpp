/*
 * Reads the labels of an export from JSON, given either as an object or as an array. One table,
 * `kFields`, serves both forms: its keys match object members, and its order gives the array
 * positions. `put` checks and stores a single value for either form. The first defect found leaves
 * through `refuse` as an exception, so a caller gets a complete set of labels or none.
 */
#include "export/strings.h"

#include <array>
#include <stdexcept>

namespace pexa {
namespace {

using json::Json;

// The text becomes the exception's message unchanged, so each caller passes a full reason.
[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

// Every field in declaration order.
struct Field {
  const char* key;
  std::string ExportStrings::*text;  // nullptr for the optional `watermark`
};

// The order is part of the array format: moving a row changes which label a position fills. The
// count 39 also stands in the `seen` array and in the length message, so a new row means changing
// all three.
constexpr std::array<Field, 39> kFields{{
    {"status_value", &ExportStrings::status_value},
    {"process", &ExportStrings::process},
    {"author", &ExportStrings::author},
    {"reviewed_by", &ExportStrings::reviewed_by},
    {"approved_by", &ExportStrings::approved_by},
    {"also_approved_by", &ExportStrings::also_approved_by},
    {"next_review", &ExportStrings::next_review},
    {"clauses", &ExportStrings::clauses},
    {"company", &ExportStrings::company},
    {"address", &ExportStrings::address},
    {"contact", &ExportStrings::contact},
    {"vat", &ExportStrings::vat},
    {"contents", &ExportStrings::contents},
    {"uncontrolled", &ExportStrings::uncontrolled},
    {"watermark", nullptr},
    {"history_title", &ExportStrings::history_title},
    {"history_version", &ExportStrings::history_version},
    {"history_date", &ExportStrings::history_date},
    {"history_status", &ExportStrings::history_status},
    {"history_approved", &ExportStrings::history_approved},
    {"status_released", &ExportStrings::status_released},
    {"status_superseded", &ExportStrings::status_superseded},
    {"status_retired", &ExportStrings::status_retired},
    {"figure_word", &ExportStrings::figure_word},
    {"legacy_id", &ExportStrings::legacy_id},
    {"imported_from", &ExportStrings::imported_from},
    {"annex_title", &ExportStrings::annex_title},
    {"annex_intro", &ExportStrings::annex_intro},
    {"content_hash", &ExportStrings::content_hash},
    {"signed_by", &ExportStrings::signed_by},
    {"signed_at", &ExportStrings::signed_at},
    {"fingerprint", &ExportStrings::fingerprint},
    {"release_tag", &ExportStrings::release_tag},
    {"verify_title", &ExportStrings::verify_title},
    {"verify_step1", &ExportStrings::verify_step1},
    {"verify_step2", &ExportStrings::verify_step2},
    {"verify_step3", &ExportStrings::verify_step3},
    {"rendered_note", &ExportStrings::rendered_note},
    {"lang", &ExportStrings::lang},
}};

// A row without a member pointer stands for `watermark`, the one label that may be null; for the
// others null is refused like any other value that is not a string.
void put(ExportStrings& out, const Field& f, const Json& v) {
  if (!f.text) {
    if (v.is_null()) {
      out.watermark.reset();
      return;
    }
    if (!v.is_string()) refuse(json::invalid_type_text(v, "a string"));
    out.watermark = v.get<std::string>();
    return;
  }
  if (!v.is_string()) refuse(json::invalid_type_text(v, "a string"));
  out.*f.text = v.get<std::string>();
}

}  // namespace

ExportStrings export_strings_from_json(const Json& v) {
  const auto& fields = kFields;
  ExportStrings out;
  if (v.is_object()) {
    // Runs parallel to `kFields`: `seen[i]` records that row i was filled.
    std::array<bool, 39> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A key that matches no row simply falls through, which is how unknown keys are ignored.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].key) continue;
        put(out, fields[i], it.value());
        seen[i] = true;
      }
    }
    // Kept out of the table so that the array form stays at 39 values. Null counts as absent here.
    if (auto it = v.find("verify_step4"); it != v.end() && !it->is_null()) {
      if (!it->is_string()) refuse(json::invalid_type_text(*it, "a string"));
      out.verify_step4 = it->get<std::string>();
    }
    if (auto it = v.find("role_words"); it != v.end() && !it->is_null()) {
      if (!it->is_object()) refuse("role_words: " + json::invalid_type_text(*it, "an object"));
      for (auto w = it->begin(); w != it->end(); ++w) {
        // The role is named in the message, as in "role_words.admin: ", because the type text
        // alone would not tell which entry is wrong.
        if (!w.value().is_string())
          refuse("role_words." + w.key() + ": " + json::invalid_type_text(w.value(), "a string"));
        out.role_words[w.key()] = w.value().get<std::string>();
      }
    }
    // Comes after the values were read, so a wrong type is reported before a repeated key, and a
    // repeated key before a missing one.
    for (const Field& f : fields)
      if (json::repeats_key(v, f.key)) refuse(std::string("duplicate field `") + f.key + "`");
    if (json::repeats_key(v, "verify_step4")) refuse("duplicate field `verify_step4`");
    if (json::repeats_key(v, "role_words")) refuse("duplicate field `role_words`");
    // The watermark row has no member pointer and is therefore passed over when absent.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].text) refuse(std::string("missing field `") + fields[i].key + "`");
    return out;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // With 38 values, the first 38 are stored and i = 38 is refused, so a wrong type earlier in
      // the array is reported before the short length.
      if (i >= v.size())
        refuse("invalid length " + std::to_string(v.size()) +
               ", expected struct ExportStrings with 39 elements");
      put(out, fields[i], v[i]);
    }
    // With 40 values the first 39 have been read by now, and the surplus one is refused.
    if (v.size() > fields.size())
      refuse("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return out;
  }
  refuse(json::invalid_type_text(v, "struct ExportStrings"));
}

}  // namespace pexa
