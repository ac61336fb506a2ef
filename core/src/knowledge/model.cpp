/*
 * Turns one JSON text into two separate typed views, the clause tree and the
 * documented-information requirements. Both readers take the same path: a strict parse to a
 * top-level object, then small helpers that fetch values by key and throw when one is missing or
 * mistyped. The reader catches that throw and returns nullopt, so a half-filled view does not get
 * out. The accessors for the compiled-in text run the same readers and stop the program when
 * nothing comes back.
 */
#include "knowledge/model.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_util.h"
#include "knowledge/data.h"
#include "knowledge/defect.h"

namespace pexa::knowledge {

namespace {

using json::Json;

// Reading fails by throwing this; it never leaves the file.
struct Unreadable {};

const Json& member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw Unreadable{};
  return *it;
}

std::string text(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_string()) throw Unreadable{};
  return v.get<std::string>();
}

// A missing key gives an empty map, so translations are optional. A key that is present must hold
// an object of strings; even a null there makes the whole view unreadable.
Localized localized_texts(const Json& object, const char* key) {
  Localized out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_object()) throw Unreadable{};
  for (const auto& [lang, value] : it->items()) {
    if (!value.is_string()) throw Unreadable{};
    out.emplace(lang, value.get<std::string>());
  }
  return out;
}

const Json& array_of(const Json& object, const char* key) {
  const Json& v = member(object, key);
  if (!v.is_array()) throw Unreadable{};
  return v;
}

std::optional<Json> top_object(std::string_view text) {
  std::optional<Json> j = json::parse_strict(text);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

}  // namespace

void defect(std::string_view message) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "[pexa] %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// The pointer leads into this model's vector, so it dangles once the model is destroyed or the
// vector reallocates.
const ClauseEntry* ClauseModel::find(std::string_view clause) const {
  for (const ClauseEntry& e : clauses)
    if (e.clause == clause) return &e;
  return nullptr;
}

const Requirement* RequirementModel::find(std::string_view clause) const {
  for (const Requirement& r : requirements)
    if (r.clause == clause) return &r;
  return nullptr;
}

// Returns a reference to one of the arguments, so both must outlive its use; a temporary passed as
// the English text would dangle.
const std::string& localized(const Localized& texts, const std::string& english, std::string_view locale) {
  auto it = texts.find(locale);
  return it == texts.end() ? english : it->second;
}

std::optional<ClauseModel> read_clause_model(std::string_view model) {
  std::optional<Json> j = top_object(model);
  if (!j) return std::nullopt;
  try {
    ClauseModel out;
    for (const Json& e : array_of(*j, "clauses")) {
      if (!e.is_object()) throw Unreadable{};
      out.clauses.push_back({text(e, "clause"), text(e, "title"), localized_texts(e, "titles")});
    }
    return out;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

std::optional<RequirementModel> read_requirement_model(std::string_view model) {
  std::optional<Json> j = top_object(model);
  if (!j) return std::nullopt;
  try {
    RequirementModel out;
    out.standard = text(*j, "standard");
    out.title = text(*j, "title");
    for (const Json& e : array_of(*j, "requirements")) {
      if (!e.is_object()) throw Unreadable{};
      Requirement r;
      r.clause = text(e, "clause");
      r.title = text(e, "title");
      r.titles = localized_texts(e, "titles");
      r.summary = text(e, "summary");
      r.summaries = localized_texts(e, "summaries");
      r.kind = text(e, "kind");
      // An absent flag leaves the default false, while a present value that is not a boolean, null
      // included, is refused.
      if (auto it = e.find("conditional"); it != e.end()) {
        if (!it->is_boolean()) throw Unreadable{};
        r.conditional = it->get<bool>();
      }
      out.requirements.push_back(std::move(r));
    }
    return out;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

ClauseModel clause_model() {
  std::optional<ClauseModel> m = read_clause_model(data::model_text());
  if (!m) defect(kClauseModelDefect);
  return std::move(*m);
}

RequirementModel requirement_model() {
  std::optional<RequirementModel> m = read_requirement_model(data::model_text());
  if (!m) defect(kRequirementModelDefect);
  return std::move(*m);
}

}  // namespace pexa::knowledge
