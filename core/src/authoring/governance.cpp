/*
 * Edits the signers file and the company file on the released branch and commits the changes with
 * this device's key. With the key loaded and the released branch checked out, an edit of the
 * signers file opens a write transaction, brings the file back to its believed content, changes
 * it, commits it and only then completes the transaction. Company edits read the believed
 * settings, change them in memory and hand the whole value to save_company, which holds the branch
 * check, the transaction and the commit. The two domain token functions at the end work without
 * the repository.
 */
#include "authoring/governance.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "authoring/drafts.h"
#include "authoring/save.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/identity.h"
#include "version_control/branches.h"
#include "version_control/objects.h"
#include "version_control/opened_objects.h"
#include "version_control/opened_repository.h"
#include "version_control/released_branch.h"
#include "version_control/write_transaction.h"

namespace pexa::governance {
namespace {

// The name under which a governance commit is authored: the released entry of the key.
std::string name_of_key(const RepositoryOnFirstUse& at, std::string_view key_line) {
  // A key without an entry gives kFallbackAuthor, so a commit has an author name even when this
  // device is not listed.
  std::optional<SignerView> me = my_signer(at, key_line);
  return me ? me->name : std::string(kFallbackAuthor);
}
// For callers that hold an open repository already: my_signer takes a RepositoryOnFirstUse, so the
// open one is wrapped for the lookup.
std::string name_of_key(const OpenedRepository& repo, std::string_view key_line) {
  RepositoryOnFirstUse at(repo);
  std::optional<SignerView> me = my_signer(at, key_line);
  return me ? me->name : std::string(kFallbackAuthor);
}

// The device's public-key line; "signing_failed" when it cannot be written.
std::string key_line_of(const DeviceKey& key) { return pexa::public_key_line(public_key_of(key)); }

// Binds the commit to kSignersFile. Only join_company_trust_list passes its own `index`; the other
// callers take the staged default.
void commit_trust_list(const OpenedRepository& repo, const std::string& message, std::string_view author,
                       const DeviceKey& key, IndexUpdate index = IndexUpdate::Staged) {
  believed::commit_governance_file(repo, kSignersFile, message, author, key, index);
}

// Every change starts from the believed file, so a change nobody may have made is undone too.
void start_from_believed_signers(const OpenedRepository& repo) {
  believed::align_work_tree(repo, kSignersFile);
}
void start_from_believed_company(const OpenedRepository& repo) {
  believed::align_work_tree(repo, kCompanyFile);
}

// Runs `work` with the released branch checked out: any other branch checked out (a draft, or a
// "master" kept beside "main") is left for it and checked out again afterwards, as the release
// leaves the draft for the released branch. Both switches are safe (local changes that would be
// overwritten refuse them, "git_failed"). An unborn or detached HEAD, or no released branch, is
// "not_on_released_branch": there is no released line to write on.
template <class F>
auto on_released_branch(const OpenedRepository& r, F&& work) -> decltype(work()) {
  const std::optional<OpenedReference> head = OpenedReference::head(r);
  if (!head) fail(ErrorKind::NotOnReleasedBranch, "no commit on HEAD");
  if (!head->is_branch()) fail(ErrorKind::NotOnReleasedBranch, "HEAD is detached");
  // Kept as a string before any switch, because HEAD names another branch afterwards and this is
  // the way back.
  const std::string current = head->shorthand();
  const std::optional<std::string> released = find_released_branch(r.handle());
  if (!released) fail(ErrorKind::NotOnReleasedBranch, "no released branch");
  // Already on the released branch, `work` runs without any switch and its exceptions go straight
  // to the caller.
  if (current == *released) return work();
  switch_to_branch(r, *released);
  try {
    // The result is held in a variable while the branch is switched back, so `work` must return a
    // value; a void callable does not compile here.
    auto result = work();
    // Stands inside the try, so a failure of this switch also reaches the handler below, which
    // tries it once more and then rethrows.
    switch_to_branch(r, current);
    return result;
  } catch (...) {
    try {
      switch_to_branch(r, current);
    } catch (...) {
      // The original failure is what the caller reports.
    }
    // The inner handler has ended by now, so a bare throw rethrows the failure that brought
    // control here, not one from switching back.
    throw;
  }
}

}  // namespace

std::string caller_name(const RepositoryOnFirstUse& at) { return name_of_key(at, key_line_of(device_key())); }

SignerView setup_identity(const RepositoryOnFirstUse& at, std::string_view name) {
  DeviceKey key = device_key();
  // A key the believed list already holds (a joined member's) is set up: writing the believed list
  // back would only lower a role an invitation holds for an administrator to confirm.
  if (std::optional<SignerView> me = my_signer(at, key_line_of(key))) return *me;
  const OpenedRepository& opened = at.get(ErrorKind::GitFailed);
  // The transaction lives inside the lambda: it opens after the switch to the released branch and
  // is destroyed before the switch back. Opened outside, it would span both switches.
  return on_released_branch(opened, [&] {
    git::WriteTransaction transaction(opened, {kSignersFile});
    start_from_believed_signers(opened);
    SignerView view = setup_identity_with_key(opened, name, public_key_of(key));
    // Committed also when the key was listed already, so a pending file from an earlier failed
    // attempt gets recorded; an unchanged file makes no commit.
    commit_trust_list(opened, "Set up signer " + std::string(name), name, key);
    transaction.commit();
    return view;
  });
}

// The edit comes after the alignment, since aligning later would wipe out the new role before it
// is committed.
void set_signer_role(const OpenedRepository& opened, std::string_view public_key, std::string_view role) {
  require_released_branch(opened);
  DeviceKey key = signing_key();
  git::WriteTransaction transaction(opened, {kSignersFile});
  start_from_believed_signers(opened);
  // The qualifier matters: unqualified, the name would find this function itself.
  signing::set_signer_role(opened, public_key, role);
  std::string author = name_of_key(opened, key_line_of(key));
  commit_trust_list(opened, "Set a signer's role to " + std::string(role), author, key);
  transaction.commit();
}

// Does not align the work tree first, unlike the edits of single entries: the unvouched changes
// are what is to be accepted, and going back to the believed file would discard them.
bool accept_governance_changes(const OpenedRepository& opened) {
  require_released_branch(opened);
  DeviceKey key = signing_key();
  return believed::accept_changes(opened, name_of_key(opened, key_line_of(key)), key);
}

bool confirm_signer_role(const OpenedRepository& opened, std::string_view public_key) {
  require_released_branch(opened);
  // The first pending role whose key matches ends the search, as set_signer_role covers all
  // entries of that key. The report stays alive for the whole loop, so `p` can be passed on by
  // reference.
  for (const believed::PendingRole& p : believed::report(opened).pending_roles) {
    if (!openssh_keys_match(p.public_key, public_key)) continue;
    set_signer_role(opened, p.public_key, p.role.text());
    return true;
  }
  return false;
}

bool attest_my_identity(const RepositoryOnFirstUse& repo, std::string_view email,
                        const IdentityAttestation& attestation) {
  DeviceKey key = signing_key();
  const OpenedRepository& opened = repo.get(ErrorKind::GitFailed);
  require_released_branch(opened);
  std::string line = key_line_of(key);
  git::WriteTransaction transaction(opened, {kSignersFile});
  start_from_believed_signers(opened);
  // Without a change the function leaves before the author lookup and the commit, with the
  // transaction uncommitted.
  if (!set_my_account_identity(opened, line, email, attestation)) return false;
  std::string author = name_of_key(opened, line);
  commit_trust_list(opened, "Attach account identity", author, key);
  transaction.commit();
  return true;
}

bool join_company_trust_list(const RepositoryOnFirstUse& repo, std::string_view name, std::string_view role,
                             std::string_view email, const IdentityAttestation& attestation,
                             std::string_view date, IndexUpdate index) {
  DeviceKey key = device_key();
  const OpenedRepository& opened = repo.get(ErrorKind::GitFailed);
  require_released_branch(opened);
  std::string line = key_line_of(key);
  git::WriteTransaction transaction(opened, {kSignersFile});
  start_from_believed_signers(opened);
  if (!join_signer_with_identity(opened, line, name, role, email, attestation, date)) return false;
  // The author is the name given for joining, not the result of name_of_key, which would be the
  // fallback for a key that has no released entry yet.
  commit_trust_list(opened, "Add " + std::string(name) + " to the trust list", name, key, index);
  transaction.commit();
  return true;
}

// The e-mail alone selects the entries; `name` only goes into the commit message, so a wrong name
// changes the wording and not who is offboarded.
bool offboard_member(const RepositoryOnFirstUse& repo, std::string_view email, std::string_view name,
                     std::string_view date, bool for_cause) {
  DeviceKey key = signing_key();
  const OpenedRepository& opened = repo.get(ErrorKind::GitFailed);
  require_released_branch(opened);
  git::WriteTransaction transaction(opened, {kSignersFile});
  start_from_believed_signers(opened);
  if (offboard_signers_by_email(opened, email, date, for_cause) == 0) return false;
  std::string line = key_line_of(key);
  std::string author = name_of_key(opened, line);
  std::string message = for_cause ? "Revoke " + std::string(name) + "'s keys from " + std::string(date)
                                  : "Offboard " + std::string(name);
  commit_trust_list(opened, message, author, key);
  transaction.commit();
  return true;
}

// Does not align the file itself, as the given settings replace its content. A caller that changes
// only a part must therefore align and read first, or the commit would carry over whatever the
// work tree held.
void save_company(const OpenedRepository& opened, const CompanySettings& settings) {
  require_released_branch(opened);
  DeviceKey key = signing_key();
  git::WriteTransaction transaction(opened, {kCompanyFile});
  write_company(opened, settings);
  std::string author = name_of_key(opened, key_line_of(key));
  believed::commit_governance_file(opened, kCompanyFile, kCompanyCommitMessage, author, key);
  transaction.commit();
}

// Clears the caller's proof state before looking for a stored one, so a domain without a match
// ends up with neither field. If A and B are both given as verified, and only A is stored, with a
// token but no verified_at, then A comes out unverified with that token and B unverified without
// one.
CompanySettings with_stored_proofs(CompanySettings given, const std::optional<CompanySettings>& stored) {
  for (Domain& d : given.domains) {
    d.verified_at.reset();
    d.token.reset();
    if (!stored) continue;
    auto it = std::find_if(stored->domains.begin(), stored->domains.end(),
                           [&](const Domain& s) { return s.domain == d.domain; });
    if (it == stored->domains.end()) continue;
    d.verified_at = it->verified_at;
    d.token = it->token;
  }
  // Replaced in both cases, so accounts sent by the caller are dropped even when nothing is
  // stored.
  given.accounts = stored ? stored->accounts : std::nullopt;
  return given;
}

// `stored` is set only once both the alignment and the read succeed. A CoreError from either
// leaves it empty and the save goes on; exceptions of other types pass through.
void save_company_from_screen(const OpenedRepository& opened, CompanySettings settings) {
  std::optional<CompanySettings> stored;
  try {
    start_from_believed_company(opened);
    stored = read_company(opened);
  } catch (const CoreError&) {
    // An unreadable file is what the save repairs; nothing of it is trusted.
  }
  save_company(opened, with_stored_proofs(std::move(settings), stored));
}

// A company file that does not read ends this with the error, unlike the save from the screen,
// because the other settings must be carried over. Erasing before appending leaves one exclusion
// per clause, and a replaced one moves to the end of the list.
void set_exclusion(const OpenedRepository& opened, std::string_view clause, std::string_view justification,
                   std::string_view decided_at) {
  start_from_believed_company(opened);
  CompanySettings settings = read_company(opened);
  RepositoryOnFirstUse at(opened);
  // Asks my_signer directly instead of name_of_key, so that an unlisted device records no decider
  // rather than the fallback author.
  std::optional<SignerView> me = my_signer(at, key_line_of(device_key()));
  std::erase_if(settings.exclusions, [&](const Exclusion& e) { return e.clause == clause; });
  settings.exclusions.push_back(Exclusion{std::string(clause), std::string(justification),
                                          me ? std::optional<std::string>(me->name) : std::nullopt,
                                          std::string(decided_at)});
  save_company(opened, settings);
}

void clear_exclusion(const OpenedRepository& opened, std::string_view clause) {
  start_from_believed_company(opened);
  CompanySettings settings = read_company(opened);
  // Returning here also means that the signing key is not loaded, since save_company does that.
  if (std::erase_if(settings.exclusions, [&](const Exclusion& e) { return e.clause == clause; }) == 0) return;
  save_company(opened, settings);
}

namespace {

// The first domain spelled exactly `name`; the settings screens never store two, a hand-edited
// file might.
Domain* domain_named(CompanySettings& settings, std::string_view name) {
  // The result points into `settings.domains`, so edits through it change the settings that are
  // saved afterwards. It is valid only until that vector grows or shrinks.
  auto it = std::find_if(settings.domains.begin(), settings.domains.end(),
                         [&](const Domain& d) { return d.domain == name; });
  return it == settings.domains.end() ? nullptr : &*it;
}

}  // namespace

bool set_domain_token(const OpenedRepository& opened, std::string_view domain, std::string_view token) {
  start_from_believed_company(opened);
  CompanySettings settings = read_company(opened);
  Domain* entry = domain_named(settings, domain);
  if (!entry) return false;
  entry->token = std::string(token);
  save_company(opened, settings);
  return true;
}

void mark_domain_verified(const OpenedRepository& opened, std::string_view domain,
                          std::string_view verified_at) {
  start_from_believed_company(opened);
  CompanySettings settings = read_company(opened);
  Domain* entry = domain_named(settings, domain);
  if (!entry) return;
  entry->verified_at = std::string(verified_at);
  entry->token.reset();
  save_company(opened, settings);
}

std::string generate_domain_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues where the last call
  // stopped: with 10 bytes in hand, the next call asks for 6 at offset 10.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // An interrupted call delivered nothing and is simply repeated. Zero bytes counts as failure
    // on the next line, since retrying that could loop forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(ErrorKind::SigningFailed, "random source");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives index 10, "a", and then index 7, "7". Sixteen bytes
    // fill the 32 reserved characters.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

// One matching record is enough, so unrelated records do no harm, and an empty list gives false.
// Quotes inside the text stay, so a record shown as several quoted pieces does not match.
bool domain_token_matches(const std::vector<std::string>& records, std::string_view token) {
  std::string expected = std::string(kDomainProofPrefix) + std::string(token);
  for (const std::string& record : records) {
    // Must be a named string, because `inner` is only a view into it.
    std::string text = trim_white_space(record);
    std::string_view inner = text;
    while (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
    // The second trim handles white space that stood inside the quotes. `expected` is not trimmed,
    // so a token ending in white space can never match.
    if (trim_white_space(inner) == expected) return true;
  }
  return false;
}

}  // namespace pexa::governance
