// Governance operations on the trust list and the company settings: each loads the device key,
// checks the branch where it must, changes the work tree's ".pexa-signers.json" or
// ".pexa-company.json" and records the change in one signed commit on the released branch.
// The writers that load the device key before anything else take the repository to open on first
// use ("git_failed" when it does not open), so a key that fails is still answered first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "company/company.h"
#include "signing/commits.h"
#include "signing/registry.h"

namespace pexa::governance {

inline constexpr const char* kFallbackAuthor = "pexa";

// The caller's name for commit authorship: the released entry of this device's key, else "pexa".
std::string caller_name(const RepositoryOnFirstUse& repo);

// Registers this device's key ("admin" first, "reader" after) and commits "Set up signer <name>"
// on the released branch, leaving the branch checked out for it (a draft, or a "master" kept beside
// "main") and returning to that branch after. "not_on_released_branch" when HEAD is unborn or
// detached or there is no released branch; "git_failed" when local changes keep
// the switch from happening (nothing is written then). A key the believed trust list holds already
// answers its believed entry with nothing written or committed.
SignerView setup_identity(const RepositoryOnFirstUse& repo, std::string_view name);

// On the released branch only ("not_on_released_branch"): sets the role of every entry of that
// key and commits "Set a signer's role to <role>".
void set_signer_role(const OpenedRepository& repo, std::string_view public_key, std::string_view role);

// On the released branch: one signed commit vouching for every trust-list and company-settings
// change no administrator signed, as the files stand. False (no commit) when none waits.
bool accept_governance_changes(const OpenedRepository& repo);

// On the released branch: gives a member who joined by invitation the invited role that a join
// cannot take alone. False (no commit) when no join of that key waits for its role.
bool confirm_signer_role(const OpenedRepository& repo, std::string_view public_key);

// On the released branch: attaches the attested e-mail to this device's entry and commits
// "Attach account identity". False (no commit) when nothing changed.
bool attest_my_identity(const RepositoryOnFirstUse& repo, std::string_view email,
                        const IdentityAttestation& attestation);

// On the released branch: joins this device's key by invitation and commits
// "Add <name> to the trust list". False (no commit) when nothing changed. `index` as for
// commit_file_if_changed.
bool join_company_trust_list(const RepositoryOnFirstUse& repo, std::string_view name, std::string_view role,
                             std::string_view email, const IdentityAttestation& attestation,
                             std::string_view date, IndexUpdate index = IndexUpdate::Staged);

// On the released branch: ends (or, for cause, revokes) every key of the e-mail and commits
// "Offboard <name>" or "Revoke <name>'s keys from <date>". False (no commit) when no entry changed.
bool offboard_member(const RepositoryOnFirstUse& repo, std::string_view email, std::string_view name,
                     std::string_view date, bool for_cause);

// ---- Company settings -------------------------------------------------------------------------
// Every change ends in save_company: the released branch is required, the whole file is written
// and committed "Update company settings" unless its content is unchanged.

inline constexpr const char* kCompanyCommitMessage = "Update company settings";

// Writes exactly the given settings, accounts binding and domain proof state included; callers
// that take settings from outside decide first what of them may be believed.
void save_company(const OpenedRepository& repo, const CompanySettings& settings);

// The settings screens' save: the given settings, except that no proof state and no binding is
// believed from the caller. Each domain takes verified_at and token from the stored domain of
// exactly its name (a new one is unverified without a token), and the stored accounts binding
// stays; when the stored settings do not read, domains are unverified and there is no binding,
// so a save still repairs the file.
void save_company_from_screen(const OpenedRepository& repo, CompanySettings settings);

// The proof state and binding of `stored` laid over `given` as described above.
CompanySettings with_stored_proofs(CompanySettings given, const std::optional<CompanySettings>& stored);

// Declares a clause not applicable: any earlier exclusion of that clause goes, the new one is
// appended with this device's signer name as decider (absent without an entry).
void set_exclusion(const OpenedRepository& repo, std::string_view clause, std::string_view justification,
                   std::string_view decided_at);

// Drops every exclusion of the clause; with none to drop nothing is written and the branch is
// not tested.
void clear_exclusion(const OpenedRepository& repo, std::string_view clause);

// Gives the first domain spelled exactly `domain` the token, keeping its verified_at. False,
// with nothing written on any branch, when no domain is spelled so.
bool set_domain_token(const OpenedRepository& repo, std::string_view domain, std::string_view token);

// Marks the first domain spelled exactly `domain` verified on `verified_at` and drops its token;
// nothing is written when no domain is spelled so.
void mark_domain_verified(const OpenedRepository& repo, std::string_view domain,
                          std::string_view verified_at);

// 32 lower-case hexadecimal digits from 16 bytes of the system's random source; "signing_failed"
// when the source does not answer, never a guessable token.
std::string generate_domain_token();

inline constexpr std::string_view kDomainProofPrefix = "pexa-domain-verification=";

// Whether a TXT record text proves the token: trimmed of Unicode white space, stripped of the
// double quotes at either end, trimmed again, it equals the prefix and the token byte for byte.
bool domain_token_matches(const std::vector<std::string>& records, std::string_view token);

}  // namespace pexa::governance
