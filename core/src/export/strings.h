// The labels of an exported file. The back end writes no word of its own into a PDF: every label,
// status word and note, and the document language, come from the interface with each export.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json_util.h"

namespace pexa {

// Field order is the order of the sequence form; all required except `watermark` (no watermark
// when absent).
struct ExportStrings {
  std::string status_value;
  std::string process;
  std::string author;
  std::string reviewed_by;
  std::string approved_by;
  std::string also_approved_by;
  std::string next_review;
  std::string clauses;
  std::string company;
  std::string address;
  std::string contact;
  std::string vat;
  std::string contents;
  std::string uncontrolled;
  std::optional<std::string> watermark;
  std::string history_title;
  std::string history_version;
  std::string history_date;
  std::string history_status;
  std::string history_approved;
  std::string status_released;
  std::string status_superseded;
  std::string status_retired;
  std::string figure_word;
  std::string legacy_id;
  std::string imported_from;
  std::string annex_title;
  std::string annex_intro;
  std::string content_hash;
  std::string signed_by;
  std::string signed_at;
  std::string fingerprint;
  std::string release_tag;
  std::string verify_title;
  std::string verify_step1;
  std::string verify_step2;
  std::string verify_step3;
  std::string rendered_note;
  std::string lang;
  // The trust-list history step; optional and only in the object form, after the 39.
  std::optional<std::string> verify_step4;
  // The language's word for each role name ("admin" -> "Administrator"); optional and only in the
  // object form. A role it does not name is printed as the record holds it.
  std::map<std::string, std::string> role_words;

  bool operator==(const ExportStrings&) const = default;
};

// Reads the labels from an object (keys exact, unknown keys ignored, every value a string,
// `watermark` also null or absent; `role_words` an object of strings) or an array of exactly 39 values in
// field order. Throws std::invalid_argument with the reason, such as "missing field `lang`" or "invalid
// length 38, expected struct ExportStrings with 39 elements".
ExportStrings export_strings_from_json(const json::Json& value);

}  // namespace pexa
