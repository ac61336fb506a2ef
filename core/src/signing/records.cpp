/*
 * Writes and reads the JSON of releases and approvals, and joins a release record and its
 * signature into one text whose first line is the record. Writing goes from struct to Json value
 * to compact text, and exactly those bytes are signed. Reading goes through a strict parse and
 * then typed field readers, where the first value of a wrong kind rejects the whole record.
 * Functions that take a release text or tag message cut it at the first line feed before reading
 * the record, and none of them verifies the signature. Writers report trouble through fail(),
 * while the record readers answer nullopt.
 */
#include "signing/records.h"

#include <fstream>
#include <iterator>
#include <limits>

#include "base/error.h"
#include "base/hash.h"
#include "signing/sshsig.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

using json::Json;

// Absence is written as null instead of dropping the key, so `doc_id` and `version` appear in
// every record written.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Serializing can throw, for instance on text that is not UTF-8; this turns such an exception into
// the one error kind that callers of the writers expect.
std::string dump_compact(const Json& value) {
  try {
    return json::compact(value);
  } catch (const std::exception& e) {
    fail(ErrorKind::ReleaseInvalid, e.what());
  }
}

// The readers below answer false for a value of the wrong kind; they never throw.
bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_role(const Json& v, RoleWord& out) {
  if (!v.is_string()) return false;
  // Any string passes this reader; interpreting the word is left to RoleWord.
  out = RoleWord::read(v.get_ref<const std::string&>());
  return true;
}

bool read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_schema(const Json& v, std::uint32_t& out) {
  // The unsigned test has to come first, because is_number_integer() is true for unsigned values
  // as well. 4294967295 passes and 4294967296 does not; 2.0 is a floating-point value and fails
  // both tests.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  return false;
}

bool read_signed_at(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Larger values would not survive the cast to a signed type: 9223372036854775807 passes, one
    // more is refused. Negative times are accepted by the branch below.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool read_approvals(const Json& v, std::vector<ApprovalRecord>& out) {
  if (!v.is_array()) return false;
  // On failure `out` may be left with the items read so far; the caller then drops the whole
  // record, so a partial list never gets out.
  out.clear();
  for (const Json& item : v) {
    auto record = approval_record_from_json(item);
    if (!record) return false;
    out.push_back(std::move(*record));
  }
  return true;
}

}  // namespace

Json approval_record_to_json(const ApprovalRecord& record) {
  Json j = Json::object();
  j["payload"] = record.payload;
  j["signature"] = record.signature;
  return j;
}

Json release_record_to_json(const ReleaseRecord& record) {
  Json j = Json::object();
  // These bytes get signed, so key names, their order and the choice between null and leaving a
  // key out are part of the format. Changing one gives the same record different bytes.
  j["schema"] = record.schema;
  j["doc_id"] = optional_text(record.doc_id);
  j["version"] = optional_text(record.version);
  j["content_sha256"] = record.content_sha256;
  j["approver_name"] = record.approver_name;
  j["approver_role"] = std::string(record.approver_role.text());
  j["signed_at"] = record.signed_at;
  // The last two keys are written only when they hold something, so a record without them has
  // exactly the seven keys above.
  if (record.draft_head) j["draft_head"] = *record.draft_head;
  if (!record.approvals.empty()) {
    Json list = Json::array();
    for (const ApprovalRecord& a : record.approvals) list.push_back(approval_record_to_json(a));
    j["approvals"] = std::move(list);
  }
  return j;
}

std::string release_record_json(const ReleaseRecord& record) {
  return dump_compact(release_record_to_json(record));
}

std::string approval_record_compact(const ApprovalRecord& record) {
  return dump_compact(approval_record_to_json(record));
}

std::string approval_record_pretty(const ApprovalRecord& record) {
  try {
    return json::pretty(approval_record_to_json(record));
  } catch (const std::exception& e) {
    fail(ErrorKind::ReleaseInvalid, e.what());
  }
}

std::optional<ReleaseRecord> release_record_from_json(const Json& value) noexcept {
  try {
    ReleaseRecord r;
    if (value.is_array()) {
      // Seven values are required; the eighth is `draft_head` and the ninth `approvals`. The size
      // test also keeps the fixed indexes below in range.
      if (value.size() < 7 || value.size() > 9) return std::nullopt;
      if (!read_schema(value[0], r.schema) || !read_optional_text(value[1], r.doc_id) ||
          !read_optional_text(value[2], r.version) || !read_text(value[3], r.content_sha256) ||
          !read_text(value[4], r.approver_name) || !read_role(value[5], r.approver_role) ||
          !read_signed_at(value[6], r.signed_at))
        return std::nullopt;
      // Null is allowed here, so that an array can carry approvals in the ninth place without
      // naming a draft head.
      if (value.size() > 7 && !read_optional_text(value[7], r.draft_head)) return std::nullopt;
      if (value.size() > 8 && !read_approvals(value[8], r.approvals)) return std::nullopt;
      return r;
    }
    if (!value.is_object()) return std::nullopt;
    // One flag for each required key. They are needed because the struct has defaults: without its
    // flag, a missing "schema" would pass as 2. `doc_id`, `version`, `draft_head` and `approvals`
    // may be missing and then stay empty.
    bool schema = false, sha = false, name = false, role = false, at = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      const Json& v = it.value();
      bool ok = true;
      if (key == "schema") {
        // The result goes both into the flag, as proof that the key was seen, and into `ok`, which
        // ends the reading below when the value is unfit. An unknown key leaves `ok` true and is
        // skipped.
        ok = schema = read_schema(v, r.schema);
      } else if (key == "doc_id") {
        ok = read_optional_text(v, r.doc_id);
      } else if (key == "version") {
        ok = read_optional_text(v, r.version);
      } else if (key == "content_sha256") {
        ok = sha = read_text(v, r.content_sha256);
      } else if (key == "approver_name") {
        ok = name = read_text(v, r.approver_name);
      } else if (key == "approver_role") {
        ok = role = read_role(v, r.approver_role);
      } else if (key == "signed_at") {
        ok = at = read_signed_at(v, r.signed_at);
      } else if (key == "draft_head") {
        ok = read_optional_text(v, r.draft_head);
      } else if (key == "approvals") {
        ok = read_approvals(v, r.approvals);
      }
      if (!ok) return std::nullopt;
    }
    if (!schema || !sha || !name || !role || !at) return std::nullopt;
    return r;
  } catch (...) {
    // The function is noexcept, so an exception escaping from here, even a failed allocation,
    // would end the process; it becomes an unreadable record instead.
    return std::nullopt;
  }
}

std::optional<ReleaseRecord> read_release_record(std::string_view text) noexcept {
  try {
    // Repeated keys have to be caught while parsing, since the finished object no longer shows
    // them to release_record_from_json.
    auto value = json::parse_strict(text);
    if (!value) return std::nullopt;
    return release_record_from_json(*value);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ApprovalRecord> approval_record_from_json(const Json& value) noexcept {
  try {
    ApprovalRecord r;
    if (value.is_array()) {
      if (value.size() != 2 || !read_text(value[0], r.payload) || !read_text(value[1], r.signature))
        return std::nullopt;
      return r;
    }
    if (!value.is_object()) return std::nullopt;
    auto payload = value.find("payload");
    auto signature = value.find("signature");
    // Must come before the dereferences below: find() gives end() for a missing key.
    if (payload == value.end() || signature == value.end()) return std::nullopt;
    if (!read_text(*payload, r.payload) || !read_text(*signature, r.signature)) return std::nullopt;
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ApprovalRecord> read_approval_record(std::string_view text) noexcept {
  try {
    auto value = json::parse_strict(text);
    if (!value) return std::nullopt;
    return approval_record_from_json(*value);
  } catch (...) {
    return std::nullopt;
  }
}

std::string release_payload(std::string_view doc_id, std::string_view version,
                            std::string_view content_sha256, std::string_view approver_name,
                            const RoleWord& approver_role, std::int64_t signed_at,
                            const std::optional<std::string>& draft_head,
                            const std::vector<ApprovalRecord>& approvals, const DeviceKey& key) {
  ReleaseRecord record;
  // Schema 2 marks a release; the records inside approval payloads carry 1.
  record.schema = 2;
  record.doc_id = std::string(doc_id);
  record.version = std::string(version);
  record.content_sha256 = std::string(content_sha256);
  record.approver_name = std::string(approver_name);
  record.approver_role = approver_role;
  record.signed_at = signed_at;
  record.draft_head = draft_head;
  record.approvals = approvals;
  // The text is built once, and the same string is both signed and stored. Serializing again for
  // either use would make the signature depend on two runs agreeing byte for byte.
  std::string body = release_record_json(record);
  std::string armour = sshsig_sign(key, kReleaseNamespace, body);
  // JSON escapes line feeds inside strings and the compact form adds none, so this one is the
  // first in the text and split_release_text cuts exactly here. It belongs to neither the signed
  // bytes nor the armour.
  return body + "\n" + armour;
}

std::optional<ReleaseTextParts> split_release_text(std::string_view text) noexcept {
  std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  // Both parts are views into `text` and are valid only as long as it is. The line feed is in
  // neither; "r\na" gives "r" and "a", and "r\n" gives an empty armour.
  return ReleaseTextParts{text.substr(0, lf), text.substr(lf + 1)};
}

std::string hash_document(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored, with no line-end translation that would change the
  // hash. The whole file is held in memory while it is hashed.
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(ErrorKind::ReadFailed, "open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail(ErrorKind::ReadFailed, "read " + path.string());
  return hash_bytes(bytes);
}

std::optional<std::int64_t> release_signed_at(std::string_view text) noexcept {
  std::size_t lf = text.find('\n');
  // A bare record without armour is accepted here, whereas release_facts needs the line feed and a
  // readable armour.
  auto record = read_release_record(lf == std::string_view::npos ? text : text.substr(0, lf));
  if (!record) return std::nullopt;
  return record->signed_at;
}

std::optional<ReleaseFacts> release_facts(std::string_view text) noexcept {
  try {
    auto parts = split_release_text(text);
    if (!parts) return std::nullopt;
    auto record = read_release_record(parts->record);
    if (!record) return std::nullopt;
    // The key is taken from the armour itself, so the fingerprint tells which key the signature
    // names, not that this key signed the record.
    auto key = sshsig_public_key(parts->armour);
    if (!key) return std::nullopt;
    return ReleaseFacts{record->content_sha256, record->approver_name, record->approver_role,
                        fingerprint(*key), record->signed_at};
  } catch (...) {
    return std::nullopt;
  }
}

bool record_names_tag(const ReleaseRecord& record, std::string_view tag_name) noexcept {
  if (!record.doc_id || !record.version) return false;
  constexpr std::string_view prefix = "release/";
  // Comparing the full length first keeps the index and the substr offsets below in range, which
  // matters in a noexcept function. For document "A-1" and version "2.0" it is 8 + 3 + 1 + 3 = 15,
  // the length of "release/A-1/2.0", with the second slash at index 11.
  const std::size_t needed = prefix.size() + record.doc_id->size() + 1 + record.version->size();
  return tag_name.size() == needed && tag_name.substr(0, prefix.size()) == prefix &&
         tag_name.substr(prefix.size(), record.doc_id->size()) == *record.doc_id &&
         tag_name[prefix.size() + record.doc_id->size()] == '/' &&
         tag_name.substr(prefix.size() + record.doc_id->size() + 1) == *record.version;
}

bool release_text_names_tag(std::string_view text, std::string_view tag_name) noexcept {
  const std::size_t lf = text.find('\n');
  const std::optional<ReleaseRecord> record =
      read_release_record(lf == std::string_view::npos ? text : text.substr(0, lf));
  return record && record_names_tag(*record, tag_name);
}

std::vector<std::string> recorded_draft_heads(const OpenedRepository& repo) {
  std::vector<std::string> heads;
  for (const ReleaseTag& tag : release_tag_messages(repo.handle())) {
    // The view borrows from the tag, which lives until the loop ends; the head that is kept is
    // copied out of the parsed record.
    std::string_view message = tag.message;
    std::size_t lf = message.find('\n');
    auto record = read_release_record(lf == std::string_view::npos ? message : message.substr(0, lf));
    // Tags whose first line is no record, or whose record names no draft, are passed over without
    // an error, so the result can be shorter than the tag list.
    if (record && record->draft_head) heads.push_back(*record->draft_head);
  }
  return heads;
}

}  // namespace pexa
