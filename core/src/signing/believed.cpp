#include "signing/believed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/memory.h"
#include "base/paths.h"
#include "base/test_hook.h"
#include "base/text_limits.h"
#include "signing/commits.h"
#include "signing/kept_walk.h"
#include "signing/roles.h"
#include "signing/sshsig.h"
#include "store/dates.h"
#include "store/document.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/pack_prefix.h"
#include "version_control/reference_moves.h"
#include "version_control/released_branch.h"
#include "version_control/tree_changes.h"

namespace pexa::believed {
namespace {

// The readers below on the raw handle of the opened repository, as the walk inside calls them.
std::shared_ptr<const State> released_state(git::RepositoryRef repo);
std::vector<UnbelievedChange> refused_incoming(git::RepositoryRef repo, const git::Id& local,
                                               const git::Id& remote, std::int64_t now);
std::optional<std::string> released_governance_file(git::RepositoryRef repo, std::string_view file);

using json::Json;

// ---- Reading one commit ---------------------------------------------------------------------

struct FileAt {
  std::optional<git::Id> blob;  // none when the tree has no such blob; its first entry's when repeated
  // The tree names the file more than once: it carries no file anyone may believe, as a checkout
  // and a lookup by name may each take another of its entries.
  bool repeated = false;
  bool operator==(const FileAt& o) const {
    if (repeated != o.repeated || blob.has_value() != o.blob.has_value()) return false;
    return !blob || *blob == *o.blob;
  }
};

FileAt file_at(const git::RootEntry& e) { return FileAt{e.blob, e.repeated}; }

std::optional<std::string> blob_text(git::RepositoryRef repo, const FileAt& f) {
  if (!f.blob || f.repeated) return std::nullopt;
  git::Blob blob = git::lookup_blob(repo, *f.blob, "read governance file");
  return git::blob_bytes(blob.get());
}

// What both acceptance trailers begin with.
constexpr std::string_view kAcceptTrailerStart = "Pexa-Accept-";
static_assert(kAcceptTrustListTrailer.starts_with(kAcceptTrailerStart) &&
              kAcceptCompanyTrailer.starts_with(kAcceptTrailerStart));

struct CommitFacts {
  git::Id id{};
  std::int64_t time = 0;
  std::int64_t effective = 0;  // the effective time, set before the commit is judged
  std::string author;
  // The message when it may hold an acceptance trailer, all that is read of it; else empty.
  std::string message;
  FileAt signers;
  FileAt company;
  std::vector<git::Id> parents;
};

// The two governance blobs a commit's root tree names, when already known, and, once a walk has
// asked, whether its tree differs from its one parent's in nothing but those two files.
struct TreeFacts {
  FileAt signers;
  FileAt company;
  std::optional<bool> governance_only = std::nullopt;
  // Found since the file was last written, and waiting in Memo::unsaved.
  bool unsaved = false;
};

CommitFacts facts_of(git::RepositoryRef repo, const git::Id& id, const TreeFacts* known,
                     git::PackPrefixReader* packs) {
  git::Commit c = git::lookup_commit(repo, id, "read commit");
  CommitFacts f;
  f.id = id;
  f.time = git::commit_time(c.get());
  f.author = git::author_of(c.get()).name;
  // A long history's messages are read once each and nearly none of them vouches for anything.
  if (const std::string_view message = git::commit_message_view(c.get());
      message.find(kAcceptTrailerStart) != std::string_view::npos)
    f.message = std::string(message);
  if (known) {
    f.signers = known->signers;
    f.company = known->company;
  } else {
    const std::vector<git::RootEntry> entries =
        git::root_entries(c.get(), {kSignersFile, kCompanyFile}, "read commit tree", packs);
    f.signers = file_at(entries[0]);
    f.company = file_at(entries[1]);
  }
  f.parents = git::parent_id_values(c.get());
  return f;
}

// The value of the last trailer line "<name>: <value>" of the message.
std::optional<std::string> trailer(const std::string& message, std::string_view name) {
  std::optional<std::string> found;
  std::size_t pos = 0;
  while (pos < message.size()) {
    std::size_t end = message.find('\n', pos);
    if (end == std::string::npos) end = message.size();
    std::string_view line(message.data() + pos, end - pos);
    if (line.size() > name.size() + 2 && line.substr(0, name.size()) == name &&
        line.substr(name.size(), 2) == ": ")
      found = std::string(line.substr(name.size() + 2));
    pos = end + 1;
  }
  return found;
}

std::string content_digest(const std::optional<std::string>& text) {
  return text ? hash_bytes(*text) : "absent";
}

// ---- What changed ---------------------------------------------------------------------------

// The text with every control character written out (a line feed as backslash and "n", others as
// "\x01"), so a line feed hidden in a key line shows where it stands.
std::string shown(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\r')
      out += "\\r";
    else if (ch == '\t')
      out += "\\t";
    else if (b < 0x20 || b == 0x7f)
      out += std::string("\\x") + kHexDigits[b >> 4] + kHexDigits[b & 0x0F];
    else
      out += ch;
  }
  return out;
}

std::vector<ChangeItem> signers_changes(const std::vector<Signer>& before, const std::vector<Signer>& after) {
  std::vector<ChangeItem> out;
  // Each list's keys are read once and looked up by key data, so a change costs time linear in
  // the list's size; a line that does not read matches nothing, as openssh_keys_match has it.
  std::unordered_map<std::string, const Signer*> first_before;
  std::unordered_set<std::string> in_after;
  first_before.reserve(before.size());
  in_after.reserve(after.size());
  for (const Signer& b : before)
    if (std::optional<std::string> k = key_data_of(b)) first_before.emplace(std::move(*k), &b);
  for (const Signer& s : after) {
    std::optional<std::string> k = key_data_of(s);
    const auto found = k ? first_before.find(*k) : first_before.end();
    if (k) in_after.insert(*k);
    const Signer* it = found == first_before.end() ? nullptr : found->second;
    if (!it) {
      out.push_back({ChangeKind::Added, s.name, "", std::string(s.role.text())});
      continue;
    }
    if (it->name != s.name) out.push_back({ChangeKind::Renamed, it->name, it->name, s.name});
    // The same key written otherwise: whatever else the line holds is shown, byte for byte.
    if (it->public_key != s.public_key)
      out.push_back({ChangeKind::Key, s.name, shown(it->public_key), shown(s.public_key)});
    if (it->role != s.role)
      out.push_back({ChangeKind::Role, s.name, std::string(it->role.text()), std::string(s.role.text())});
    if (it->valid_from != s.valid_from || it->valid_until != s.valid_until || it->revoked_at != s.revoked_at)
      out.push_back({ChangeKind::Validity, s.name, "", ""});
    if (it->email != s.email || it->attestation != s.attestation)
      out.push_back({ChangeKind::Identity, s.name, it->email.value_or(""), s.email.value_or("")});
  }
  for (const Signer& b : before) {
    const std::optional<std::string> k = key_data_of(b);
    if (!k || !in_after.count(*k))
      out.push_back({ChangeKind::Removed, b.name, std::string(b.role.text()), ""});
  }
  return out;
}

std::vector<ChangeItem> company_changes(const CompanySettings& a, const CompanySettings& b) {
  std::vector<ChangeItem> out;
  if (a.schema != b.schema || a.name != b.name || a.address != b.address || a.contact != b.contact ||
      a.vat_id != b.vat_id)
    out.push_back({ChangeKind::Details, "", "", ""});
  if (a.domains != b.domains) out.push_back({ChangeKind::Domains, "", "", ""});
  if (a.review_policy != b.review_policy) out.push_back({ChangeKind::ReviewPolicy, "", "", ""});
  if (a.exclusions != b.exclusions) out.push_back({ChangeKind::Exclusions, "", "", ""});
  if (a.processes != b.processes) out.push_back({ChangeKind::Processes, "", "", ""});
  if (a.accounts != b.accounts) out.push_back({ChangeKind::Accounts, "", "", ""});
  return out;
}

// ---- What a signer other than an administrator may change alone ------------------------------

bool has_valid_attestation(const Signer& s, const std::optional<CompanySettings>& company) {
  return company && s.email && s.attestation && attestation_verifies(s, *company);
}

// An end date that is kept or moved earlier; a new one may be set, none may be dropped.
bool date_not_later(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  if (!before) return true;
  return after && *after <= *before;
}

bool start_not_earlier(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  if (!before) return true;
  return after && *after >= *before;
}

// A change of one's own active entry: attach an attested identity, lower the role, end validity.
bool allowed_own_edit(const Signer& before, const Signer& after,
                      const std::optional<CompanySettings>& company) {
  if (before.name != after.name || before.public_key != after.public_key) return false;
  if (before.role != after.role && role_rank(after.role) >= role_rank(before.role)) return false;
  if ((before.email != after.email || before.attestation != after.attestation) &&
      !has_valid_attestation(after, company))
    return false;
  return start_not_earlier(before.valid_from, after.valid_from) &&
         date_not_later(before.valid_until, after.valid_until) &&
         date_not_later(before.revoked_at, after.revoked_at);
}

struct Verdict {
  bool believed = false;
  bool join = false;                        // a join or rejoin, judged by the entry's own key
  std::vector<Signer> list;                 // the believed list when believed
  std::optional<PendingRole> pending_role;  // a join above "author" held back
  std::optional<ChangeItem> claim;          // a role the entry claims beyond what is believed
};

// A join (or a rejoin of a former entry) is believed up to "author" with a valid attestation and
// "reader" without; the invited role above that waits for an administrator.
// A claim above the cap that no invitation backs is shown to administrators as a change nobody
// allowed; an attested one waits as a pending role.
Signer capped_join(Signer entry, const std::optional<CompanySettings>& company, Verdict& v,
                   const std::string& commit) {
  const bool attested = has_valid_attestation(entry, company);
  const int cap = attested ? 1 : 0;
  if (role_rank(entry.role) > cap || (cap == 0 && entry.role != Role::Reader)) {
    const Role capped = attested ? Role::Author : Role::Reader;
    if (attested && role_rank(entry.role) > cap)
      v.pending_role =
          PendingRole{entry.public_key, entry.name, entry.email.value_or(""), entry.role, commit};
    else
      v.claim = ChangeItem{ChangeKind::Role, entry.name, std::string(to_text(capped)),
                           std::string(entry.role.text())};
    entry.role = capped;
  }
  return entry;
}

Verdict judge_non_admin(const std::vector<Signer>& before, const std::vector<Signer>& after,
                        const PublicKey& key, const std::optional<CompanySettings>& company,
                        const std::string& commit) {
  Verdict v;
  std::vector<Signer> others_before, others_after, mine_before, mine_after;
  for (const Signer& s : before) (signer_key_matches(s, key) ? mine_before : others_before).push_back(s);
  for (const Signer& s : after) (signer_key_matches(s, key) ? mine_after : others_after).push_back(s);
  if (others_before != others_after) return v;
  if (mine_after.size() < mine_before.size()) return v;
  // A name no writer of the program accepts is only ever pushed by hand: listed, not believed.
  for (const Signer& s : mine_after)
    if (!is_shown_name(s.name)) return v;
  std::vector<Signer> believed_mine;
  if (mine_before.empty()) {
    if (mine_after.size() != 1) return v;
    v.join = true;
    believed_mine.push_back(capped_join(mine_after[0], company, v, commit));
  } else {
    const Signer& was = mine_before[0];
    const Signer& now = mine_after[0];
    const bool rejoin = was.valid_until && !was.revoked_at && !now.valid_until && !now.revoked_at;
    if (rejoin) {
      // Coming back takes an invitation, so an attested identity; an expired entry may sign it.
      if (!start_not_earlier(was.valid_from, now.valid_from) || !has_valid_attestation(now, company))
        return v;
      v.join = true;
      believed_mine.push_back(capped_join(now, company, v, commit));
    } else {
      if (!allowed_own_edit(was, now, company)) return v;
      believed_mine.push_back(now);
    }
    for (std::size_t i = 1; i < mine_after.size(); ++i) {
      // Later entries of the same key never decide a lookup; a release may add one that grants
      // nothing beyond the first.
      if (i < mine_before.size()
              ? mine_after[i] != mine_before[i] && !allowed_own_edit(mine_before[i], mine_after[i], company)
              : role_rank(mine_after[i].role) > role_rank(believed_mine[0].role))
        return v;
      believed_mine.push_back(mine_after[i]);
    }
  }
  // The believed list is the new one with the signer's own entries as believed.
  std::size_t next_mine = 0;
  for (const Signer& s : after) v.list.push_back(signer_key_matches(s, key) ? believed_mine[next_mine++] : s);
  v.believed = true;
  return v;
}

// ---- The history rule -----------------------------------------------------------------------

struct Signed {
  std::optional<PublicKey> key;
  const Signer* entry = nullptr;  // the believed entry of the key, valid at the commit time
  bool admin() const { return entry && entry->role == Role::Admin; }
};

Signed signer_of(git::RepositoryRef repo, const CommitFacts& c, const SignersPart& trust) {
  Signed s;
  if (const std::optional<git::CommitSignature> signed_commit = git::commit_signature(repo, c.id))
    s.key = commit_signer(*signed_commit);
  if (!s.key) return s;
  const Signer* e = first_signer_with_key(trust.list, *s.key);
  if (e && !window_violation(*e, c.effective)) s.entry = e;
  return s;
}

UnbelievedChange unbelieved(const CommitFacts& c, std::string_view file, std::vector<ChangeItem> what) {
  std::string id = c.id.hex();
  return UnbelievedChange{id, id.substr(0, 7), c.author, c.time, std::string(file), std::move(what)};
}

// What the repository whose call runs on this thread keeps of the trust list it parsed last; null
// outside a call.
thread_local KeptSigners* t_kept_signers = nullptr;

std::optional<std::vector<Signer>> parse_signers(const std::optional<std::string>& text) {
  if (!text) return std::vector<Signer>{};
  // The walk reads one version after another; unchanged entries are not parsed again.
  if (t_kept_signers) return try_signers_from_text_reusing(*text, *t_kept_signers);
  return try_signers_from_text(*text);
}

std::optional<CompanySettings> parse_company(const std::string& text) {
  try {
    return company_from_text(text);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

bool accepted_by_trailer(const CommitFacts& c, std::string_view name,
                         const std::optional<std::string>& text) {
  std::optional<std::string> digest = trailer(c.message, name);
  return digest && *digest == content_digest(text);
}

// A held-back role is settled once the entry has it, or the entry is gone or ended.
void settle_pending_roles(SignersPart& part) {
  std::erase_if(part.pending_roles, [&](const PendingRole& p) {
    const Signer* e = nullptr;
    for (const Signer& x : part.list)
      if (openssh_keys_match(x.public_key, p.public_key)) {
        e = &x;
        break;
      }
    return !e || e->valid_until || e->revoked_at || role_rank(e->role) >= role_rank(p.role);
  });
}

// The trust-list part after commit `c`, judged against `prev` (signed by a key of `prev`).
std::shared_ptr<const SignersPart> judge_signers(git::RepositoryRef repo, const CommitFacts& c,
                                                 const std::shared_ptr<const SignersPart>& prev,
                                                 const std::optional<CompanySettings>& company, bool tofu) {
  std::optional<std::string> text = blob_text(repo, c.signers);
  std::optional<std::vector<Signer>> list = parse_signers(text);
  auto next = std::make_shared<SignersPart>(*prev);
  const std::string id = c.id.hex();
  if (!prev->established) {
    // The first trust list is believed as it stands, on the released line's own history only. An
    // empty list trusts nobody, so the first one that names someone is the one first trusted;
    // else a company folder made with an empty list could never gain an administrator.
    if (tofu && text && list && list->empty()) return next;
    if (tofu && text && list) {
      next->established = true;
      next->list = std::move(*list);
      next->unbelieved.clear();
      return next;
    }
    if (text) next->unbelieved.push_back(unbelieved(c, kSignersFile, {{ChangeKind::Added, "", "", ""}}));
    return next;
  }
  Signed s = signer_of(repo, c, *prev);
  // What changed is told only of a change that is not believed: a believed one costs no diff.
  auto what = [&] {
    if (!text) return std::vector<ChangeItem>{ChangeItem{ChangeKind::FileRemoved, "", "", ""}};
    if (!list) return std::vector<ChangeItem>{ChangeItem{ChangeKind::Unreadable, "", "", ""}};
    return signers_changes(prev->list, *list);
  };
  if (list && s.admin()) {
    next->list = std::move(*list);
    next->unbelieved.clear();
  } else if (list && s.key) {
    Verdict v = judge_non_admin(prev->list, *list, *s.key, company, id);
    // A signer whose believed entry is out of validity changes nothing but by coming back.
    const bool listed = first_signer_with_key(prev->list, *s.key) != nullptr;
    if (!v.believed || (listed && !s.entry && !v.join)) {
      next->unbelieved.push_back(unbelieved(c, kSignersFile, what()));
      return next;
    }
    next->list = std::move(v.list);
    if (v.pending_role) next->pending_roles.push_back(*v.pending_role);
    // The others' entries are as believed, so nothing unbelieved is left in the file but a
    // held-back role.
    next->unbelieved.clear();
    if (v.claim) next->unbelieved.push_back(unbelieved(c, kSignersFile, {*v.claim}));
  } else {
    next->unbelieved.push_back(unbelieved(c, kSignersFile, what()));
    return next;
  }
  settle_pending_roles(*next);
  return next;
}

std::shared_ptr<const SignersPart> accept_signers(git::RepositoryRef repo, const CommitFacts& c,
                                                  const std::shared_ptr<const SignersPart>& prev) {
  // A tree naming the file twice holds nothing anyone could have seen and vouched for.
  if (c.signers.repeated) return nullptr;
  std::optional<std::string> text = blob_text(repo, c.signers);
  std::optional<std::vector<Signer>> list = parse_signers(text);
  if (!prev->established || !list || !accepted_by_trailer(c, kAcceptTrustListTrailer, text)) return nullptr;
  if (!signer_of(repo, c, *prev).admin()) return nullptr;
  auto next = std::make_shared<SignersPart>(*prev);
  next->list = std::move(*list);
  next->unbelieved.clear();
  settle_pending_roles(*next);
  return next;
}

std::shared_ptr<const CompanyPart> judge_company(git::RepositoryRef repo, const CommitFacts& c,
                                                 const std::shared_ptr<const CompanyPart>& prev,
                                                 const SignersPart& trust, bool by_trailer) {
  std::optional<std::string> text = blob_text(repo, c.company);
  std::optional<CompanySettings> settings = text ? parse_company(*text) : std::nullopt;
  auto next = std::make_shared<CompanyPart>(*prev);
  const bool readable = !text || settings;
  if (by_trailer && (c.company.repeated || !accepted_by_trailer(c, kAcceptCompanyTrailer, text))) return prev;
  // Settings are believed unsigned only while no trust list is believed; then by an admin.
  const bool may = !trust.established ? !by_trailer : signer_of(repo, c, trust).admin();
  if (readable && may) {
    next->settings = std::move(settings);
    next->unbelieved.clear();
    return next;
  }
  if (by_trailer) return prev;
  std::vector<ChangeItem> what;
  if (!text)
    what.push_back({ChangeKind::FileRemoved, "", "", ""});
  else if (!settings)
    what.push_back({ChangeKind::Unreadable, "", "", ""});
  else
    what = company_changes(prev->settings.value_or(CompanySettings{}), *settings);
  next->unbelieved.push_back(unbelieved(c, kCompanyFile, std::move(what)));
  return next;
}

// ---- The cache --------------------------------------------------------------------------------

struct Origins {
  git::Id signers{};
  git::Id company{};
};

// What the walk found for one commit: its state, where its state of each file was last set, and
// the two blobs its root tree names. One record a commit: a long walk makes a hundred thousand.
struct Judgement {
  std::shared_ptr<const State> state;
  Origins origins;
  FileAt signers;
  FileAt company;
  // The commit's parents, when the walk read the commit itself (not only its kept result): which
  // of them the released line holds is written with them.
  std::vector<git::Id> parents;
  bool parents_known = false;
  // The last writing of the kept walk that found the released tip holds the commit.
  std::uint64_t on_line_at = 0;
};

struct Memo {
  // Held by one call at a time (a Session): it guards everything below.
  std::mutex lock;
  std::unordered_map<git::Id, Judgement> judged;
  // The tree facts of earlier runs, and those found since that are not yet in the file.
  std::unordered_map<git::Id, TreeFacts> stored;
  // The entries of `stored` not yet written, in the order found (a node of the map stays where it
  // is while the map grows).
  std::vector<std::pair<const git::Id, TreeFacts>*> unsaved;
  std::filesystem::path file;
  // This clone's trust root once pinned, the file that records it, and the released tip whose
  // first-parent line was last found to hold no trust list.
  std::optional<git::Id> pin;
  bool pin_read = false;
  std::filesystem::path root_file;
  std::optional<git::Id> unpinned_tip;
  std::optional<git::Id> unpinned_company;  // the remote's main when first use was last weighed
  // First use found a trust list but could not pin it (more than one root, an unreadable first
  // list): this clone believes nobody until its released line or the company's main allows a pin.
  bool nobody = false;
  // The packs' reader of the call under way (PacksOfCall), else null.
  git::PackPrefixReader* packs = nullptr;
  // The tree facts file is read on the first need of it: a walk the kept walk answers needs none.
  bool stored_loaded = false;
  // The walk kept in the git folder (read once per trust root, when it fits), and how many
  // commits were judged since that it does not hold.
  std::filesystem::path kept_file;
  std::optional<KeptWalk> kept;
  bool kept_read = false;
  std::size_t unkept = 0;
  // Counts the writings of the kept walk, each of which marks the judged commits its tip holds.
  std::uint64_t line_walks = 0;
  // Commits first use read in this call, waiting for the walk of their states.
  std::unordered_map<git::Id, CommitFacts> prefetched;
  // The entries of the trust list this repository's walks parsed last.
  KeptSigners signers_parsed;
};

// A reader of the packs for one call, which reads the first bytes of each root tree it needs and
// keeps the bases the next trees of a walk share. A fetch or a repack changes the packs between
// calls, so nothing of it is kept longer. The commits the call reads are not kept in libgit2's
// cache either: a walk reads each once, and what it learnt is in the memo.
class PacksOfCall {
 public:
  PacksOfCall(git::RepositoryRef repo, Memo& memo) : memo_(memo), reader_(repo) { memo_.packs = &reader_; }
  PacksOfCall(const PacksOfCall&) = delete;
  PacksOfCall& operator=(const PacksOfCall&) = delete;
  ~PacksOfCall() {
    memo_.packs = nullptr;
    memo_.prefetched.clear();
  }

 private:
  Memo& memo_;
  git::PackPrefixReader reader_;
  git::UncachedCommits uncached_;
};

// ---- Tree facts kept between runs ----------------------------------------------------------------
// Which blobs a commit's root tree names for the two files never changes for that commit, but a
// large company's root tree costs a millisecond or more to read, and the first walk reads one for
// every commit of the released history. So they are kept in the git folder, a line a commit:
// "<commit> <trust-list blob or -> <settings blob or -> 2", a blob written "*<blob or ->" where
// the tree names the file more than once, the closing "2" written "2g" or "2o" once a walk found
// that the tree differs from its one parent's in nothing but the two files, or in more. Judgements are not
// kept: they are cheap and follow the program's rules of the day. A line torn by a kill is skipped, and a
// commit it names is read again, as is one of the lines without the closing "2" that earlier versions wrote,
// which did not look for repeated names.
constexpr const char* kTreeFactsFile = "pexa-governance-trees";
constexpr const char* kTrustRootFile = "pexa-trust-root";
constexpr const char* kKeptWalkFile = "pexa-believed-walk";
constexpr std::uint64_t kTreeFactsLimit = 64u << 20;
constexpr std::size_t kHex = git::Id::kHexLength;
constexpr std::string_view kTreeFactsMark = " 2";

bool parse_one_blob(std::string_view text, FileAt& out) {
  if (text == "-") {
    out = {};
    return true;
  }
  if (text.size() != kHex) return false;
  std::optional<git::Id> id = git::Id::from_hex(text);
  if (!id) return false;
  out = FileAt{*id};
  return true;
}

bool parse_blob(std::string_view text, FileAt& out) {
  const bool repeated = !text.empty() && text.front() == '*';
  if (repeated) text.remove_prefix(1);
  if (!parse_one_blob(text, out)) return false;
  out.repeated = repeated;
  return true;
}

void load_tree_facts(Memo& memo) {
  std::string text;
  try {
    text = read_regular_text_capped(memo.file, kTreeFactsLimit);
  } catch (const CoreError&) {
    return;  // none yet, or too large to be worth it: the walk reads the trees
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // the last line is torn
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    std::optional<bool> governance_only;
    if (line.ends_with(" 2g") || line.ends_with(" 2o")) {
      governance_only = line.back() == 'g';
      line.remove_suffix(1);
    }
    if (!line.ends_with(kTreeFactsMark)) continue;
    line.remove_suffix(kTreeFactsMark.size());
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    std::optional<git::Id> commit;
    TreeFacts facts;
    if (b == std::string_view::npos || a != kHex || !(commit = git::Id::from_hex(line.substr(0, kHex))) ||
        !parse_blob(line.substr(a + 1, b - a - 1), facts.signers) ||
        !parse_blob(line.substr(b + 1), facts.company))
      continue;
    facts.governance_only = governance_only;
    // What this run found since stays; a verdict only the file holds is added to it.
    auto [it, fresh] = memo.stored.emplace(*commit, facts);
    if (!fresh && !it->second.governance_only) it->second.governance_only = governance_only;
  }
}

void ensure_stored(Memo& memo) {
  if (memo.stored_loaded) return;
  memo.stored_loaded = true;
  if (!memo.file.empty()) load_tree_facts(memo);
}

void remember_tree_facts(Memo& memo, const CommitFacts& c) {
  auto& entry = *memo.stored.try_emplace(c.id).first;
  const bool listed = entry.second.unsaved;
  entry.second = TreeFacts{c.signers, c.company, std::nullopt, true};
  if (!listed) memo.unsaved.push_back(&entry);
}

// A verdict found since the commit's line was written goes into a line of its own.
void remember_governance_only(Memo& memo, const git::Id& commit, bool only) {
  ensure_stored(memo);
  auto it = memo.stored.find(commit);
  if (it == memo.stored.end()) return;
  it->second.governance_only = only;
  if (!it->second.unsaved) {
    it->second.unsaved = true;
    memo.unsaved.push_back(&*it);
  }
}

// The facts of a commit not read before, its root tree's blobs as an earlier run found them.
CommitFacts fresh_facts(git::RepositoryRef repo, Memo& memo, const git::Id& id) {
  ensure_stored(memo);
  auto known = memo.stored.find(id);
  CommitFacts f = facts_of(repo, id, known == memo.stored.end() ? nullptr : &known->second, memo.packs);
  if (known == memo.stored.end()) remember_tree_facts(memo, f);
  return f;
}

// One walk over the history of `start` that reads each commit once, its facts kept for the walk
// of the states that follows in this call; the number of root commits it reaches, up to two.
std::size_t read_history(git::RepositoryRef repo, Memo& memo, const git::Id& start) {
  std::size_t roots = 0;
  // The first walk of a call tells what it saw by what it read; a later one keeps its own count.
  const bool first = memo.prefetched.empty();
  std::unordered_set<git::Id> seen;
  for (std::vector<git::Id> todo{start}; !todo.empty();) {
    const git::Id id = todo.back();
    todo.pop_back();
    decltype(memo.prefetched)::iterator at;
    if (first) {
      bool fresh = false;
      std::tie(at, fresh) = memo.prefetched.try_emplace(id);
      if (!fresh) continue;
      // Filled in place: a commit that does not read leaves no empty facts behind.
      try {
        at->second = fresh_facts(repo, memo, id);
      } catch (...) {
        memo.prefetched.erase(at);
        throw;
      }
    } else {
      if (!seen.insert(id).second) continue;
      at = memo.prefetched.find(id);
      if (at == memo.prefetched.end()) at = memo.prefetched.emplace(id, fresh_facts(repo, memo, id)).first;
    }
    if (at->second.parents.empty()) ++roots;
    todo.insert(todo.end(), at->second.parents.begin(), at->second.parents.end());
  }
  return std::min<std::size_t>(roots, 2);
}

// Appends in one write; the leading line feed ends a line a killed run may have torn. Another
// program appending at the same time costs at most a repeated line. A failure keeps nothing back
// but time: the next run reads those trees again.
void save_tree_facts(Memo& memo) {
  for (auto* entry : memo.unsaved) entry->second.unsaved = false;
  if (memo.unsaved.empty() || memo.file.empty()) {
    memo.unsaved.clear();
    return;
  }
  std::string batch = "\n";
  batch.reserve(1 + memo.unsaved.size() * (3 * kHex + 8));
  // Written straight into the batch: a first walk writes three ids for each of its commits.
  auto hex = [&](const git::Id& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < git::Id::kBytes; ++i) {
      const unsigned char byte = id.bytes()[i];
      batch += kDigits[byte >> 4];
      batch += kDigits[byte & 0xF];
    }
  };
  auto blob = [&](const FileAt& f) {
    if (f.repeated) batch += '*';
    if (f.blob)
      hex(*f.blob);
    else
      batch += '-';
  };
  for (const auto* entry : memo.unsaved) {
    const git::Id& id = entry->first;
    const TreeFacts& f = entry->second;
    hex(id);
    batch += ' ';
    blob(f.signers);
    batch += ' ';
    blob(f.company);
    batch += kTreeFactsMark;
    if (f.governance_only) batch += *f.governance_only ? 'g' : 'o';
    batch += '\n';
  }
  memo.unsaved.clear();
  const int fd = ::open(memo.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, batch.data(), batch.size());
  (void)n;
  ::close(fd);
}

const std::shared_ptr<const State>& empty_state() {
  static const std::shared_ptr<const State> s =
      std::make_shared<State>(State{std::make_shared<SignersPart>(), std::make_shared<CompanyPart>()});
  return s;
}

// The state of a commit outside the trust root's history: a believed list that names nobody, and
// no believed settings.
State unrooted_state() {
  static const std::shared_ptr<const SignersPart> nobody = [] {
    auto part = std::make_shared<SignersPart>();
    part->established = true;
    return part;
  }();
  State s{nobody, std::make_shared<CompanyPart>()};
  s.rooted = false;
  return s;
}

// Where a judged commit leaves each file's origin: itself where its judgement moved the file's
// state, else where the parent had it.
struct Judged {
  State state;
  Origins origins;
};

Judged with_origins(State next, const State& prev, const Origins& was, const git::Id& id) {
  next.rooted = true;
  next.refused = false;
  Origins o{next.signers == prev.signers ? was.signers : id, next.company == prev.company ? was.company : id};
  return Judged{std::move(next), o};
}

bool same_key_line(const Signer& a, const Signer& b) {
  return openssh_keys_match(a.public_key, b.public_key);
}

// The entries every side holds, each at its lowest standing on any side: the lowest role, the
// earliest end and revocation, the latest start.
std::vector<Signer> lowest_standing(const std::vector<const SignersPart*>& sides) {
  std::vector<Signer> out;
  for (const Signer& s : sides[0]->list) {
    Signer low = s;
    bool everywhere = true;
    for (std::size_t i = 1; i < sides.size() && everywhere; ++i) {
      auto it = std::find_if(sides[i]->list.begin(), sides[i]->list.end(),
                             [&](const Signer& o) { return same_key_line(o, s); });
      if (it == sides[i]->list.end()) {
        everywhere = false;
        break;
      }
      if (role_rank(it->role) < role_rank(low.role)) low.role = it->role;
      auto earliest = [](std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
        if (theirs && (!mine || *theirs < *mine)) mine = theirs;
      };
      earliest(low.valid_until, it->valid_until);
      earliest(low.revoked_at, it->revoked_at);
      if (it->valid_from && (!low.valid_from || *it->valid_from > *low.valid_from))
        low.valid_from = it->valid_from;
    }
    if (everywhere) out.push_back(std::move(low));
  }
  return out;
}

class Walker {
 public:
  Walker(git::RepositoryRef repo, Memo& memo) : repo_(repo), memo_(memo) {}

  // The state at `id`. Every commit of its history not judged yet is judged once, its parents
  // first, on a stack of our own: a history of any depth costs memory, never the call stack.
  std::shared_ptr<const State> at(const git::Id& id) {
    if (auto hit = memo_.judged.find(id); hit != memo_.judged.end()) return hit->second.state;
    FactsMap read;
    // Kept commits that set neither file themselves: taken from the kept walk once the commits
    // where each file was last set are judged.
    std::unordered_map<git::Id, KeptEntry> taken;
    std::vector<std::pair<git::Id, bool>> stack{{id, false}};
    // A first walk judges every commit first use read: the maps are sized for them at once.
    if (const std::size_t coming = memo_.judged.size() + memo_.prefetched.size();
        coming > memo_.judged.size()) {
      memo_.judged.reserve(coming);
      read.reserve(memo_.prefetched.size());
    }
    while (!stack.empty()) {
      const git::Id cur = stack.back().first;
      if (memo_.judged.count(cur)) {
        stack.pop_back();
        continue;
      }
      if (!stack.back().second) {
        stack.back().second = true;
        std::optional<KeptEntry> kept = memo_.kept ? memo_.kept->find(cur) : std::nullopt;
        if (kept && (kept->unrooted || (kept->signers_origin != cur && kept->company_origin != cur))) {
          const KeptEntry& e = taken.emplace(cur, *kept).first->second;
          if (!e.unrooted)
            for (const auto& origin : {e.company_origin, e.signers_origin})
              if (!memo_.judged.count(origin)) stack.emplace_back(origin, false);
          continue;
        }
        const CommitFacts& f = facts(read, cur, kept);
        for (auto p = f.parents.rbegin(); p != f.parents.rend(); ++p)
          if (!memo_.judged.count(*p)) stack.emplace_back(*p, false);
        continue;
      }
      if (auto kept = taken.extract(cur)) {
        take_kept(kept.mapped());
        stack.pop_back();
        continue;
      }
      auto node = read.extract(cur);
      CommitFacts& c = node.mapped();
      Judged out = step(c);
      memo_.judged[cur] = Judgement{std::make_shared<State>(std::move(out.state)),
                                    out.origins,
                                    c.signers,
                                    c.company,
                                    std::move(c.parents),
                                    true};
      stack.pop_back();
    }
    return memo_.judged.at(id).state;
  }

 private:
  const Judgement& judged_at(const git::Id& id) const { return memo_.judged.at(id); }
  FileAt signers_of(const git::Id& id) const { return judged_at(id).signers; }
  FileAt company_of(const git::Id& id) const { return judged_at(id).company; }

  // A commit the kept walk holds takes its state as it stands there: a commit carries the trust
  // list and settings of the commit where each was last set, and nothing of its own.
  void take_kept(const KeptEntry& e) {
    State s;
    Origins o{e.signers_origin, e.company_origin};
    if (e.unrooted) {
      s = unrooted_state();
      o = Origins{e.id, e.id};
    } else {
      s.signers = judged_at(e.signers_origin).state->signers;
      s.company = judged_at(e.company_origin).state->company;
    }
    s.effective_time = e.effective;
    s.generation = e.generation;
    memo_.judged[e.id] = Judgement{std::make_shared<State>(std::move(s)),
                                   o,
                                   FileAt{e.signers_blob, e.signers_repeated},
                                   FileAt{e.company_blob, e.company_repeated},
                                   {},
                                   false,
                                   0};
  }

  // The facts of `id` in `read` (where a commit already there stays as it is); what first use
  // read in this call moves over as it stands.
  using FactsMap = std::unordered_map<git::Id, CommitFacts>;
  const CommitFacts& facts(FactsMap& read, const git::Id& id, const std::optional<KeptEntry>& kept) {
    if (kept) {
      const TreeFacts known{FileAt{kept->signers_blob, kept->signers_repeated},
                            FileAt{kept->company_blob, kept->company_repeated}};
      return read.emplace(id, facts_of(repo_, id, &known, memo_.packs)).first->second;
    }
    ++memo_.unkept;
    if (auto node = memo_.prefetched.extract(id)) return read.insert(std::move(node)).position->second;
    return read.emplace(id, fresh_facts(repo_, memo_, id)).first->second;
  }

  // Whether `commit` (judged, state `at`) is `ancestor` or has it in its history. Origins are
  // judged commits; a commit no deeper than the ancestor cannot descend from it.
  bool descends(const git::Id& commit, const git::Id& ancestor) {
    if (commit == ancestor) return true;
    const Origins& own = judged_at(commit).origins;
    if (own.signers == ancestor || own.company == ancestor) return true;
    if (judged_at(ancestor).state->generation >= judged_at(commit).state->generation) return false;
    return git::descendant_of(repo_, commit, ancestor) == 1;
  }

  Judged step(CommitFacts& c) {
    std::vector<std::shared_ptr<const State>> parents;
    c.effective = c.time;
    std::uint32_t depth = 0;
    for (const git::Id& p : c.parents) {
      parents.push_back(judged_at(p).state);
      c.effective = std::max(c.effective, parents.back()->effective_time);
      depth = std::max(depth, parents.back()->generation);
    }
    Judged out = judged(c, parents);
    out.state.effective_time = c.effective;
    out.state.generation = depth + 1;
    return out;
  }

  Judged judged(const CommitFacts& c, const std::vector<std::shared_ptr<const State>>& parents) {
    const Origins self{c.id, c.id};
    if (memo_.nobody) return Judged{unrooted_state(), self};
    if (!memo_.pin) {
      // Nothing is trusted yet: settings are taken as the first parent's line has them.
      if (parents.empty()) return Judged{judge(c, *empty_state(), FileAt{}, FileAt{}, false), self};
      return Judged{judge(c, *parents[0], signers_of(c.parents[0]), company_of(c.parents[0]), false), self};
    }
    if (c.id == *memo_.pin)
      return with_origins(judge(c, *empty_state(), FileAt{}, FileAt{}, true), *empty_state(), self, c.id);
    std::vector<std::size_t> stated;
    for (std::size_t i = 0; i < parents.size(); ++i)
      if (parents[i]->rooted) stated.push_back(i);
    if (stated.empty()) return Judged{unrooted_state(), self};
    if (parents.size() == 1) return follow(c, *parents[0], c.parents[0]);
    return merge(c, parents, stated);
  }

  Judged follow(const CommitFacts& c, const State& prev, const git::Id& parent) {
    return with_origins(judge(c, prev, signers_of(parent), company_of(parent), false, parent), prev,
                        judged_at(parent).origins, c.id);
  }

  // Whether the commit's root tree and its parent's differ in nothing but the governance files:
  // found once per commit and kept with its tree facts, as reading two large root trees whole is
  // what a walk otherwise avoids.
  bool only_governance_changed(const CommitFacts& c, const git::Id& parent) {
    ensure_stored(memo_);
    if (auto known = memo_.stored.find(c.id); known != memo_.stored.end() && known->second.governance_only)
      return *known->second.governance_only;
    git::Commit commit = git::lookup_commit(repo_, c.id, "read commit");
    git::Commit before = git::lookup_commit(repo_, parent, "read parent commit");
    const bool only = git::same_entries_but(repo_, git::commit_tree_id(commit), git::commit_tree_id(before),
                                            {kSignersFile, kCompanyFile});
    remember_governance_only(memo_, c.id, only);
    return only;
  }

  // What the commit did to a governance file it changes without being a governance change: it is
  // listed, and the state stays as it was.
  State listed_only(const CommitFacts& c, const State& prev, bool signers_moved, bool company_moved) {
    State next = prev;
    if (signers_moved) {
      auto part = std::make_shared<SignersPart>(*prev.signers);
      std::vector<ChangeItem> what;
      std::optional<std::string> text = blob_text(repo_, c.signers);
      std::optional<std::vector<Signer>> list = parse_signers(text);
      if (c.signers.repeated || (text && !list))
        what.push_back({ChangeKind::Unreadable, "", "", ""});
      else if (!text)
        what.push_back({ChangeKind::FileRemoved, "", "", ""});
      else
        what = signers_changes(prev.signers->list, *list);
      part->unbelieved.push_back(unbelieved(c, kSignersFile, std::move(what)));
      next.signers = std::move(part);
    }
    if (company_moved) {
      auto part = std::make_shared<CompanyPart>(*prev.company);
      std::vector<ChangeItem> what;
      std::optional<std::string> text = blob_text(repo_, c.company);
      std::optional<CompanySettings> settings = text ? parse_company(*text) : std::nullopt;
      if (c.company.repeated || (text && !settings))
        what.push_back({ChangeKind::Unreadable, "", "", ""});
      else if (!text)
        what.push_back({ChangeKind::FileRemoved, "", "", ""});
      else
        what = company_changes(prev.company->settings.value_or(CompanySettings{}), *settings);
      part->unbelieved.push_back(unbelieved(c, kCompanyFile, std::move(what)));
      next.company = std::move(part);
    }
    return next;
  }

  // A merge is judged from the first side that saw every other side's last change of both files.
  // What it carries byte for byte from a side that saw the chosen side's change keeps that side's
  // state, unbelieved changes included; anything else is the merge's own change.
  Judged merge(const CommitFacts& c, const std::vector<std::shared_ptr<const State>>& parents,
               const std::vector<std::size_t>& stated) {
    auto origins_of = [&](std::size_t i) -> const Origins& { return judged_at(c.parents[i]).origins; };
    std::optional<std::size_t> chosen;
    for (std::size_t i : stated) {
      bool saw = true;
      for (std::size_t j : stated)
        if (j != i && (!descends(c.parents[i], origins_of(j).signers) ||
                       !descends(c.parents[i], origins_of(j).company))) {
          saw = false;
          break;
        }
      if (saw) {
        chosen = i;
        break;
      }
    }
    if (!chosen) return unseen_merge(c, parents, stated);

    const Origins& base = origins_of(*chosen);
    Judged out = follow(c, *parents[*chosen], c.parents[*chosen]);
    // One file at a time: `file` the commit's blob, `at` the memo of each commit's blob, `part` the
    // state's part and `origin` where it was last set.
    auto carry = [&](FileAt CommitFacts::*file, FileAt Judgement::*at, auto State::*part,
                     git::Id Origins::*origin) {
      auto file_of = [&](std::size_t i) { return judged_at(c.parents[i]).*at; };
      if (c.*file == file_of(*chosen)) return;
      for (std::size_t k : stated)
        if (k != *chosen && c.*file == file_of(k) && descends(origins_of(k).*origin, base.*origin)) {
          out.state.*part = (*parents[k]).*part;
          out.origins.*origin = origins_of(k).*origin;
          return;
        }
    };
    carry(&CommitFacts::signers, &Judgement::signers, &State::signers, &Origins::signers);
    carry(&CommitFacts::company, &Judgement::company, &State::company, &Origins::company);
    return out;
  }

  // No side saw the others: the merge's files are believed when its signer is an administrator
  // on every side at its effective time. Otherwise it is listed and refused, and its state grants
  // nothing a side withholds: the entries all sides hold, each at its lowest standing, and the
  // settings the first side believes.
  Judged unseen_merge(const CommitFacts& c, const std::vector<std::shared_ptr<const State>>& parents,
                      const std::vector<std::size_t>& stated) {
    const std::size_t first = stated[0];
    bool admin_everywhere = true;
    for (std::size_t i : stated)
      admin_everywhere = admin_everywhere && signer_of(repo_, c, *parents[i]->signers).admin();
    if (admin_everywhere) {
      Judged out = follow(c, *parents[first], c.parents[first]);
      out.origins = Origins{c.id, c.id};
      return out;
    }
    std::vector<const SignersPart*> sides;
    for (std::size_t i : stated) sides.push_back(parents[i]->signers.get());
    auto signers = std::make_shared<SignersPart>(*sides[0]);
    signers->list = lowest_standing(sides);
    auto company = std::make_shared<CompanyPart>(*parents[first]->company);
    auto listed = [](auto& part, const UnbelievedChange& u) {
      if (std::none_of(part.unbelieved.begin(), part.unbelieved.end(),
                       [&](const UnbelievedChange& o) { return o.commit == u.commit && o.file == u.file; }))
        part.unbelieved.push_back(u);
    };
    for (std::size_t i : stated) {
      for (const UnbelievedChange& u : parents[i]->signers->unbelieved) listed(*signers, u);
      for (const UnbelievedChange& u : parents[i]->company->unbelieved) listed(*company, u);
    }
    std::vector<ChangeItem> what{{ChangeKind::Merge, "", "", ""}};
    if (std::optional<std::vector<Signer>> merged = parse_signers(blob_text(repo_, c.signers))) {
      std::vector<ChangeItem> more = signers_changes(signers->list, *merged);
      what.insert(what.end(), more.begin(), more.end());
    }
    signers->unbelieved.push_back(unbelieved(c, kSignersFile, std::move(what)));
    if (!(c.company == company_of(c.parents[first])))
      company->unbelieved.push_back(unbelieved(c, kCompanyFile, {{ChangeKind::Merge, "", "", ""}}));
    State out{std::move(signers), std::move(company)};
    out.refused = true;
    return Judged{std::move(out), Origins{c.id, c.id}};
  }

  // `parent` is the one parent of a commit that has one; a merge is judged by the merge rule.
  State judge(const CommitFacts& c, const State& prev, const FileAt& prev_signers, const FileAt& prev_company,
              bool tofu, std::optional<git::Id> parent = std::nullopt) {
    if (parent && c.parents.size() != 1) parent.reset();
    const bool signers_moved = !(c.signers == prev_signers);
    const bool company_moved = !(c.company == prev_company);
    // Once a trust list is believed, only a commit that changes nothing but the governance files
    // is a governance change; a comment, a release, a draft or an approval that also changes one
    // changes nothing believed, whoever signed it, and a tree naming a file twice carries none.
    const bool judged_by_rule = prev.signers->established && (signers_moved || company_moved);
    if (judged_by_rule && ((signers_moved && c.signers.repeated) || (company_moved && c.company.repeated)))
      return listed_only(c, prev, signers_moved, company_moved);
    State next = judge_files(c, prev, signers_moved, company_moved, tofu);
    // The trees are compared only where the judgement would take something from the commit: what
    // it only lists is listed either way.
    if (judged_by_rule && parent && !only_lists(prev, next) && !only_governance_changed(c, *parent))
      return listed_only(c, prev, signers_moved, company_moved);
    return next;
  }

  // Whether `next` keeps everything believed in `prev` and only adds to what is listed.
  static bool only_lists(const State& prev, const State& next) {
    auto kept = [](const auto& was, const auto& now) {
      return now.size() >= was.size() &&
             std::equal(was.begin(), was.end(), now.begin(),
                        [](const auto& a, const auto& b) { return a.commit == b.commit; });
    };
    return next.signers->established == prev.signers->established &&
           next.signers->list == prev.signers->list && next.company->settings == prev.company->settings &&
           next.signers->pending_roles.size() == prev.signers->pending_roles.size() &&
           kept(prev.signers->unbelieved, next.signers->unbelieved) &&
           kept(prev.company->unbelieved, next.company->unbelieved);
  }

  State judge_files(const CommitFacts& c, const State& prev, bool signers_moved, bool company_moved,
                    bool tofu) {
    State next = prev;
    const bool vouch_signers = trailer(c.message, kAcceptTrustListTrailer).has_value();
    const bool vouch_company = trailer(c.message, kAcceptCompanyTrailer).has_value();
    if (signers_moved) {
      next.signers = judge_signers(repo_, c, prev.signers, prev.company->settings, tofu);
    } else if (vouch_signers) {
      if (auto accepted = accept_signers(repo_, c, prev.signers)) next.signers = accepted;
    }
    // Company changes are judged by the trust list believed before the commit.
    if (company_moved) {
      next.company = judge_company(repo_, c, prev.company, *prev.signers, false);
    } else if (vouch_company && prev.signers->established) {
      next.company = judge_company(repo_, c, prev.company, *prev.signers, true);
    }
    return next;
  }

  git::RepositoryRef repo_;
  Memo& memo_;
};

// The memos of the repositories of this process, one per common git folder (worktrees of one
// clone share theirs), by the folder's canonical path so that every spelling of it finds the same
// one. The lock guards the map alone and is never held while a memo is in use: the calls of two
// repositories never wait for each other.
class Memos {
 public:
  std::shared_ptr<Memo> of(git::RepositoryRef repo) {
    const char* common = git::common_folder(repo);
    std::string key;
    if (common) {
      std::error_code failed;
      const std::filesystem::path canonical = std::filesystem::weakly_canonical(common, failed);
      key = failed ? std::string(common) : canonical.string();
    }
    const std::lock_guard<std::mutex> hold(lock_);
    std::shared_ptr<Memo>& slot = by_folder_[key];
    if (!slot) {
      slot = std::make_shared<Memo>();
      if (common) {
        const std::filesystem::path folder(common);
        slot->file = folder / kTreeFactsFile;
        slot->root_file = folder / kTrustRootFile;
        slot->kept_file = folder / kKeptWalkFile;
      }
    }
    return slot;
  }

  // A call under way keeps the memo it holds until it ends; the next call starts afresh.
  void clear() {
    const std::lock_guard<std::mutex> hold(lock_);
    by_folder_.clear();
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<Memo>> by_folder_;
};

Memos& memos() {
  static Memos all;
  return all;
}

std::optional<git::Id> released_tip(git::RepositoryRef repo) {
  const std::optional<std::string> branch = find_released_branch(repo);
  if (!branch) return std::nullopt;
  std::optional<git::Commit> commit = git::find_reference_commit(repo, "refs/heads/" + *branch);
  // A released branch without a commit is no released line, as for every released reader.
  if (!commit || !*commit) return std::nullopt;
  return git::commit_id(*commit);
}

// ---- The trust root ----------------------------------------------------------------------------
// Trust on first use happens once per clone: the commit of the first believed trust list is
// recorded in the git folder, and only its descendants carry a believed state. A new root commit
// someone merges or pushes later is never trusted on first use.

std::optional<git::Id> read_pin(const std::filesystem::path& file) {
  try {
    const std::string text = read_regular_text_capped(file, 1024);
    if (text.size() < kHex) return std::nullopt;
    return git::Id::from_hex(std::string_view(text).substr(0, kHex));
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

// Written whole or not at all, and kept across a power cut; false when it could not be.
bool write_pin(const std::filesystem::path& file, const git::Id& id) {
  try {
    replace_file_durably(file, id.hex() + "\n", ErrorKind::GitFailed, 0644, TempName::Unique);
    return true;
  } catch (const CoreError&) {
    return false;
  }
}

// The root tree facts of a commit without writing them out (the caller saves once).
TreeFacts tree_facts_unsaved(git::RepositoryRef repo, Memo& memo, const git::Id& commit) {
  ensure_stored(memo);
  if (auto known = memo.stored.find(commit); known != memo.stored.end()) return known->second;
  CommitFacts facts = facts_of(repo, commit, nullptr, memo.packs);
  remember_tree_facts(memo, facts);
  return TreeFacts{facts.signers, facts.company};
}

// What first use finds on the first-parent line of one commit: the oldest trust list that names
// someone (`list`), none at all (neither set), or a line first use may not trust (`refused`): its
// history reaches more than one root commit, or its first trust list does not read. A list that
// does not read is never passed over for a later one, which anybody could have pushed.
struct FirstUse {
  std::optional<git::Id> list;
  bool refused = false;
};

FirstUse first_trust_list(git::RepositoryRef repo, Memo& memo, const git::Id& start) {
  const std::size_t roots = read_history(repo, memo, start);
  std::vector<std::pair<git::Id, FileAt>> line;
  for (std::optional<git::Id> cur = start; cur;) {
    const CommitFacts& facts = memo.prefetched.at(*cur);
    line.emplace_back(*cur, facts.signers);
    cur = facts.parents.empty() ? std::nullopt : std::optional<git::Id>(facts.parents[0]);
  }
  std::optional<git::Id> last_blob;
  for (auto it = line.rbegin(); it != line.rend(); ++it) {
    const FileAt& signers = it->second;
    if (!signers.blob || (last_blob && *last_blob == *signers.blob)) continue;
    last_blob = signers.blob;
    std::optional<std::vector<Signer>> list = parse_signers(blob_text(repo, signers));
    if (!list) return FirstUse{std::nullopt, true};
    if (list->empty()) continue;
    // Only a history of one root is trusted on first use.
    if (roots != 1) return FirstUse{std::nullopt, true};
    return FirstUse{it->first, false};
  }
  // No list on this line, but one may hang from another root merged in: nothing is then trusted
  // as if the history were empty.
  if (roots > 1) return FirstUse{std::nullopt, true};
  return FirstUse{};
}

// The oldest state of the released branch this clone's reflog still holds: a clone that already
// holds a merged second root when it first runs this version pins what it had before that merge.
std::optional<git::Id> oldest_logged(git::RepositoryRef repo) {
  const std::string line = "refs/heads/" + find_released_branch(repo).value_or("master");
  return git::oldest_logged_target(repo, line.c_str());
}

bool same_optional(const std::optional<git::Id>& a, const std::optional<git::Id>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

void forget_states(Memo& memo) {
  memo.judged.clear();
  memo.kept.reset();
  memo.kept_read = false;
  memo.unkept = 0;
}

// Records `root` as this clone's trust root. Call within a Session.
void pin_to(Memo& memo, const git::Id& root) {
  // Unrecorded (a read-only folder), the pin still holds for this run and is recorded next time.
  if (!memo.root_file.empty()) (void)write_pin(memo.root_file, root);
  memo.pin = root;
  memo.nobody = false;
  forget_states(memo);
}

// Pins the trust root once the released line holds a trust list that first use may trust: the
// first list of a line reaching one root commit only, and one the released tip descends from. The
// lines weighed are the oldest state of the released branch the reflog keeps (a clone that
// already held a merged second root when it first ran this version), the released tip, and the
// company remote's main (which an administrator may have restored since). When a list exists but
// none may be trusted, the clone believes nobody. Call within a Session.
void settle_pin(git::RepositoryRef repo, Memo& memo, const std::optional<git::Id>& tip) {
  if (memo.pin) return;
  if (!memo.pin_read) {
    memo.pin_read = true;
    if (!memo.root_file.empty()) memo.pin = read_pin(memo.root_file);
    if (memo.pin) {
      forget_states(memo);
      return;
    }
  }
  if (!tip) return;
  const std::optional<git::Id> company = git::reference_id(repo, "refs/remotes/origin/main");
  if (memo.unpinned_tip && *memo.unpinned_tip == *tip && same_optional(memo.unpinned_company, company))
    return;
  std::vector<git::Id> lines;
  if (std::optional<git::Id> logged = oldest_logged(repo)) lines.push_back(*logged);
  lines.push_back(*tip);
  if (company) lines.push_back(*company);
  bool refused = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const git::Id& line = lines[i];
    // A line weighed already finds what it found then.
    if (std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const git::Id& earlier) { return earlier == line; }))
      continue;
    const FirstUse found = first_trust_list(repo, memo, line);
    refused = refused || found.refused;
    if (!found.list) continue;
    // The tip's own first-parent line holds the list: the tip descends from it.
    if (line == *tip || git::descendant_of(repo, *tip, *found.list) == 1) {
      pin_to(memo, *found.list);
      return;
    }
  }
  memo.unpinned_tip = tip;
  memo.unpinned_company = company;
  if (refused != memo.nobody) {
    memo.nobody = refused;
    forget_states(memo);
  }
}

// ---- The kept walk --------------------------------------------------------------------------
// A first walk of a long history judges every commit; what it found is kept in the git folder
// (kept_walk.h), so that the next run judges only the commits added since. Kept results hold for
// the commit ids they were found for: a commit's state follows from its own history alone, once
// the trust root is pinned. So the file is read only for the pinned root it was made under, only
// while the released line went on from the tip it was made for (a rewritten or forced line is
// walked anew), and only whole; and it is never needed for an answer: without it, the same
// commits are judged again.
constexpr std::uint64_t kKeptWalkLimit = 256u << 20;
// Commits judged beyond the kept walk before it is written again: a few new commits cost less
// to judge in each run than to rewrite the file for.
constexpr std::size_t kKeptAgain = 256;

// What makes a commit's parents other than its own bytes say: the shallow and graft files.
std::string grafts_digest(git::RepositoryRef repo) {
  const char* common = git::common_folder(repo);
  if (!common) return hash_bytes(std::string_view());
  std::string text;
  for (const char* name : {"shallow", "info/grafts"}) {
    try {
      text += read_regular_text_capped(std::filesystem::path(common) / name, kKeptWalkLimit);
    } catch (const CoreError&) {
      text += "-";
    }
    text += '\0';
  }
  return hash_bytes(text);
}

// Call within a Session, after settle_pin.
void use_kept(git::RepositoryRef repo, Memo& memo, const std::optional<git::Id>& tip) {
  if (memo.kept_read || !memo.pin || memo.nobody || memo.kept_file.empty()) return;
  memo.kept_read = true;
  std::string bytes;
  try {
    bytes = read_regular_text_capped(memo.kept_file, kKeptWalkLimit);
  } catch (const CoreError&) {
    return;
  }
  std::optional<KeptWalk> kept = KeptWalk::read(std::move(bytes));
  if (!kept || kept->scope().pin != *memo.pin || kept->scope().grafts != grafts_digest(repo)) return;
  if (tip && *tip != kept->scope().tip && git::descendant_of(repo, *tip, kept->scope().tip) != 1) return;
  memo.kept = std::move(kept);
}

// Writes what the walks of this run judged, with what the kept walk held, once enough is new.
// Afterwards the judged states are dropped from memory: the file answers for them. A folder that
// cannot be written keeps nothing, and the next run judges again. Call within a Session.
bool keep_walk(git::RepositoryRef repo, Memo& memo, const std::optional<git::Id>& tip) {
  if (!tip || !memo.pin || memo.nobody || memo.kept_file.empty() || memo.unkept == 0) return false;
  if (memo.kept && memo.unkept < kKeptAgain) return false;
  Walker(repo, memo).at(*tip);
  // Which commits the released tip holds: those the kept walk says its own tip held, when the
  // tip went on from it, and those found through the parents of each commit judged since.
  const bool line_kept = memo.kept && (*tip == memo.kept->scope().tip ||
                                       git::descendant_of(repo, *tip, memo.kept->scope().tip) == 1);
  auto kept_on_line = [&](const git::Id& id) {
    if (!line_kept) return false;
    const std::optional<KeptEntry> e = memo.kept->find(id);
    return e && e->on_line;
  };
  // Judged commits whose parents the walk read are marked in their record; the rest are listed.
  const std::uint64_t walk = ++memo.line_walks;
  std::unordered_set<git::Id> on_line;
  for (std::vector<git::Id> todo{*tip}; !todo.empty();) {
    const git::Id id = todo.back();
    todo.pop_back();
    if (kept_on_line(id)) continue;
    if (auto known = memo.judged.find(id); known != memo.judged.end() && known->second.parents_known) {
      if (known->second.on_line_at == walk) continue;
      known->second.on_line_at = walk;
      todo.insert(todo.end(), known->second.parents.begin(), known->second.parents.end());
    } else {
      if (!on_line.insert(id).second) continue;
      git::Commit c = git::lookup_commit(repo, id, "read commit");
      for (const git::Id& p : git::parent_id_values(c.get())) todo.push_back(p);
    }
  }
  std::vector<KeptEntry> entries;
  entries.reserve(memo.judged.size() + (memo.kept ? memo.kept->size() : 0));
  for (const auto& [id, j] : memo.judged) {
    const State* state = j.state.get();
    const Origins& o = j.origins;
    const FileAt& signers = j.signers;
    const FileAt& company = j.company;
    entries.push_back(KeptEntry{id, o.signers, o.company, state->effective_time, state->generation,
                                signers.blob, company.blob, signers.repeated, company.repeated,
                                !state->rooted,
                                j.on_line_at == walk || on_line.count(id) > 0 || kept_on_line(id)});
  }
  if (memo.kept)
    for (std::size_t i = 0; i < memo.kept->size(); ++i)
      if (KeptEntry e = memo.kept->at(i); !memo.judged.count(e.id)) {
        e.on_line = on_line.count(e.id) > 0 || (line_kept && e.on_line);
        entries.push_back(e);
      }
  KeptWalk made = KeptWalk::made(KeptScope{*memo.pin, *tip, grafts_digest(repo)}, std::move(entries));
  try {
    replace_file_durably(memo.kept_file, made.bytes(), ErrorKind::GitFailed);
  } catch (const CoreError&) {
    return false;
  }
  memo.kept = std::move(made);
  memo.kept_read = true;
  memo.unkept = 0;
  memo.judged.clear();
  save_tree_facts(memo);
  memo.stored.clear();
  memo.stored_loaded = false;
  // What the walk took is freed now and the rest of it (libgit2's objects) when the repository is
  // closed: only then is it worth giving the pages back.
  give_back_memory_later();
  return true;
}

// Which blobs the root tree of `commit` names for the two files: what a walk or an earlier run
// found for it, else read from its tree once and kept with the tree facts. Absent when the commit
// or its tree does not read. Call within a Session.
std::optional<TreeFacts> tree_facts_of(git::RepositoryRef repo, Memo& memo, const git::Id& commit) {
  if (auto s = memo.judged.find(commit); s != memo.judged.end())
    return TreeFacts{s->second.signers, s->second.company};
  if (std::optional<KeptEntry> kept = memo.kept ? memo.kept->find(commit) : std::nullopt)
    return TreeFacts{FileAt{kept->signers_blob, kept->signers_repeated},
                     FileAt{kept->company_blob, kept->company_repeated}};
  ensure_stored(memo);
  if (auto known = memo.stored.find(commit); known != memo.stored.end()) return known->second;
  git::Commit c = git::find_commit(repo, commit);
  if (!c) return std::nullopt;
  std::vector<git::RootEntry> entries;
  try {
    entries = git::root_entries(c.get(), {kSignersFile, kCompanyFile}, "read commit tree", memo.packs);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  CommitFacts facts;
  facts.id = commit;
  facts.signers = file_at(entries[0]);
  facts.company = file_at(entries[1]);
  remember_tree_facts(memo, facts);
  save_tree_facts(memo);
  return TreeFacts{facts.signers, facts.company};
}

// ---- One call's set-up -----------------------------------------------------------------------

#ifdef PEXA_TEST_BUILD
TestHook<std::filesystem::path> g_setup_hook;
#endif

// What every call of the believed state does first: it takes its repository's memo and holds its
// lock until the call ends, reads the packs for this call only, and, as far as `Setup` asks,
// reads the released tip, settles the trust root and reads the kept walk when it fits.
class Session {
 public:
  enum class Setup {
    Memo,  // the memo alone: the tree facts of a commit
    Pin,   // and the trust root
    Kept,  // and the kept walk: the states of commits
  };
  // What a call needs of the released line: with `Line::Required` and no released tip there is
  // nothing to set up, and the session is false.
  enum class Line { Optional, Required };

  Session(git::RepositoryRef repo, Setup setup, Line line = Line::Optional) : repo_(repo) {
    if (setup != Setup::Memo || line == Line::Required) tip_ = released_tip(repo);
    if (line == Line::Required && !tip_) return;
    memo_ = memos().of(repo);
    hold_ = std::unique_lock<std::mutex>(memo_->lock);
    packs_.emplace(repo, *memo_);
    signers_parsed_.use(memo_->signers_parsed);
#ifdef PEXA_TEST_BUILD
    if (!memo_->file.empty()) g_setup_hook.fire(memo_->file.parent_path());
#endif
    if (setup == Setup::Memo) return;
    settle_pin(repo, *memo_, tip_);
    if (setup == Setup::Kept) use_kept(repo, *memo_, tip_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  explicit operator bool() const { return memo_ != nullptr; }
  Memo& memo() const { return *memo_; }
  // The released tip; absent under `Setup::Memo` unless the line is required.
  const std::optional<git::Id>& tip() const { return tip_; }
  Walker walker() const { return Walker(repo_, *memo_); }
  // Keeps the walk of this call once enough of it is new (keep_walk).
  void keep() const { keep_walk(repo_, *memo_, tip_); }

 private:
  git::RepositoryRef repo_;
  std::optional<git::Id> tip_;
  std::shared_ptr<Memo> memo_;
  std::unique_lock<std::mutex> hold_;
  // The trust lists this thread parses during the call reuse the repository's entries.
  struct ParsedSigners {
    KeptSigners* outer = nullptr;
    bool used = false;
    void use(KeptSigners& kept) {
      outer = std::exchange(t_kept_signers, &kept);
      used = true;
    }
    ~ParsedSigners() {
      if (used) t_kept_signers = outer;
    }
  } signers_parsed_;
  // Last, so the call's reader of the packs ends before the lock is let go.
  std::optional<PacksOfCall> packs_;
};

// The bytes of the blob, or absent when there is none or it does not read.
std::optional<std::string> blob_bytes(git::RepositoryRef repo, const FileAt& f) {
  if (!f.blob || f.repeated) return std::nullopt;
  git::Blob blob = git::find_blob(repo, *f.blob);
  if (!blob) return std::nullopt;
  return git::blob_bytes(blob.get());
}

// The blob that `file` is in the root tree of `commit`.
std::optional<FileAt> governance_blob_at(const Session& call, git::RepositoryRef repo, const git::Id& commit,
                                         std::string_view file) {
  std::optional<TreeFacts> facts = tree_facts_of(repo, call.memo(), commit);
  if (!facts) return std::nullopt;
  return file == kSignersFile ? facts->signers : facts->company;
}

std::optional<std::string> released_text(git::RepositoryRef repo, const char* name) {
  return released_governance_file(repo, name);
}

}  // namespace

std::string_view to_text(ChangeKind kind) noexcept {
  switch (kind) {
    case ChangeKind::Added:
      return "added";
    case ChangeKind::Removed:
      return "removed";
    case ChangeKind::Role:
      return "role";
    case ChangeKind::Validity:
      return "validity";
    case ChangeKind::Identity:
      return "identity";
    case ChangeKind::Renamed:
      return "renamed";
    case ChangeKind::FileRemoved:
      return "file_removed";
    case ChangeKind::Unreadable:
      return "unreadable";
    case ChangeKind::Details:
      return "details";
    case ChangeKind::Domains:
      return "domains";
    case ChangeKind::ReviewPolicy:
      return "review_policy";
    case ChangeKind::Exclusions:
      return "exclusions";
    case ChangeKind::Processes:
      return "processes";
    case ChangeKind::Accounts:
      return "accounts";
    case ChangeKind::Merge:
      return "merge";
    case ChangeKind::OtherRoot:
      return "other_root";
    case ChangeKind::DatedAhead:
      return "dated_ahead";
    case ChangeKind::Key:
      return "key";
  }
  return "";
}

namespace {

// The state at `commit`, else at the released tip; null when there is no released tip.
std::shared_ptr<const State> state_of(git::RepositoryRef repo, const std::optional<git::Id>& commit) {
  const Session call(repo, Session::Setup::Kept, commit ? Session::Line::Optional : Session::Line::Required);
  if (!call) return nullptr;
  std::shared_ptr<const State> state = call.walker().at(commit ? *commit : *call.tip());
  save_tree_facts(call.memo());
  call.keep();
  return state;
}

std::shared_ptr<const State> released_state(git::RepositoryRef repo) { return state_of(repo, std::nullopt); }

std::shared_ptr<const State> state_at(git::RepositoryRef repo, const git::Id& commit) {
  return state_of(repo, commit);
}

std::optional<git::Id> trust_root(git::RepositoryRef repo) {
  const Session call(repo, Session::Setup::Pin);
  save_tree_facts(call.memo());
  return call.memo().pin;
}

std::vector<UnbelievedChange> refused_incoming(git::RepositoryRef repo, const git::Id& local,
                                               const git::Id& remote, std::int64_t now) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const Session call(repo, Session::Setup::Kept);
  Walker walker = call.walker();
  std::shared_ptr<const State> there = walker.at(remote);
  save_tree_facts(call.memo());
  std::vector<UnbelievedChange> out;
  auto refusal = [&](const git::Id& id, ChangeKind kind) {
    git::Commit c = git::lookup_commit(repo, id, "read commit");
    const std::string hex = id.hex();
    out.push_back(UnbelievedChange{hex,
                                   hex.substr(0, 7),
                                   git::author_of(c.get()).name,
                                   git::commit_time(c.get()),
                                   "",
                                   {{kind, "", "", ""}}});
  };
  if (!there->rooted) {
    refusal(remote, ChangeKind::OtherRoot);
    return out;
  }
  // A root commit the local line does not hold yet comes in with its own history, whatever the
  // first-parent line says: the released line never takes one in.
  const auto incoming = git::commits_not_in(repo, remote, local);
  for (const git::Id id : incoming) {
    git::Commit c = git::lookup_commit(repo, id, "read commit");
    if (git::parent_id_values(c.get()).empty()) refusal(id, ChangeKind::OtherRoot);
  }
  for (const git::Id id : incoming) {
    const State& s = *walker.at(id);
    if (s.refused) refusal(id, ChangeKind::Merge);
    git::Commit c = git::lookup_commit(repo, id, "read commit");
    if (git::commit_time(c.get()) > now + kDay) refusal(id, ChangeKind::DatedAhead);
  }
  call.keep();
  return out;
}

std::optional<std::string> released_governance_file(git::RepositoryRef repo, std::string_view file) {
  std::optional<FileAt> blob;
  {
    const Session call(repo, Session::Setup::Memo, Session::Line::Required);
    if (!call) return std::nullopt;
    blob = governance_blob_at(call, repo, *call.tip(), file);
  }
  if (!blob) throw CoreError(ErrorKind::GitFailed, "read released tree");
  return blob_bytes(repo, *blob);
}

std::optional<std::string> governance_file_at(git::RepositoryRef repo, const git::Id& commit,
                                              std::string_view file) {
  std::optional<FileAt> blob;
  {
    const Session call(repo, Session::Setup::Memo);
    blob = governance_blob_at(call, repo, commit, file);
  }
  if (!blob) return std::nullopt;
  std::optional<std::string> text = blob_bytes(repo, *blob);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::shared_ptr<const State> released_state(const OpenedRepository& repo) {
  return released_state(repo.handle());
}

std::shared_ptr<const State> state_at(const OpenedRepository& repo, const git::Id& commit) {
  return state_at(repo.handle(), commit);
}

std::optional<git::Id> trust_root(const OpenedRepository& repo) { return trust_root(repo.handle()); }

std::optional<bool> released_line_holds(const OpenedRepository& opened, const git::Id& commit) {
  const Session call(opened.handle(), Session::Setup::Kept, Session::Line::Required);
  if (!call) return std::nullopt;
  const Memo& memo = call.memo();
  if (!memo.kept || *call.tip() != memo.kept->scope().tip) return std::nullopt;
  const std::optional<KeptEntry> e = memo.kept->find(commit);
  if (!e) return std::nullopt;
  return e->on_line;
}

std::vector<UnbelievedChange> refused_incoming(const OpenedRepository& repo, const git::Id& local,
                                               const git::Id& remote, std::int64_t now) {
  return refused_incoming(repo.handle(), local, remote, now);
}

std::optional<std::string> released_governance_file(const OpenedRepository& repo, std::string_view file) {
  return released_governance_file(repo.handle(), file);
}

std::optional<std::string> governance_file_at(const OpenedRepository& repo, const git::Id& commit,
                                              std::string_view file) {
  return governance_file_at(repo.handle(), commit, file);
}

std::optional<std::string> believed_file_text(const OpenedRepository& repo, const git::Id& commit,
                                              std::string_view file) {
  std::shared_ptr<const State> state = state_at(repo.handle(), commit);
  if (!state || !state->rooted || !state->signers->established) return std::nullopt;
  if (file == kSignersFile) return signers_pretty(state->signers->list);
  if (!state->company->settings) return std::nullopt;
  return company_pretty(*state->company->settings);
}

void clear_cache() { memos().clear(); }

#ifdef PEXA_TEST_BUILD
void set_setup_hook_for_tests(std::function<void(const std::filesystem::path& common_folder)> hook) {
  g_setup_hook.set(std::move(hook));
}
#endif

namespace {

// The start a trust list at `commit` gives: its first administrator, else its first entry.
TrustStart start_of(git::RepositoryRef repo, const git::Id& commit, const std::vector<Signer>& list) {
  const Signer* first = &list.front();
  for (const Signer& s : list)
    if (s.role == Role::Admin) {
      first = &s;
      break;
    }
  git::Commit c = git::lookup_commit(repo, commit, "read commit");
  return TrustStart{commit.hex(), first->name, fingerprint(first->public_key).value_or(""),
                    utc_date_of_epoch(git::commit_time(c.get()))};
}

// The list a commit's trust list names, when it reads and names someone.
std::optional<std::vector<Signer>> named_list(git::RepositoryRef repo, Memo& memo, const git::Id& commit) {
  const FileAt signers = tree_facts_unsaved(repo, memo, commit).signers;
  if (!signers.blob) return std::nullopt;
  std::optional<std::vector<Signer>> list = parse_signers(blob_text(repo, signers));
  if (!list || list->empty()) return std::nullopt;
  return list;
}

// For each root commit the released line and the company's main reach, where its line would
// start: the oldest commit whose first-parent line ends at that root and whose trust list names
// someone. Roots without one are left out. Call within a Session.
std::vector<TrustStart> starts_of_roots(git::RepositoryRef repo, Memo& memo, const git::Id& tip) {
  constexpr std::size_t kRootsShown = 16;
  std::vector<git::Id> tips{tip};
  if (std::optional<git::Id> company = git::reference_id(repo, "refs/remotes/origin/main"))
    tips.push_back(*company);
  std::vector<TrustStart> out;
  std::unordered_map<git::Id, bool> settled;  // by root
  for (const git::Id& from : tips) {
    for (const auto& [commit, root] : git::commits_with_first_parent_root(repo, from)) {
      if (settled.count(root)) continue;
      const FileAt signers = tree_facts_unsaved(repo, memo, commit).signers;
      if (!signers.blob) continue;
      std::optional<std::vector<Signer>> list = parse_signers(blob_text(repo, signers));
      if (list && list->empty()) continue;
      // A first list that does not read starts nothing on its line, as for first use.
      settled[root] = true;
      if (list) out.push_back(start_of(repo, commit, *list));
      if (out.size() >= kRootsShown) break;
    }
  }
  save_tree_facts(memo);
  return out;
}

TrustOrigin trust_origin_locked(git::RepositoryRef repo, Memo& memo, const std::optional<git::Id>& tip) {
  TrustOrigin origin;
  if (memo.pin) {
    if (std::optional<std::vector<Signer>> list = named_list(repo, memo, *memo.pin))
      origin.root = start_of(repo, *memo.pin, *list);
    save_tree_facts(memo);
    return origin;
  }
  origin.nobody = memo.nobody;
  if (memo.nobody && tip) origin.roots = starts_of_roots(repo, memo, *tip);
  return origin;
}

}  // namespace

TrustOrigin trust_origin(const OpenedRepository& opened) {
  git::RepositoryRef repo = opened.handle();
  const Session call(repo, Session::Setup::Pin);
  return trust_origin_locked(repo, call.memo(), call.tip());
}

TrustStart pin_trust_root(const OpenedRepository& opened, std::string_view commit) {
  git::RepositoryRef repo = opened.handle();
  const Session call(repo, Session::Setup::Pin);
  Memo& memo = call.memo();
  const std::optional<git::Id>& tip = call.tip();
  std::string named(commit);
  for (char& ch : named) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto names = [&](const TrustStart& s) {
    return named.size() >= 7 && named.size() <= s.commit.size() &&
           s.commit.compare(0, named.size(), named) == 0;
  };
  if (memo.pin) {
    TrustOrigin here = trust_origin_locked(repo, memo, tip);
    if (here.root && names(*here.root)) return *here.root;
    fail(ErrorKind::TrustRootPinned, "this clone already trusts another root");
  }
  if (!tip) fail(ErrorKind::NotATrustRoot, "the released line holds no trust list");
  std::optional<TrustStart> chosen;
  for (const TrustStart& s : starts_of_roots(repo, memo, *tip)) {
    if (!names(s)) continue;
    if (chosen) fail(ErrorKind::NotATrustRoot, "the commit is named by too few digits");
    chosen = s;
  }
  if (!chosen) fail(ErrorKind::NotATrustRoot, "no root of the released line starts there");
  const git::Id root = *git::Id::from_hex(chosen->commit);
  // A start only the company's main holds would trust nothing this clone's line carries.
  if (root != *tip && git::descendant_of(repo, *tip, root) != 1)
    fail(ErrorKind::NotATrustRoot, "the released line does not descend from it");
  pin_to(memo, root);
  return *chosen;
}

namespace {

// The parsed content of a file in the released tip equals the believed one (a missing believed
// company equals a missing file).
bool released_file_believed(git::RepositoryRef repo, std::string_view file) {
  std::shared_ptr<const State> state = released_state(repo);
  if (!state) return true;
  const bool signers = file == kSignersFile;
  std::optional<std::string> text = released_text(repo, signers ? kSignersFile : kCompanyFile);
  if (signers) {
    if (!state->signers->established) return true;
    // Parsed with what the walk kept of the list it read last, which is most often this one.
    const Session call(repo, Session::Setup::Memo);
    std::optional<std::vector<Signer>> list = parse_signers(text);
    return list && *list == state->signers->list;
  }
  if (!state->signers->established && !text) return true;
  std::optional<CompanySettings> settings = text ? parse_company(*text) : std::nullopt;
  return (text.has_value() == state->company->settings.has_value()) && settings == state->company->settings;
}

}  // namespace

Report report(const OpenedRepository& opened) {
  git::RepositoryRef repo = opened.handle();
  Report r;
  std::shared_ptr<const State> state = released_state(repo);
  if (!state) return r;
  if (!released_file_believed(repo, kSignersFile))
    r.changes.insert(r.changes.end(), state->signers->unbelieved.begin(), state->signers->unbelieved.end());
  if (!released_file_believed(repo, kCompanyFile))
    r.changes.insert(r.changes.end(), state->company->unbelieved.begin(), state->company->unbelieved.end());
  // What keeps a sync from taking the remote's line is shown with the rest.
  const std::optional<git::Id> local = released_tip(repo);
  const std::optional<git::Id> remote = git::reference_id(repo, "refs/remotes/origin/main");
  if (local && remote && *local != *remote && git::descendant_of(repo, *local, *remote) != 1) {
    std::vector<UnbelievedChange> held = refused_incoming(repo, *local, *remote, std::time(nullptr));
    r.changes.insert(r.changes.end(), held.begin(), held.end());
  }
  std::stable_sort(r.changes.begin(), r.changes.end(),
                   [](const UnbelievedChange& a, const UnbelievedChange& b) { return a.time < b.time; });
  r.pending_roles = state->signers->pending_roles;
  r.trust = trust_origin(opened);
  return r;
}

void align_work_tree(const OpenedRepository& path, std::string_view file) {
  git::RepositoryRef repo = path.handle();
  if (!released_branch_checked_out(repo)) return;
  std::shared_ptr<const State> state = released_state(repo);
  if (!state || !state->signers->established) return;
  // Also when the released file reads as believed: a checkout of a tree that names the file twice,
  // or anyone's hand, may have left other content in the work tree than the commit holds.
  const std::filesystem::path& root = path.root();
  if (file == kSignersFile) {
    std::vector<Signer> here;
    try {
      here = read_signers(path);
    } catch (const CoreError&) {
      here = {};
    }
    if (here != state->signers->list || !std::filesystem::exists(root / kSignersFile))
      write_signers(path, state->signers->list);
    return;
  }
  const std::optional<CompanySettings>& believed = state->company->settings;
  std::optional<CompanySettings> here;
  const bool present = std::filesystem::exists(root / kCompanyFile);
  if (present) {
    try {
      here = read_company(path);
    } catch (const CoreError&) {
    }
  }
  if (believed) {
    if (!present || here != believed) write_company(path, *believed);
  } else if (present) {
    std::filesystem::remove(checked_worktree_path(root, kCompanyFile));
  }
}

void commit_governance_file(const OpenedRepository& path, std::string_view file, std::string_view message,
                            std::string_view author, const DeviceKey& key, IndexUpdate index) {
  git::RepositoryRef repo = path.handle();
  const std::optional<git::Id> before = git::reference_id(repo, "HEAD");
  commit_file_if_changed(path, file, message, author, key, index);
  if (!before) return;
  const std::optional<git::Id> after = git::reference_id(repo, "HEAD");
  if (!after) return;
  if (*before != *after || !released_branch_checked_out(repo)) return;
  if (released_file_believed(repo, file)) return;
  // The tree is unchanged and says what no administrator signed: vouch for it by name.
  const char* name = file == kSignersFile ? kSignersFile : kCompanyFile;
  std::optional<std::string> text = released_text(repo, name);
  std::string_view trailer_name = file == kSignersFile ? kAcceptTrustListTrailer : kAcceptCompanyTrailer;
  git::Commit head = git::lookup_commit(repo, *before, "HEAD commit");
  git::Tree tree = git::commit_tree(head.get(), "HEAD tree");
  git::Reference head_ref = git::head(repo, "resolve HEAD");
  write_signed_commit_with_trailers(path, git::reference_name(head_ref.get()), git::tree_id(tree),
                                    {git::commit_id(head)}, message,
                                    {std::string(trailer_name) + ": " + content_digest(text)}, author, key);
}

bool accept_changes(const OpenedRepository& path, std::string_view author, const DeviceKey& key) {
  require_released_branch(path);
  git::RepositoryRef repo = path.handle();
  Report r = report(path);
  if (r.changes.empty()) return false;
  std::vector<std::string> trailers;
  for (const UnbelievedChange& c : r.changes)
    trailers.push_back(std::string(kAcceptedCommitTrailer) + ": " + c.commit);
  if (!released_file_believed(repo, kSignersFile))
    trailers.push_back(std::string(kAcceptTrustListTrailer) + ": " +
                       content_digest(released_text(repo, kSignersFile)));
  if (!released_file_believed(repo, kCompanyFile))
    trailers.push_back(std::string(kAcceptCompanyTrailer) + ": " +
                       content_digest(released_text(repo, kCompanyFile)));
  git::Reference head_ref = git::head(repo, "resolve HEAD");
  git::Commit head = git::peeled_commit(head_ref.get(), "HEAD commit");
  git::Tree tree = git::commit_tree(head.get(), "HEAD tree");
  write_signed_commit_with_trailers(
      path, git::reference_name(head_ref.get()), git::tree_id(tree), {git::commit_id(head)},
      "Accept changes to the trust list and company settings", trailers, author, key);
  return true;
}

}  // namespace pexa::believed

namespace pexa {
namespace {

// The released line's settings; `work_tree` reads them when that line has none.
// The released line's settings are the believed ones; once a trust list is believed, settings no
// administrator signed count as absent (the defaults).
template <class WorkTree>
CompanySettings released_company(const OpenedRepository& r, WorkTree&& work_tree) {
  std::shared_ptr<const believed::State> state = believed::released_state(r);
  std::optional<std::string> text = believed::released_governance_file(r, kCompanyFile);
  if (state && state->signers->established) {
    if (state->company->settings) return *state->company->settings;
    // Never the work tree's file once a list is believed: a checkout of a tree naming the file
    // twice writes one nobody believed there.
    return CompanySettings{};
  }
  return text ? company_from_text(*text) : work_tree();
}

}  // namespace

CompanySettings read_company_released(const OpenedRepository& repo) {
  return released_company(repo, [&] { return read_company(repo); });
}

}  // namespace pexa
