// The company settings file ".pexa-company.json": its records, defaults, the strict reading
// rules shared by every reader, the exact pretty (file) and compact (answer) forms, and the
// work-tree view of it (the released view is the believed one: read_company_released in
// signing/believed.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "version_control/handles.h"

namespace pexa {

class OpenedRepository;

struct ReviewPolicy {
  std::uint32_t default_cadence_months = 12;
  std::string required_approver_role = "approver";
  std::uint32_t required_approver_count = 1;
  std::uint32_t management_review_cadence_months = 12;
  std::uint32_t audit_cycle_months = 12;
  bool operator==(const ReviewPolicy&) const = default;
};
constexpr auto describe(json::Type<ReviewPolicy>) {
  using P = ReviewPolicy;
  return json::record<P>(
      "ReviewPolicy", json::field("default_cadence_months", &P::default_cadence_months),
      json::field("required_approver_role", &P::required_approver_role),
      json::field("required_approver_count", &P::required_approver_count),
      json::field("management_review_cadence_months", &P::management_review_cadence_months),
      json::field("audit_cycle_months", &P::audit_cycle_months));
}

struct Domain {
  std::string domain;
  std::optional<std::string> verified_at;
  std::optional<std::string> token;
  bool operator==(const Domain&) const = default;
};
constexpr auto describe(json::Type<Domain>) {
  using D = Domain;
  return json::record<D>("Domain", json::field("domain", &D::domain),
                         json::field("verified_at", &D::verified_at), json::field("token", &D::token));
}

struct Exclusion {
  std::string clause;
  std::string justification;
  std::optional<std::string> decided_by;
  std::optional<std::string> decided_at;
  bool operator==(const Exclusion&) const = default;
};
constexpr auto describe(json::Type<Exclusion>) {
  using E = Exclusion;
  return json::record<E>(
      "Exclusion", json::field("clause", &E::clause), json::field("justification", &E::justification),
      json::field("decided_by", &E::decided_by), json::field("decided_at", &E::decided_at));
}

struct ProcessEntry {
  std::string name;
  std::string kind = "core";
  bool operator==(const ProcessEntry&) const = default;
};
constexpr auto describe(json::Type<ProcessEntry>) {
  using P = ProcessEntry;
  return json::record<P>("ProcessEntry", json::field("name", &P::name), json::field("kind", &P::kind));
}

struct AccountsBinding {
  std::string company_id;
  std::string api_base;
  bool operator==(const AccountsBinding&) const = default;
};
constexpr auto describe(json::Type<AccountsBinding>) {
  using B = AccountsBinding;
  return json::record<B>("AccountsBinding", json::field("company_id", &B::company_id),
                         json::field("api_base", &B::api_base));
}

struct CompanySettings {
  std::uint32_t schema = 1;
  std::string name;
  std::string address;
  std::string contact;
  std::string vat_id;
  std::vector<Domain> domains;
  ReviewPolicy review_policy;
  std::vector<Exclusion> exclusions;
  std::vector<ProcessEntry> processes;
  std::optional<AccountsBinding> accounts;
  bool operator==(const CompanySettings&) const = default;
};
// The file's form and the answer's; a company without an accounts service has no "accounts" key.
constexpr auto describe(json::Type<CompanySettings>) {
  using C = CompanySettings;
  return json::record<C>("CompanySettings", json::field("schema", &C::schema), json::field("name", &C::name),
                         json::field("address", &C::address), json::field("contact", &C::contact),
                         json::field("vat_id", &C::vat_id), json::field("domains", &C::domains),
                         json::field("review_policy", &C::review_policy),
                         json::field("exclusions", &C::exclusions), json::field("processes", &C::processes),
                         json::field("accounts", &C::accounts).omitted_when_absent());
}

inline constexpr const char* kCompanyFile = ".pexa-company.json";

std::string default_process_kind();

// Readers by the strict rules (map or sequence form, duplicate known keys refused, depth 128).
// They throw CoreError(ReleaseInvalid) with the reason as detail.
CompanySettings company_from_text(std::string_view text);
CompanySettings company_from_json(const json::Json& value);
// Same rules for one policy object (used where only the policy is read from a snapshot).
ReviewPolicy review_policy_from_json(const json::Json& value);

json::Json company_to_json(const CompanySettings& settings);
std::string company_pretty(const CompanySettings& settings);
std::string company_compact(const CompanySettings& settings);

// The work-tree view.
CompanySettings read_company(const OpenedRepository& repo);
// Writes the pretty form into the work-tree root; neither stages nor commits.
void write_company(const OpenedRepository& repo, const CompanySettings& settings);

}  // namespace pexa
