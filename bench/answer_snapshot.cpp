// Writes the answer of every read-only command, as the page receives it through the dispatcher, for
// a generated 1,000-document company, and the files a new document of every starter template is
// made of in every interface language. Two trees that behave alike write identical folders, so a
// restructuring is checked by comparing the folder of the tree before with the one after
// (bench/compare_snapshot.sh).
//
//   answer_snapshot <outdir>
//
// <outdir>/<command>[_<n>].json holds the wire text ({"ok":…} or {"err":…}) of the n-th call of a
// command (raw answers: <command>_<n>.bin), CALLS names each file's arguments, SUMS the sha256 of
// every file. new_document_<locale>_<template>.json/.files hold the answer of a document made from a
// starter template in a fresh copy of a small company, and the branch, tree id and sha256 of every
// file the creation wrote.
//
// Determinism: the company's bytes come from a fixed seed; the device key is a fixed key placed in
// an in-memory credential store; the process clock (time()) is pinned, so commits, tags and
// timestamps made here are the same in every run; dates are passed as fixed arguments; the git
// program runs with fixed dates and no user configuration. The only normalisation: the scratch
// folder's absolute path is written as "<repo>" (the company's work tree) and "<work>" (the rest
// of the scratch folder, e.g. the settings folder).
//
// Left out, because they write (stored bytes, settings, branches, key store): set_app_locale,
// new_document (only for the templates, in scratch copies), switch_branch (only to move between the
// released line and drafts, as the page does), save_document, release_document, approve_document,
// adopt_remote_draft, discard_remote_draft, start_new_version, retire_document, setup_identity,
// set_signer_role, accept_governance_changes, confirm_signer_role, pin_trust_root, connect_remote,
// disconnect_remote, add_comment, triage_comment, abandon_draft, renumber_draft, start_quality_system,
// save_company, set_exclusion, clear_exclusion, convert_document, adopt_document,
// store_shared_credential. Because they open a dialog or hand a file to the desktop: export_pdf,
// ingest_asset, pick_import_files, open_asset. Because they talk to a service or a remote:
// sync_now, restore_company_main, start_domain_verification, verify_domain, protect_main, rotate_team_token,
// create_team_token, disconnect_provider, connect_gitlab_pat, connect_gitlab, offboard_wipe,
// join_company, join_verify_code, join_request_code, remove_passkey, remove_shared_credential,
// offboard_account, cancel_invite, invite_member, account_sign_out, attest_identity,
// begin_passkey_registration, begin_passkey_signin, verify_login_code, request_login_code,
// enable_accounts. The service and provider reads (protection_status, provider_status,
// accounts_status, account_credentials, shared_credential_status, list_members, list_invites) are
// kept: with no remote, no provider connection and no session they answer from local state
// before any request.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "bench_host.h"
#include "bench_support.h"
#include "commands/dispatcher.h"
#include "commands/identity_check.h"
#include "company_repo.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "version_control/libgit2.h"

// The clock every commit, tag and settings timestamp of this process reads (libgit2 signs with
// time() as well): 2026-03-01 12:00:00 UTC.
extern "C" time_t time(time_t* out) noexcept {
  const time_t pinned = 1772366400;
  if (out) *out = pinned;
  return pinned;
}

namespace {

using namespace pexa::bench;

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;

// A fixed Ed25519 key, made once for these snapshots only; Ed25519 signatures are deterministic.
const char* const kDeviceKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACBgV87I+p/m0/+2yGllRNhkhqV8uDV9OvaC8KgrX9o6JwAAAIjg3NE44NzR\n"
    "OAAAAAtzc2gtZWQyNTUxOQAAACBgV87I+p/m0/+2yGllRNhkhqV8uDV9OvaC8KgrX9o6Jw\n"
    "AAAEB4Nh3ZTmi32HySWiK/6Si4Hfb0LC9XbHAvxSINWQG6S2BXzsj6n+bT/7bIaWVE2GSG\n"
    "pXy4NX069oLwqCtf2jonAAAAAAECAwQF\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

const char* const kLocales[] = {"en", "de", "fr", "it", "es"};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Reply dispatch(const std::string& name, const Json& args) {
  std::promise<Reply> answer;
  if (!pexa::cmd::invoke_handler(name, pexa::cmd::Payload{args, false},
                                 [&](Reply r) { answer.set_value(std::move(r)); }))
    throw std::runtime_error("no command " + name);
  return answer.get_future().get();
}

// The answer of a write made to set the company up; it must succeed.
Json setup(const std::string& name, const Json& args) {
  Reply r = dispatch(name, args);
  if (r.kind != Reply::Kind::Json) throw std::runtime_error(name + ": " + r.text());
  return r.json_text ? Json::parse(*r.json_text) : r.json;
}

class Snapshot {
 public:
  Snapshot(fs::path out, fs::path work, fs::path repo)
      : out_(std::move(out)), work_(std::move(work)), repo_(std::move(repo)) {}

  std::string normalised(std::string text) const {
    return replace_all(replace_all(std::move(text), repo_.string(), "<repo>"), work_.string(), "<work>");
  }

  // Calls the command and writes its answer; answers the parsed JSON (null for a rejection).
  Json call(const std::string& name, const Json& args) {
    const int n = counts_[name]++;
    const std::string stem = name + "_" + std::to_string(n);
    Reply r = dispatch(name, args);
    Json parsed;
    std::string file;
    if (r.kind == Reply::Kind::Bytes) {
      file = stem + ".bin";
      write_file(out_ / file, std::string(r.bytes.begin(), r.bytes.end()));
    } else {
      if (r.kind == Reply::Kind::Json) parsed = r.json_text ? Json::parse(*r.json_text) : r.json;
      file = stem + ".json";
      write_file(out_ / file, normalised(pexa::cmd::wire_text(std::move(r))) + "\n");
    }
    calls_ += file + " " + normalised(args.dump()) + "\n";
    return parsed;
  }

  void write_calls() const { write_file(out_ / "CALLS", calls_); }

 private:
  fs::path out_, work_, repo_;
  std::map<std::string, int> counts_;
  std::string calls_;
};

// A company whose trust list holds this device's key as Ada, an administrator, committed with
// fixed dates; the settings name the key as this device's.
void make_company(const fs::path& root, int documents, const std::string& public_key) {
  pexa::bench::write_company_repo(root, documents);
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Admin;
  me.public_key = public_key;
  write_file(root / pexa::kSignersFile, pexa::signers_pretty({me}));
  sh("git -C " + quoted(root) +
     " -c user.name=Bench -c user.email=bench@example.com commit -qa --amend --no-edit");
}

std::string doc_file(const fs::path& root, const Json& summary) {
  fs::path p = summary.at("path").get<std::string>();
  return (p.is_absolute() ? p : root / p).string();
}

// Every read the page makes of one document file.
void document_reads(Snapshot& s, const fs::path& root, const std::string& path, const std::string& id,
                    const std::string& version) {
  s.call("open_document", {{"path", path}});
  s.call("verify_document", {{"path", path}});
  Json body = s.call("read_body", {{"path", path}});
  if (body.is_string()) s.call("render_markdown", {{"markdown", body}});
  s.call("diff_document", {{"repoPath", root.string()}, {"docPath", path}});
  s.call("approval_status", {{"repoPath", root.string()}, {"docPath", path}});
  s.call("diagram_sources", {{"docPath", path}});
  s.call("version_history", {{"repoPath", root.string()}, {"docId", id}});
  if (!version.empty())
    s.call("open_released_version", {{"repoPath", root.string()}, {"docId", id}, {"version", version}});
}

void answers(const fs::path& out, const fs::path& work, const std::string& public_key) {
  const fs::path root = work / "company";
  make_company(root, 1000, public_key);
  const std::string repo = root.string();

  // A released document of our own, a new draft, a new version of a generated document, a comment.
  Json created = setup("new_document", {{"path", repo},
                                        {"docType", "POL"},
                                        {"title", "Snapshot policy"},
                                        {"created", "2026-03-01"},
                                        {"locale", "en"}});
  const std::string policy = created.at("path").get<std::string>();
  setup("save_document", {{"repoPath", repo},
                          {"docPath", policy},
                          {"body", "# Snapshot policy\n\nEvery quality record is kept for ten years.\n"},
                          {"addresses", {"5.2"}}});
  setup("release_document",
        {{"repoPath", repo}, {"docPath", policy}, {"releasedOn", "2026-03-02"}, {"signedAt", 1772409600}});
  setup("switch_branch", {{"path", repo}, {"branch", "main"}});
  setup("new_document", {{"path", repo},
                         {"docType", "PRO"},
                         {"title", "Snapshot procedure"},
                         {"created", "2026-03-03"},
                         {"locale", "de"}});
  setup("switch_branch", {{"path", repo}, {"branch", "main"}});
  setup("start_new_version", {{"repoPath", repo},
                              {"docPath", (root / "POL-001.md").string()},
                              {"bump", "minor"},
                              {"created", "2026-03-04"}});
  setup("switch_branch", {{"path", repo}, {"branch", "main"}});
  setup("add_comment", {{"repoPath", repo},
                        {"docId", "POL-001"},
                        {"kind", "question"},
                        {"text", "Who keeps the training records?"},
                        {"created", "2026-03-05"}});
  write_file(work / "import.txt", "A text to import.\n");

  Snapshot s(out, work, root);
  s.call("core_version", Json::object());
  s.call("app_locale", Json::object());
  Json opened = s.call("open_repository", {{"path", repo}});
  s.call("connected_repo", Json::object());
  for (const char* type : {"POL", "PRO", "SPEC", "REC", "WI"})
    s.call("next_doc_id", {{"path", repo}, {"docType", type}});
  for (const char* locale : kLocales) s.call("list_templates", {{"locale", locale}});

  // Every released document, in file order, whatever order the list has.
  std::map<std::string, Json> by_path;
  for (const Json& d : opened.at("documents")) by_path[doc_file(root, d)] = d;
  for (const auto& [path, d] : by_path)
    document_reads(s, root, path, d.at("doc_id").get<std::string>(),
                   d.value("version", Json()).is_string() ? d.at("version").get<std::string>() : "");

  // Every draft, on its branch as the editor opens it.
  std::map<std::string, Json> drafts;
  for (const Json& d : opened.at("drafts")) drafts[d.at("branch").get<std::string>()] = d;
  for (const auto& [branch, d] : drafts) {
    const std::string id = d.at("doc_id").get<std::string>();
    setup("switch_branch", {{"path", repo}, {"branch", branch}});
    s.call("open_repository", {{"path", repo}});
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(id, 0) == 0 && e.path().extension() == ".md")
        document_reads(s, root, e.path().string(), id, "");
    }
    s.call("open_remote_draft", {{"repoPath", repo}, {"docId", id}});
    setup("switch_branch", {{"path", repo}, {"branch", "main"}});
  }

  for (const char* locale : kLocales) {
    s.call("readiness", {{"repoPath", repo}, {"today", "2026-03-10"}, {"locale", locale}});
    Json overview = s.call("knowledge_overview", {{"locale", locale}});
    std::set<std::string> pages = {"no-such-page"};
    if (overview.is_array())
      for (const Json& c : overview)
        if (c.value("node_id", Json()).is_string()) pages.insert(c.at("node_id").get<std::string>());
    for (const std::string& id : pages) s.call("knowledge_page", {{"id", id}, {"locale", locale}});
  }
  for (const char* query : {"nonconformity", "Quality audit RISK", "Snapshot", "PRO-123", "zzzz-nothing", ""})
    s.call("search_documents", {{"repoPath", repo}, {"query", query}});
  s.call("search_documents", {{"repoPath", repo}, {"query", "qualität"}, {"locale", "de"}});
  for (const char* id : {"POL-001", "PRO-001", "NOPE-999"}) {
    s.call("open_remote_draft", {{"repoPath", repo}, {"docId", id}});
    s.call("version_history", {{"repoPath", repo}, {"docId", id}});
  }
  for (const char* name :
       {"my_identity", "list_signers", "governance_changes", "remote_status", "release_activity",
        "list_actions", "list_comments", "read_company", "protection_status", "provider_status",
        "accounts_status", "account_credentials", "shared_credential_status", "list_members", "list_invites"})
    s.call(name, {{"repoPath", repo}});
  for (const char* today : {"2026-03-10", "2030-01-01"}) {
    s.call("management_review_status", {{"repoPath", repo}, {"today", today}});
    s.call("audit_capa_status", {{"repoPath", repo}, {"today", today}});
  }
  s.call("stat_import_files", {{"paths", {(work / "import.txt").string(), (work / "missing.txt").string()}}});
  s.call("read_import_file", {{"path", (work / "import.txt").string()}});
  s.call("read_import_file", {{"path", (work / "missing.txt").string()}});
  s.call("app_locale", Json::object());
  s.call("connected_repo", Json::object());
  s.write_calls();
}

// Every starter template in every language, each in a fresh copy of a small company.
void templates(const fs::path& out, const fs::path& work, const std::string& public_key) {
  const fs::path base = work / "template-company";
  make_company(base, 8, public_key);
  const std::string base_commit = out_of_checked("git -C " + quoted(base) + " rev-parse HEAD");
  Snapshot s(out, work, base);
  std::string listing;
  for (const char* locale : kLocales) {
    Reply listed = dispatch("list_templates", {{"locale", locale}});
    const Json list = listed.json_text ? Json::parse(*listed.json_text) : listed.json;
    for (const Json& t : list) {
      const std::string id = t.at("id").get<std::string>();
      const std::string stem = std::string("new_document_") + locale + "_" + id;
      const fs::path root = work / "templates" / stem;
      fs::create_directories(root.parent_path());
      fs::copy(base, root, fs::copy_options::recursive);
      Reply r = dispatch("new_document", {{"path", root.string()},
                                          {"docType", t.at("doc_type")},
                                          {"title", t.at("title")},
                                          {"created", "2026-03-01"},
                                          {"template", id},
                                          {"locale", locale}});
      std::string text = replace_all(pexa::cmd::wire_text(std::move(r)), root.string(), "<repo>");
      write_file(out / (stem + ".json"), s.normalised(text) + "\n");
      const std::string git = "cd " + quoted(root) + " && git ";
      std::string files = "branch " + out_of_checked(git + "rev-parse --abbrev-ref HEAD");
      files += "tree " + out_of_checked(git + "rev-parse 'HEAD^{tree}'");
      files += out_of_checked(git + "diff --name-status --no-renames " + base_commit.substr(0, 40) + " HEAD");
      files +=
          out_of_checked("cd " + quoted(root) + " && { git diff --name-only --no-renames --diff-filter=d " +
                         base_commit.substr(0, 40) + " HEAD; git ls-files -o --exclude-standard; } | " +
                         "LC_ALL=C sort -u | xargs -r -d '\\n' sha256sum");
      write_file(out / (stem + ".files"), files);
      fs::remove_all(root);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: answer_snapshot <outdir>\n");
    return 2;
  }
  char scratch[] = "/tmp/pexa-answer-snapshot-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  const fs::path work = scratch;
  // Nothing of the person running it: no git or desktop settings, one time zone, fixed git dates.
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("HOME", scratch, 1);
  setenv("XDG_CONFIG_HOME", (work / "xdg-config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (work / "xdg-cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "xdg-data").c_str(), 1);
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
  setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  try {
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    if (!fs::is_empty(out)) throw std::runtime_error(out.string() + " is not empty");
    BenchHost host;
    host.refusal = "not in a snapshot";
    host.config = work / "config";
    host.data = work / "data";
    pexa::app::set_host(&host);
    auto store = pexa::make_memory_credential_store();
    store->set(pexa::kAppIdentifier, pexa::kDeviceKeyAccount, kDeviceKey);
    pexa::set_credential_store(store);
    pexa::cmd::install_identity_checker();
    const std::string public_key = pexa::device_public_key();
    if (auto error =
            pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = public_key; }))
      throw std::runtime_error("settings: " + *error);

    answers(out, work, public_key);
    templates(out, work, public_key);
    sh("cd " + quoted(out) + " && find . -type f ! -name SUMS -printf '%P\\n' | LC_ALL=C sort | " +
       "xargs -d '\\n' sha256sum > SUMS");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "answer_snapshot: %s (scratch kept in %s)\n", e.what(), scratch);
    return 1;
  }
  pexa::app::set_host(nullptr);
  fs::remove_all(work);
  return 0;
}
