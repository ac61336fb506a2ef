// The document file: a YAML head between two "---" lines followed directly by the Markdown body.
// This module owns the head record, its only writer (meta_to_head) and its only reader (parse),
// the reader's Document view and the record facts the interface sends with a record.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_fields.h"
#include "base/text.h"  // is_valid_utf8, which readers of documents check names and texts with
#include "store/status.h"
#include "version_control/git.h"  // RepoInfo

namespace pexa {

// The head of a controlled document. Field order is the order of the JSON form.
struct DocumentMeta {
  std::optional<std::string> doc_id;
  std::optional<std::string> title;
  std::optional<std::string> version;
  std::optional<StatusWord> status;
  std::optional<std::string> author;
  std::optional<std::string> created;
  std::optional<std::string> reviewed_by;
  std::optional<std::string> reviewed_at;
  std::optional<std::string> approved_by;
  std::optional<std::string> approved_at;
  std::vector<std::string> also_approved_by;
  std::optional<std::string> next_review;
  std::optional<std::string> supersedes;
  std::vector<std::string> addresses;
  std::optional<std::string> process;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> effectiveness_on;
  std::optional<std::string> closed_on;
  std::optional<std::string> legacy_id;
  std::optional<std::string> imported_from;
  std::optional<std::string> imported_sha256;
  std::optional<std::string> imported_on;
  std::optional<std::string> imported_original;
  std::optional<std::string> change_note;
  std::optional<std::string> retired_on;
  std::optional<std::string> retired_reason;

  friend bool operator==(const DocumentMeta&, const DocumentMeta&) = default;
};

// All 30 keys in declaration order, absent texts null, lists arrays; the head reader's table of
// keys (document.cpp) is checked against it when it compiles.
constexpr auto describe(json::Type<DocumentMeta>) {
  using M = DocumentMeta;
  return json::record<M>(
      "DocumentMeta", json::field("doc_id", &M::doc_id), json::field("title", &M::title),
      json::field("version", &M::version), json::converted("status", &M::status, &StatusWord::text),
      json::field("author", &M::author), json::field("created", &M::created),
      json::field("reviewed_by", &M::reviewed_by), json::field("reviewed_at", &M::reviewed_at),
      json::field("approved_by", &M::approved_by), json::field("approved_at", &M::approved_at),
      json::field("also_approved_by", &M::also_approved_by), json::field("next_review", &M::next_review),
      json::field("supersedes", &M::supersedes), json::field("addresses", &M::addresses),
      json::field("process", &M::process), json::field("relates_to", &M::relates_to),
      json::field("audit_scope", &M::audit_scope), json::field("audit_date", &M::audit_date),
      json::field("auditor", &M::auditor), json::field("due", &M::due),
      json::field("effectiveness_on", &M::effectiveness_on), json::field("closed_on", &M::closed_on),
      json::field("legacy_id", &M::legacy_id), json::field("imported_from", &M::imported_from),
      json::field("imported_sha256", &M::imported_sha256), json::field("imported_on", &M::imported_on),
      json::field("imported_original", &M::imported_original), json::field("change_note", &M::change_note),
      json::field("retired_on", &M::retired_on), json::field("retired_reason", &M::retired_reason));
}

// --- Keys of the head in other records ---
//
// A record that shows keys of the head (a document list's entry, a released version) names the
// head's member with head_field: the JSON key and how the value is written come from the head's
// description above, and take_head copies the values over, so no key of the head is spelled or
// copied by hand twice.

namespace head_detail {

template <class Get>
constexpr auto member_of(const Get& get) {
  return get;
}
template <class Get, class Convert>
constexpr auto member_of(const json::Converted<Get, Convert>& converted) {
  return converted.get;
}

// The position of `Member` in the head's description; its size when the head has no such key.
template <auto Member, std::size_t I = 0>
constexpr std::size_t index_of() {
  constexpr auto fields = describe(json::Type<DocumentMeta>{}).fields;
  if constexpr (I == std::tuple_size_v<std::remove_const_t<decltype(fields)>>) {
    return I;
  } else {
    if constexpr (std::is_same_v<decltype(member_of(std::get<I>(fields).get)), decltype(Member)>) {
      if (member_of(std::get<I>(fields).get) == Member) return I;
    }
    return index_of<Member, I + 1>();
  }
}

// The head's field, reading `member` of another record instead.
template <class Get, class Member>
constexpr auto retarget(const json::Field<Get>& f, Member member) {
  return json::Field<Member>{f.key, member, f.absent, f.ts, f.raw};
}
template <class Get, class Convert, class Member>
constexpr auto retarget(const json::Field<json::Converted<Get, Convert>>& f, Member member) {
  using C = json::Converted<Member, Convert>;
  return json::Field<C>{f.key, C{member, f.get.convert}, f.absent, f.ts, f.raw};
}

}  // namespace head_detail

// A field of another record that shows the head's member `Head`.
template <auto Head, class F>
struct HeadField : F {};

template <auto Head, class Member>
constexpr auto head_field(Member member) {
  constexpr auto fields = describe(json::Type<DocumentMeta>{}).fields;
  constexpr std::size_t i = head_detail::index_of<Head>();
  static_assert(i < std::tuple_size_v<std::remove_const_t<decltype(fields)>>, "not a key of the head");
  using F = decltype(head_detail::retarget(std::get<i>(fields), member));
  return HeadField<Head, F>{head_detail::retarget(std::get<i>(fields), member)};
}

namespace head_detail {

template <class T, class Meta, class F>
void take(T&, Meta&&, const F&) {}

template <class T, class Meta, auto Head, class F>
void take(T& record, Meta&& meta, const HeadField<Head, F>& f) {
  auto& to = record.*member_of(f.get);
  // A member held otherwise than the head holds it (an id that every entry has, a status with a
  // default) is the record's own to set.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(to)>, std::remove_cvref_t<decltype(meta.*Head)>>)
    to = std::forward<Meta>(meta).*Head;
}

}  // namespace head_detail

// Sets every member of `record` that its description shows with head_field from `meta` (moved
// from when given as an rvalue).
template <class T, class Meta>
requires std::is_same_v<std::remove_cvref_t<Meta>, DocumentMeta>
void take_head(T& record, Meta&& meta) {
  std::apply([&](const auto&... f) { (head_detail::take(record, std::forward<Meta>(meta), f), ...); },
             json::description_of<T>().fields);
}

// The facts of a record document; applying them replaces exactly these seven keys of a head.
struct RecordFacts {
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> effectiveness_on;
  std::optional<std::string> closed_on;

  friend bool operator==(const RecordFacts&, const RecordFacts&) = default;
};

// Reads the facts from an object (keys optional, others ignored) or an array (by position, at most
// seven). Throws std::invalid_argument naming the expected value ("struct RecordFacts") otherwise.
RecordFacts record_facts_from_json(const nlohmann::ordered_json& j);
void from_json(const nlohmann::ordered_json& j, RecordFacts& facts);

// The reader's view of one document file.
struct Document {
  DocumentMeta meta;
  std::string body_html;
  RepoInfo repo;
  std::string file_name;
};

// {"meta": ..., "body_html": ..., "repo": ..., "file_name": ...}.
constexpr auto describe(json::Type<Document>) {
  using D = Document;
  return json::record<D>("Document", json::field("meta", &D::meta), json::field("body_html", &D::body_html),
                         json::field("repo", &D::repo), json::field("file_name", &D::file_name));
}

// The document id a `supersedes` value names: its first word after leading white space (the value
// is written "POL-001 v1.0"). Every reader of the link goes through this one rule.
std::string superseded_id(std::string_view supersedes);

// --- Splitting a file into head and body ---

struct Frontmatter {
  std::string_view head;  // between the opening line and the closing "---"
  std::string_view body;  // after the closing line's line break
};

// Both pieces view into `text`; nullopt when the text has no (closed) head.
std::optional<Frontmatter> split_frontmatter(std::string_view text);

struct RawSplit {
  std::string raw_head;  // both delimiter lines included; empty without a head
  std::string body;
};

// raw_head + body == text, always.
RawSplit split_raw(std::string_view text);

// --- Reading and writing the head ---

struct ParsedDocument {
  DocumentMeta meta;
  std::string body;
};

// Throws CoreError(FrontmatterInvalid) for a head that is not sound YAML or breaks the head rules.
// A missing, unclosed, empty or non-mapping head gives the default record.
ParsedDocument parse(std::string_view text);

// The head fields a search hit is built from (doc_id, title, status, supersedes, process, addresses) as parse
// reads them; the other keys are checked as parse checks them but not kept, so this throws exactly
// where parse throws. `body` is set to the view of the body that parse would copy.
DocumentMeta parse_hit_head(std::string_view text, std::string_view& body);

// The head of parse, or the default record when the head is invalid. Never throws.
DocumentMeta meta_from_content(std::string_view text) noexcept;

// The complete head from "---\n" to "---\n". Whatever it writes, parse reads back the same values
// (an empty text reads back absent).
std::string meta_to_head(const DocumentMeta& meta);

// A double-quoted YAML scalar that reads back as exactly `value`.
std::string yaml_quoted(std::string_view value);

// A one-line flow list of double-quoted items: "[]" or ["4.3", "8.5.2"].
std::string render_addresses(const std::vector<std::string>& items);

// --- Files ---

// The whole file as text; "read_failed" when it cannot be read or is not valid UTF-8.
std::string read_utf8_file(const std::filesystem::path& path);

// "read_failed" or "frontmatter_invalid".
DocumentMeta read_meta(const std::filesystem::path& path);

// The body after the head (the whole text without one); never looks into the head. "read_failed".
std::string read_body(const std::filesystem::path& path);

// parse + render_markdown of the body. "frontmatter_invalid".
Document from_content(std::string_view text, std::string file_name, RepoInfo repo);

// Replaces relates_to and the six record-fact texts; an absent fact clears its key.
void apply_facts(DocumentMeta& meta, const RecordFacts& facts);

}  // namespace pexa
