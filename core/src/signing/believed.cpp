#include "signing/believed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/paths.h"
#include "signing/commits.h"
#include "signing/sshsig.h"
#include "store/dates.h"
#include "store/document.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa::believed {
namespace {

using json::Json;

// ---- Reading one commit ---------------------------------------------------------------------

struct FileAt {
  std::optional<git_oid> blob;  // none when the tree has no such blob
  bool operator==(const FileAt& o) const {
    if (blob.has_value() != o.blob.has_value()) return false;
    return !blob || git::same_id(*blob, *o.blob);
  }
};

FileAt file_at(const git_tree* tree, const char* name) { return FileAt{git::top_blob_id(tree, name)}; }

std::optional<std::string> blob_text(git_repository* repo, const FileAt& f) {
  if (!f.blob) return std::nullopt;
  git::Blob blob = git::lookup_blob(repo, *f.blob, "read governance file");
  return git::blob_bytes(blob.get());
}

// The commit's signing key when its "gpgsig" header is an SSH signature in namespace "git" over
// the commit text, made by the key it names.
std::optional<PublicKey> commit_signer(git_repository* repo, const git_oid& id) {
  std::optional<git::CommitSignature> signed_commit = git::commit_signature(repo, id);
  if (!signed_commit) return std::nullopt;
  const std::string& armour = signed_commit->signature;
  std::optional<PublicKey> key = sshsig_public_key(armour);
  if (!key || !sshsig_verify(armour, kGitNamespace, signed_commit->signed_data, *key)) return std::nullopt;
  return key;
}

struct CommitFacts {
  git_oid id{};
  std::int64_t time = 0;
  std::string author;
  std::string message;
  FileAt signers;
  FileAt company;
  std::vector<git_oid> parents;
};

// The two governance blobs a commit's root tree names, when already known.
struct TreeFacts {
  FileAt signers;
  FileAt company;
};

CommitFacts facts_of(git_repository* repo, const git_oid& id, const TreeFacts* known) {
  git::Commit c = git::lookup_commit(repo, id, "read commit");
  CommitFacts f;
  f.id = id;
  f.time = git::commit_time(c.get());
  const git_signature* who = git::commit_author(c.get());
  f.author = who && who->name ? who->name : "";
  f.message = git::commit_message_of(c.get());
  if (known) {
    f.signers = known->signers;
    f.company = known->company;
  } else {
    git::Tree tree = git::commit_tree(c.get(), "read commit tree");
    f.signers = file_at(tree.get(), kSignersFile);
    f.company = file_at(tree.get(), kCompanyFile);
  }
  f.parents = git::parent_ids(c.get());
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

std::vector<ChangeItem> signers_changes(const std::vector<Signer>& before, const std::vector<Signer>& after) {
  std::vector<ChangeItem> out;
  auto same_key = [](const Signer& a, const Signer& b) {
    return openssh_keys_match(a.public_key, b.public_key);
  };
  for (const Signer& s : after) {
    auto it = std::find_if(before.begin(), before.end(), [&](const Signer& b) { return same_key(s, b); });
    if (it == before.end()) {
      out.push_back({"added", s.name, "", s.role});
      continue;
    }
    if (it->name != s.name) out.push_back({"renamed", it->name, it->name, s.name});
    if (it->role != s.role) out.push_back({"role", s.name, it->role, s.role});
    if (it->valid_from != s.valid_from || it->valid_until != s.valid_until || it->revoked_at != s.revoked_at)
      out.push_back({"validity", s.name, "", ""});
    if (it->email != s.email || it->attestation != s.attestation)
      out.push_back({"identity", s.name, it->email.value_or(""), s.email.value_or("")});
  }
  for (const Signer& b : before)
    if (std::none_of(after.begin(), after.end(), [&](const Signer& s) { return same_key(s, b); }))
      out.push_back({"removed", b.name, b.role, ""});
  return out;
}

std::vector<ChangeItem> company_changes(const CompanySettings& a, const CompanySettings& b) {
  std::vector<ChangeItem> out;
  if (a.schema != b.schema || a.name != b.name || a.address != b.address || a.contact != b.contact ||
      a.vat_id != b.vat_id)
    out.push_back({"details", "", "", ""});
  if (a.domains != b.domains) out.push_back({"domains", "", "", ""});
  if (a.review_policy != b.review_policy) out.push_back({"review_policy", "", "", ""});
  if (a.exclusions != b.exclusions) out.push_back({"exclusions", "", "", ""});
  if (a.processes != b.processes) out.push_back({"processes", "", "", ""});
  if (a.accounts != b.accounts) out.push_back({"accounts", "", "", ""});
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
  if (before.name != after.name) return false;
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
};

// A join (or a rejoin of a former entry) is believed up to "author" with a valid attestation and
// "reader" without; the invited role above that waits for an administrator.
Signer capped_join(Signer entry, const std::optional<CompanySettings>& company,
                   std::optional<PendingRole>& pending, const std::string& commit) {
  const bool attested = has_valid_attestation(entry, company);
  const int cap = attested ? 1 : 0;
  if (role_rank(entry.role) > cap || (cap == 0 && entry.role != "reader")) {
    if (attested && role_rank(entry.role) > cap)
      pending = PendingRole{entry.public_key, entry.name, entry.email.value_or(""), entry.role, commit};
    entry.role = attested ? "author" : "reader";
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
  std::vector<Signer> believed_mine;
  if (mine_before.empty()) {
    if (mine_after.size() != 1) return v;
    v.join = true;
    believed_mine.push_back(capped_join(mine_after[0], company, v.pending_role, commit));
  } else {
    const Signer& was = mine_before[0];
    const Signer& now = mine_after[0];
    const bool rejoin = was.valid_until && !was.revoked_at && !now.valid_until && !now.revoked_at;
    if (rejoin) {
      // Coming back takes an invitation, so an attested identity; an expired entry may sign it.
      if (!start_not_earlier(was.valid_from, now.valid_from) || !has_valid_attestation(now, company))
        return v;
      v.join = true;
      believed_mine.push_back(capped_join(now, company, v.pending_role, commit));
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
  bool admin() const { return entry && entry->role == "admin"; }
};

Signed signer_of(git_repository* repo, const CommitFacts& c, const SignersPart& trust) {
  Signed s;
  s.key = commit_signer(repo, c.id);
  if (!s.key) return s;
  const Signer* e = first_signer_with_key(trust.list, *s.key);
  if (e && !window_violation(*e, c.time)) s.entry = e;
  return s;
}

UnbelievedChange unbelieved(const CommitFacts& c, std::string_view file, std::vector<ChangeItem> what) {
  std::string id = git::oid_hex(c.id);
  return UnbelievedChange{id, id.substr(0, 7), c.author, c.time, std::string(file), std::move(what)};
}

std::optional<std::vector<Signer>> parse_signers(const std::optional<std::string>& text) {
  if (!text) return std::vector<Signer>{};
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
std::shared_ptr<const SignersPart> judge_signers(git_repository* repo, const CommitFacts& c,
                                                 const std::shared_ptr<const SignersPart>& prev,
                                                 const std::optional<CompanySettings>& company, bool tofu) {
  std::optional<std::string> text = blob_text(repo, c.signers);
  std::optional<std::vector<Signer>> list = parse_signers(text);
  auto next = std::make_shared<SignersPart>(*prev);
  const std::string id = git::oid_hex(c.id);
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
    if (text) next->unbelieved.push_back(unbelieved(c, kSignersFile, {{"added", "", "", ""}}));
    return next;
  }
  Signed s = signer_of(repo, c, *prev);
  std::vector<ChangeItem> what;
  if (!text)
    what.push_back(ChangeItem{"file_removed", "", "", ""});
  else if (!list)
    what.push_back(ChangeItem{"unreadable", "", "", ""});
  else
    what = signers_changes(prev->list, *list);
  if (list && s.admin()) {
    next->list = std::move(*list);
    next->unbelieved.clear();
  } else if (list && s.key) {
    Verdict v = judge_non_admin(prev->list, *list, *s.key, company, id);
    // A signer whose believed entry is out of validity changes nothing but by coming back.
    const bool listed = first_signer_with_key(prev->list, *s.key) != nullptr;
    if (!v.believed || (listed && !s.entry && !v.join)) {
      next->unbelieved.push_back(unbelieved(c, kSignersFile, std::move(what)));
      return next;
    }
    next->list = std::move(v.list);
    if (v.pending_role) next->pending_roles.push_back(*v.pending_role);
    // The others' entries are as believed, so nothing unbelieved is left in the file but a
    // held-back role.
    next->unbelieved.clear();
  } else {
    next->unbelieved.push_back(unbelieved(c, kSignersFile, std::move(what)));
    return next;
  }
  settle_pending_roles(*next);
  return next;
}

std::shared_ptr<const SignersPart> accept_signers(git_repository* repo, const CommitFacts& c,
                                                  const std::shared_ptr<const SignersPart>& prev) {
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

std::shared_ptr<const CompanyPart> judge_company(git_repository* repo, const CommitFacts& c,
                                                 const std::shared_ptr<const CompanyPart>& prev,
                                                 const SignersPart& trust, bool by_trailer) {
  std::optional<std::string> text = blob_text(repo, c.company);
  std::optional<CompanySettings> settings = text ? parse_company(*text) : std::nullopt;
  auto next = std::make_shared<CompanyPart>(*prev);
  const bool readable = !text || settings;
  if (by_trailer && !accepted_by_trailer(c, kAcceptCompanyTrailer, text)) return prev;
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
    what.push_back({"file_removed", "", "", ""});
  else if (!settings)
    what.push_back({"unreadable", "", "", ""});
  else
    what = company_changes(prev->settings.value_or(CompanySettings{}), *settings);
  next->unbelieved.push_back(unbelieved(c, kCompanyFile, std::move(what)));
  return next;
}

// ---- The cache --------------------------------------------------------------------------------

struct OidHash {
  std::size_t operator()(const git_oid& o) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, o.id, sizeof h);
    return h;
  }
};
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git::same_id(a, b); }
};

struct Memo {
  std::unordered_map<git_oid, std::shared_ptr<const State>, OidHash, OidEq> states;
  std::unordered_map<git_oid, FileAt, OidHash, OidEq> signers_at, company_at;
  // The tree facts of earlier runs, and those found since that are not yet in the file.
  std::unordered_map<git_oid, TreeFacts, OidHash, OidEq> stored;
  std::string unsaved;
  std::filesystem::path file;
};

// ---- Tree facts kept between runs ----------------------------------------------------------------
// Which blobs a commit's root tree names for the two files never changes for that commit, but a
// large company's root tree costs a millisecond or more to read, and the first walk reads one for
// every commit of the released history. So they are kept in the git folder, a line a commit:
// "<commit> <trust-list blob or -> <settings blob or ->". Judgements are not kept: they are cheap
// and follow the program's rules of the day. A line torn by a kill is skipped, and a commit it
// names is read again.
constexpr const char* kTreeFactsFile = "pexa-governance-trees";
constexpr std::uint64_t kTreeFactsLimit = 64u << 20;
constexpr std::size_t kHex = GIT_OID_HEXSZ;

bool parse_blob(std::string_view text, FileAt& out) {
  if (text == "-") {
    out = {};
    return true;
  }
  if (text.size() != kHex) return false;
  std::optional<git_oid> id = git::parse_id(text);
  if (!id) return false;
  out = FileAt{*id};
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
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    std::optional<git_oid> commit;
    TreeFacts facts;
    if (b == std::string_view::npos || a != kHex || !(commit = git::parse_id(line.substr(0, kHex))) ||
        !parse_blob(line.substr(a + 1, b - a - 1), facts.signers) ||
        !parse_blob(line.substr(b + 1), facts.company))
      continue;
    memo.stored[*commit] = facts;
  }
}

std::string blob_text_of(const FileAt& f) {
  if (!f.blob) return "-";
  return git::oid_hex(*f.blob);
}

void remember_tree_facts(Memo& memo, const CommitFacts& c) {
  memo.stored[c.id] = TreeFacts{c.signers, c.company};
  memo.unsaved +=
      blob_text_of(FileAt{c.id}) + ' ' + blob_text_of(c.signers) + ' ' + blob_text_of(c.company) + '\n';
}

// Appends in one write; the leading line feed ends a line a killed run may have torn. Another
// program appending at the same time costs at most a repeated line. A failure keeps nothing back
// but time: the next run reads those trees again.
void save_tree_facts(Memo& memo) {
  if (memo.unsaved.empty() || memo.file.empty()) return;
  const std::string batch = '\n' + memo.unsaved;
  memo.unsaved.clear();
  const int fd = ::open(memo.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, batch.data(), batch.size());
  (void)n;
  ::close(fd);
}

std::mutex g_lock;
std::map<std::string, std::shared_ptr<Memo>> g_memos;  // by the repository's common folder

const std::shared_ptr<const State>& empty_state() {
  static const std::shared_ptr<const State> s =
      std::make_shared<State>(State{std::make_shared<SignersPart>(), std::make_shared<CompanyPart>()});
  return s;
}

class Walker {
 public:
  Walker(git_repository* repo, Memo& memo) : repo_(repo), memo_(memo) {}

  // The state at `id`; its first-parent history is walked back to a known state, oldest first.
  std::shared_ptr<const State> at(const git_oid& id, bool tofu) {
    std::vector<CommitFacts> chain;
    git_oid cur = id;
    while (!memo_.states.count(cur)) {
      auto known = memo_.stored.find(cur);
      chain.push_back(facts_of(repo_, cur, known == memo_.stored.end() ? nullptr : &known->second));
      if (known == memo_.stored.end()) remember_tree_facts(memo_, chain.back());
      if (chain.back().parents.empty()) break;
      cur = chain.back().parents[0];
    }
    std::shared_ptr<const State> state;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      state = step(*it, tofu);
      memo_.states[it->id] = state;
      memo_.signers_at[it->id] = it->signers;
      memo_.company_at[it->id] = it->company;
    }
    return memo_.states.at(id);
  }

 private:
  FileAt signers_of(const git_oid& id) { return memo_.signers_at.at(id); }
  FileAt company_of(const git_oid& id) { return memo_.company_at.at(id); }

  std::shared_ptr<const State> step(const CommitFacts& c, bool tofu) {
    if (c.parents.empty()) return std::make_shared<State>(judge(c, *empty_state(), FileAt{}, FileAt{}, tofu));
    const git_oid& p1 = c.parents[0];
    std::shared_ptr<const State> first = memo_.states.at(p1);
    State out = judge(c, *first, signers_of(p1), company_of(p1), tofu);
    if (c.parents.size() == 1) return std::make_shared<State>(std::move(out));
    // A merge takes, per file, the believed state of a parent whose file it kept; a file that
    // equals neither is judged against each side in turn.
    bool signers_done = signers_of(p1) == c.signers || believed_change(*first->signers, *out.signers);
    bool company_done = company_of(p1) == c.company || believed_change(*first->company, *out.company);
    for (std::size_t i = 1; i < c.parents.size(); ++i) {
      std::shared_ptr<const State> side = at(c.parents[i], false);
      const git_oid& p = c.parents[i];
      if (!signers_done && signers_of(p) == c.signers) {
        out.signers = side->signers;
        signers_done = true;
      }
      if (!company_done && company_of(p) == c.company) {
        out.company = side->company;
        company_done = true;
      }
      if (signers_done && company_done) break;
      State other = judge(c, *side, signers_of(p), company_of(p), false);
      if (!signers_done && believed_change(*side->signers, *other.signers)) {
        out.signers = other.signers;
        signers_done = true;
      }
      if (!company_done && believed_change(*side->company, *other.company)) {
        out.company = other.company;
        company_done = true;
      }
    }
    return std::make_shared<State>(std::move(out));
  }

  // Whether judging moved the part to new believed content rather than listing the change.
  template <class Part>
  static bool believed_change(const Part& before, const Part& after) {
    return &before != &after && after.unbelieved.size() <= before.unbelieved.size();
  }

  State judge(const CommitFacts& c, const State& prev, const FileAt& prev_signers, const FileAt& prev_company,
              bool tofu) {
    State next = prev;
    const bool vouch_signers = trailer(c.message, kAcceptTrustListTrailer).has_value();
    const bool vouch_company = trailer(c.message, kAcceptCompanyTrailer).has_value();
    if (!(c.signers == prev_signers)) {
      next.signers = judge_signers(repo_, c, prev.signers, prev.company->settings, tofu);
    } else if (vouch_signers) {
      if (auto accepted = accept_signers(repo_, c, prev.signers)) next.signers = accepted;
    }
    // Company changes are judged by the trust list believed before the commit.
    if (!(c.company == prev_company)) {
      next.company = judge_company(repo_, c, prev.company, *prev.signers, false);
    } else if (vouch_company && prev.signers->established) {
      next.company = judge_company(repo_, c, prev.company, *prev.signers, true);
    }
    return next;
  }

  git_repository* repo_;
  Memo& memo_;
};

std::shared_ptr<Memo> memo_of(git_repository* repo) {
  const char* common = git::common_folder(repo);
  std::string key = common ? common : "";
  auto& slot = g_memos[key];
  if (!slot) {
    slot = std::make_shared<Memo>();
    if (common) {
      slot->file = std::filesystem::path(common) / kTreeFactsFile;
      load_tree_facts(*slot);
    }
  }
  return slot;
}

std::optional<git_oid> released_tip(git_repository* repo) {
  for (const char* name : {"refs/heads/main", "refs/heads/master"}) {
    git::Reference ref = git::find_reference(repo, name);
    if (!ref) continue;
    // A "main" without a commit is no released line, as for every released reader.
    git::Commit commit = git::find_peeled_commit(ref.get());
    if (!commit) return std::nullopt;
    return git::commit_id(commit.get());
  }
  return std::nullopt;
}

// Which blobs the root tree of `commit` names for the two files: what a walk or an earlier run
// found for it, else read from its tree once and kept with the tree facts. Absent when the commit
// or its tree does not read. Call with g_lock held.
std::optional<TreeFacts> tree_facts_of(git_repository* repo, Memo& memo, const git_oid& commit) {
  if (auto s = memo.signers_at.find(commit); s != memo.signers_at.end())
    return TreeFacts{s->second, memo.company_at.at(commit)};
  if (auto known = memo.stored.find(commit); known != memo.stored.end()) return known->second;
  git::Commit c = git::find_commit(repo, commit);
  if (!c) return std::nullopt;
  git::Tree tree = git::find_commit_tree(c.get());
  if (!tree) return std::nullopt;
  CommitFacts facts;
  facts.id = commit;
  facts.signers = file_at(tree.get(), kSignersFile);
  facts.company = file_at(tree.get(), kCompanyFile);
  remember_tree_facts(memo, facts);
  save_tree_facts(memo);
  return TreeFacts{facts.signers, facts.company};
}

// The bytes of the blob, or absent when there is none or it does not read.
std::optional<std::string> blob_bytes(git_repository* repo, const FileAt& f) {
  if (!f.blob) return std::nullopt;
  git::Blob blob = git::find_blob(repo, *f.blob);
  if (!blob) return std::nullopt;
  return git::blob_bytes(blob.get());
}

// The blob that `file` is in the root tree of `commit`.
std::optional<FileAt> governance_blob_at(git_repository* repo, const git_oid& commit, std::string_view file) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::optional<TreeFacts> facts = tree_facts_of(repo, *memo_of(repo), commit);
  if (!facts) return std::nullopt;
  return file == kSignersFile ? facts->signers : facts->company;
}

std::optional<std::string> released_text(git_repository* repo, const char* name) {
  return released_governance_file(repo, name);
}

}  // namespace

std::shared_ptr<const State> released_state(git_repository* repo) {
  std::optional<git_oid> tip = released_tip(repo);
  if (!tip) return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  std::shared_ptr<Memo> memo = memo_of(repo);
  Walker walker(repo, *memo);
  std::shared_ptr<const State> state = walker.at(*tip, true);
  save_tree_facts(*memo);
  return state;
}

std::shared_ptr<const State> state_at(git_repository* repo, const git_oid& commit) {
  std::optional<git_oid> tip = released_tip(repo);
  std::lock_guard<std::mutex> hold(g_lock);
  std::shared_ptr<Memo> memo = memo_of(repo);
  Walker walker(repo, *memo);
  if (tip) walker.at(*tip, true);
  std::shared_ptr<const State> state = walker.at(commit, false);
  save_tree_facts(*memo);
  return state;
}

std::optional<std::string> released_governance_file(git_repository* repo, std::string_view file) {
  std::optional<git_oid> tip = released_tip(repo);
  if (!tip) return std::nullopt;
  std::optional<FileAt> blob = governance_blob_at(repo, *tip, file);
  if (!blob) throw CoreError(ErrorKind::GitFailed, "read released tree");
  return blob_bytes(repo, *blob);
}

std::optional<std::string> governance_file_at(git_repository* repo, const git_oid& commit,
                                              std::string_view file) {
  std::optional<FileAt> blob = governance_blob_at(repo, commit, file);
  if (!blob) return std::nullopt;
  std::optional<std::string> text = blob_bytes(repo, *blob);
  if (text && !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void clear_cache() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_memos.clear();
}

bool released_file_believed(git_repository* repo, std::string_view file) {
  std::shared_ptr<const State> state = released_state(repo);
  if (!state) return true;
  const bool signers = file == kSignersFile;
  std::optional<std::string> text = released_text(repo, signers ? kSignersFile : kCompanyFile);
  if (signers) {
    if (!state->signers->established) return true;
    std::optional<std::vector<Signer>> list = parse_signers(text);
    return list && *list == state->signers->list;
  }
  if (!state->signers->established && !text) return true;
  std::optional<CompanySettings> settings = text ? parse_company(*text) : std::nullopt;
  return (text.has_value() == state->company->settings.has_value()) && settings == state->company->settings;
}

Report report(const std::filesystem::path& path) {
  git::Repository repo = git::discover_repository(path, ErrorKind::GitFailed);
  Report r;
  std::shared_ptr<const State> state = released_state(repo.get());
  if (!state) return r;
  if (!released_file_believed(repo.get(), kSignersFile))
    r.changes.insert(r.changes.end(), state->signers->unbelieved.begin(), state->signers->unbelieved.end());
  if (!released_file_believed(repo.get(), kCompanyFile))
    r.changes.insert(r.changes.end(), state->company->unbelieved.begin(), state->company->unbelieved.end());
  std::stable_sort(r.changes.begin(), r.changes.end(),
                   [](const UnbelievedChange& a, const UnbelievedChange& b) { return a.time < b.time; });
  r.pending_roles = state->signers->pending_roles;
  return r;
}

void to_json(Json& j, const Report& r) {
  j = Json::object();
  Json changes = Json::array();
  for (const UnbelievedChange& c : r.changes) {
    Json what = Json::array();
    for (const ChangeItem& w : c.what)
      what.push_back(Json{{"kind", w.kind}, {"name", w.name}, {"from", w.from}, {"to", w.to}});
    changes.push_back(Json{{"commit", c.commit},
                           {"short_ref", c.short_ref},
                           {"author", c.author},
                           {"date", utc_date_of_epoch(c.time)},
                           {"file", c.file},
                           {"what", std::move(what)}});
  }
  Json pending = Json::array();
  for (const PendingRole& p : r.pending_roles)
    pending.push_back(
        Json{{"public_key", p.public_key}, {"name", p.name}, {"email", p.email}, {"role", p.role}});
  j["changes"] = std::move(changes);
  j["pending_roles"] = std::move(pending);
}

namespace {

// True when HEAD is the local released branch ("main", else "master").
bool on_released_line(git_repository* repo) {
  git::Reference head = git::find_head(repo);
  if (!head) return false;
  const char* name = git::reference_shorthand(head.get());
  if (!name) return false;
  const bool has_main = git::find_reference(repo, "refs/heads/main") != nullptr;
  return std::string_view(name) == (has_main ? "main" : "master");
}

}  // namespace

void align_work_tree(const std::filesystem::path& path, std::string_view file) {
  git::Repository repo = git::discover_repository(path, ErrorKind::GitFailed);
  if (!on_released_line(repo.get())) return;
  std::shared_ptr<const State> state = released_state(repo.get());
  if (!state || !state->signers->established) return;
  // Only what others committed unbelieved is undone; the user's own uncommitted edit stays.
  if (released_file_believed(repo.get(), file)) return;
  const std::filesystem::path root = workdir(path);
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

void commit_governance_file(const std::filesystem::path& path, std::string_view file,
                            std::string_view message, std::string_view author, const DeviceKey& key) {
  git::Repository repo = git::discover_repository(path, ErrorKind::GitFailed);
  const std::optional<git_oid> before = git::reference_id(repo.get(), "HEAD");
  commit_file_if_changed(path, file, message, author, key);
  if (!before) return;
  const std::optional<git_oid> after = git::reference_id(repo.get(), "HEAD");
  if (!after) return;
  if (!git::same_id(*before, *after) || !on_released_line(repo.get())) return;
  if (released_file_believed(repo.get(), file)) return;
  // The tree is unchanged and says what no administrator signed: vouch for it by name.
  const char* name = file == kSignersFile ? kSignersFile : kCompanyFile;
  std::optional<std::string> text = released_text(repo.get(), name);
  std::string_view trailer_name = file == kSignersFile ? kAcceptTrustListTrailer : kAcceptCompanyTrailer;
  git::Commit head = git::lookup_commit(repo.get(), *before, "HEAD commit");
  git::Tree tree = git::commit_tree(head.get(), "HEAD tree");
  git::Reference head_ref = git::head(repo.get(), "resolve HEAD");
  write_signed_commit_with_trailers(repo.get(), git::reference_name(head_ref.get()), tree.get(), {head.get()},
                                    message, {std::string(trailer_name) + ": " + content_digest(text)},
                                    author, key);
}

bool accept_changes(const std::filesystem::path& path, std::string_view author, const DeviceKey& key) {
  require_released_branch(path);
  git::Repository repo = git::discover_repository(path, ErrorKind::GitFailed);
  Report r = report(path);
  if (r.changes.empty()) return false;
  std::vector<std::string> trailers;
  for (const UnbelievedChange& c : r.changes)
    trailers.push_back(std::string(kAcceptedCommitTrailer) + ": " + c.commit);
  if (!released_file_believed(repo.get(), kSignersFile))
    trailers.push_back(std::string(kAcceptTrustListTrailer) + ": " +
                       content_digest(released_text(repo.get(), kSignersFile)));
  if (!released_file_believed(repo.get(), kCompanyFile))
    trailers.push_back(std::string(kAcceptCompanyTrailer) + ": " +
                       content_digest(released_text(repo.get(), kCompanyFile)));
  git::Reference head_ref = git::head(repo.get(), "resolve HEAD");
  git::Commit head = git::peeled_commit(head_ref.get(), "HEAD commit");
  git::Tree tree = git::commit_tree(head.get(), "HEAD tree");
  write_signed_commit_with_trailers(repo.get(), git::reference_name(head_ref.get()), tree.get(), {head.get()},
                                    "Accept changes to the trust list and company settings", trailers, author,
                                    key);
  return true;
}

}  // namespace pexa::believed

namespace pexa {
namespace {

// The released line's settings; `work_tree` reads them when that line has none.
// The released line's settings are the believed ones; once a trust list is believed, settings no
// administrator signed count as absent (the defaults).
template <class WorkTree>
CompanySettings released_company(git_repository* r, WorkTree&& work_tree) {
  std::shared_ptr<const believed::State> state = believed::released_state(r);
  std::optional<std::string> text = believed::released_governance_file(r, kCompanyFile);
  if (state && state->signers->established) {
    if (state->company->settings) return *state->company->settings;
    if (text) return CompanySettings{};
  }
  return text ? company_from_text(*text) : work_tree();
}

}  // namespace

CompanySettings read_company_released(const std::filesystem::path& repo) {
  git::Repository r = git::discover_repository(repo, ErrorKind::GitFailed);
  return read_company_released(r.get(), repo);
}

CompanySettings read_company_released(git_repository* r, const std::filesystem::path& repo) {
  return released_company(r, [&] { return read_company(repo); });
}

CompanySettings read_company_released(const OpenedRepository& repo) {
  return released_company(repo.handle(), [&] { return read_company(repo); });
}

}  // namespace pexa
