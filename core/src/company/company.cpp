/*
 * Turns company settings between JSON and typed records, and reads and writes them in the work
 * tree. Reading goes from bytes to a parsed value that keeps repeated keys, then through slots_of,
 * which lines up each record's fields by position whether it came as an object or an array. Small
 * converters then check each slot and tell missing, null and wrongly typed values apart. Bad
 * content is raised as ReleaseInvalid, while trouble with the file itself is raised as ReadFailed.
 */
#include "company/company.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/error.h"
#include "base/paths.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

using json::Json;

// Being noreturn lets callers end on it without returning a value, as the catch blocks below do.
[[noreturn]] void unreadable(const std::string& why) { fail(ErrorKind::ReleaseInvalid, why); }

// The slots of a record given in map or sequence form, in key order; nullptr where missing.
template <std::size_t N>
std::array<const Json*, N> slots_of(const Json& v, const std::array<const char*, N>& keys,
                                    const char* record) {
  // The pointers lead into v, so v must outlive the result. A missing field is nullptr, but a
  // field holding null is a pointer to a null value, and the converters treat the two differently.
  std::array<const Json*, N> out{};
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() == keys[i]) {
          if (out[i]) unreadable(std::string("duplicate field `") + keys[i] + "` in " + record);
          out[i] = &it.value();
        }
      }
    }
    // An unknown key may come twice (it is skipped whatever it holds); a known one may not.
    for (std::size_t i = 0; i < N; ++i)
      if (json::repeats_key(v, keys[i]))
        unreadable(std::string("duplicate field `") + keys[i] + "` in " + record);
  } else if (v.is_array()) {
    // Extra array values are refused, while unknown object keys are skipped. A shorter array
    // leaves the later slots missing: a Domain given as ["example.org"] fills the first slot and
    // leaves verified_at and token null.
    if (v.size() > N) unreadable(std::string("too many values for ") + record);
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
  } else {
    unreadable(std::string("expected ") + record + " as an object or an array");
  }
  return out;
}

const Json& required(const Json* slot, const char* key) {
  if (!slot) unreadable(std::string("missing field `") + key + "`");
  return *slot;
}

std::string text(const Json& v, const char* key) {
  if (!v.is_string()) unreadable(std::string("invalid type for `") + key + "`: expected a string");
  return v.get<std::string>();
}

// Only a missing field becomes empty; an explicit null is refused as not being a string.
std::string text_or_empty(const Json* slot, const char* key) {
  return slot ? text(*slot, key) : std::string();
}

std::optional<std::string> opt_text(const Json* slot, const char* key) {
  // Here null and missing mean the same, unlike in text_or_empty.
  if (!slot || slot->is_null()) return std::nullopt;
  return text(*slot, key);
}

std::uint32_t u32(const Json& v, const char* key) {
  // Compared as 64 bits before narrowing, since 4294967296 would otherwise wrap to 0. Negative
  // numbers and fractions such as 12.5 fail the type test first.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
    unreadable(std::string("invalid value for `") + key + "`: expected an integer from 0 to 4294967295");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

const Json& list(const Json& v, const char* key) {
  if (!v.is_array()) unreadable(std::string("invalid type for `") + key + "`: expected a sequence");
  return v;
}

Domain read_domain(const Json& v) {
  auto s = slots_of<3>(v, {"domain", "verified_at", "token"}, "Domain");
  return Domain{text(required(s[0], "domain"), "domain"), opt_text(s[1], "verified_at"),
                opt_text(s[2], "token")};
}

Exclusion read_exclusion(const Json& v) {
  auto s = slots_of<4>(v, {"clause", "justification", "decided_by", "decided_at"}, "Exclusion");
  return Exclusion{text(required(s[0], "clause"), "clause"), text_or_empty(s[1], "justification"),
                   opt_text(s[2], "decided_by"), opt_text(s[3], "decided_at")};
}

ProcessEntry read_process(const Json& v) {
  // A bare string is shorthand: "Sales" gives the same entry as {"name": "Sales"}, with kind
  // "core".
  if (v.is_string()) return ProcessEntry{v.get<std::string>(), default_process_kind()};
  if (!v.is_object() && !v.is_array())
    unreadable("data did not match any variant of untagged enum NameOrEntry");
  // Any failure inside the record, such as a missing name or a null kind, is replaced by the one
  // general message, so the detailed reason is lost here.
  try {
    auto s = slots_of<2>(v, {"name", "kind"}, "ProcessEntry");
    ProcessEntry e{text(required(s[0], "name"), "name"), default_process_kind()};
    if (s[1]) e.kind = text(*s[1], "kind");
    return e;
  } catch (const CoreError&) {
    unreadable("data did not match any variant of untagged enum NameOrEntry");
  }
}

AccountsBinding read_binding(const Json& v) {
  auto s = slots_of<2>(v, {"company_id", "api_base"}, "AccountsBinding");
  // Both fields are required, so a binding is either complete or refused.
  return AccountsBinding{text(required(s[0], "company_id"), "company_id"),
                         text(required(s[1], "api_base"), "api_base")};
}

CompanySettings read_company_file(const std::filesystem::path& root) {
  std::filesystem::path file = root / kCompanyFile;
  std::error_code ec;
  auto st = std::filesystem::symlink_status(file, ec);
  // A repository without the file gets the default settings. This comes before the error test
  // because the lookup may also set ec for a missing file. A dangling symbolic link does exist as
  // an entry, so it goes on to fail at opening instead of giving defaults.
  if (st.type() == std::filesystem::file_type::not_found) return CompanySettings{};
  if (ec) fail(ErrorKind::ReadFailed, file.string() + ": " + ec.message());
  std::ifstream in(file, std::ios::binary);
  // Some systems let a stream open a directory, hence the separate test.
  if (!in || std::filesystem::is_directory(file, ec)) fail(ErrorKind::ReadFailed, file.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) fail(ErrorKind::ReadFailed, file.string());
  return company_from_text(buf.str());
}

}  // namespace

// Used for the string shorthand and for entries without a kind; it must agree with the default in
// ProcessEntry.
std::string default_process_kind() { return "core"; }

ReviewPolicy review_policy_from_json(const Json& v) {
  auto s = slots_of<5>(v,
                       {"default_cadence_months", "required_approver_role", "required_approver_count",
                        "management_review_cadence_months", "audit_cycle_months"},
                       "ReviewPolicy");
  // The record starts with its own defaults. The first three fields are required, while the last
  // two keep 12 when missing.
  ReviewPolicy p;
  p.default_cadence_months = u32(required(s[0], "default_cadence_months"), "default_cadence_months");
  p.required_approver_role = text(required(s[1], "required_approver_role"), "required_approver_role");
  p.required_approver_count = u32(required(s[2], "required_approver_count"), "required_approver_count");
  if (s[3]) p.management_review_cadence_months = u32(*s[3], "management_review_cadence_months");
  if (s[4]) p.audit_cycle_months = u32(*s[4], "audit_cycle_months");
  return p;
}

CompanySettings company_from_json(const Json& v) {
  // The order of these keys is part of the format: it decides what each position of the array form
  // means, and the s[n] indices below depend on it. [1, "Example"] sets schema and name and leaves
  // the rest at their defaults.
  auto s = slots_of<10>(v,
                        {"schema", "name", "address", "contact", "vat_id", "domains", "review_policy",
                         "exclusions", "processes", "accounts"},
                        "CompanySettings");
  // No field is required here, so {} gives the same settings as a missing file.
  CompanySettings c;
  if (s[0]) c.schema = u32(*s[0], "schema");
  c.name = text_or_empty(s[1], "name");
  c.address = text_or_empty(s[2], "address");
  c.contact = text_or_empty(s[3], "contact");
  c.vat_id = text_or_empty(s[4], "vat_id");
  if (s[5])
    for (const Json& d : list(*s[5], "domains")) c.domains.push_back(read_domain(d));
  // A policy that is present must be valid; null is refused here, whereas a null accounts value
  // below counts as absent.
  if (s[6]) c.review_policy = review_policy_from_json(*s[6]);
  if (s[7])
    for (const Json& e : list(*s[7], "exclusions")) c.exclusions.push_back(read_exclusion(e));
  if (s[8])
    for (const Json& p : list(*s[8], "processes")) c.processes.push_back(read_process(p));
  if (s[9] && !s[9]->is_null()) c.accounts = read_binding(*s[9]);
  return c;
}

CompanySettings company_from_text(std::string_view text) {
  std::string why;
  // Repeated keys must survive parsing, or slots_of could not refuse them. Nesting is limited to
  // 128 levels.
  auto v = json::parse_keeping_repeats(text, 128, &why);
  if (!v) unreadable(why);
  return company_from_json(*v);
}

Json company_to_json(const CompanySettings& c) { return Json(c); }

// Text that is not UTF-8 cannot be written as JSON; the writer's refusal is an unwritable record.
std::string company_pretty(const CompanySettings& c) {
  try {
    return json::pretty(company_to_json(c));
  } catch (const nlohmann::json::exception& e) {
    unreadable(e.what());
  }
}

std::string company_compact(const CompanySettings& c) {
  try {
    return json::compact(company_to_json(c));
  } catch (const nlohmann::json::exception& e) {
    unreadable(e.what());
  }
}

CompanySettings read_company(const OpenedRepository& repo) { return read_company_file(repo.root()); }

void write_company(const OpenedRepository& repo, const CompanySettings& settings) {
  // The shared writer refuses a planted symbolic link, so the file never lands outside the work tree.
  write_worktree_file(repo.root(), kCompanyFile, company_pretty(settings));
}

}  // namespace pexa
