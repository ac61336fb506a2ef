// Writes the interface's types of the commands' answers (ui/src/lib/generated/answers.ts) from the
// records' field tables (json::describe next to each type), so a store that reads a key the back
// end does not send stops type-checking. Every record named in the command table's answer column
// must be described; the records they hold follow from their tables.
//
// Usage: pexa_generate_answers <output file>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "account_commands/account.h"
#include "account_commands/shared_credential.h"
#include "accounts/join.h"
#include "accounts/session.h"
#include "authoring/actions.h"
#include "authoring/assets_ingest.h"
#include "authoring/comments.h"
#include "authoring/draft_list.h"
#include "authoring/drafts.h"
#include "authoring/history.h"
#include "authoring/release.h"
#include "authoring/review.h"
#include "base/json_fields.h"
#include "commands/answers.h"
#include "commands/import_commands.h"
#include "commands/table.h"
#include "company/company.h"
#include "compliance/audit.h"
#include "compliance/readiness.h"
#include "compliance/search.h"
#include "knowledge/pages.h"
#include "provider_commands/gitlab.h"
#include "signing/approvals.h"
#include "signing/believed.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/document.h"
#include "store/repository.h"
#include "store/template/template.h"
#include "sync/restore_main.h"
#include "sync/sync.h"
#include "type_names.h"

namespace {

using namespace pexa;
using json::detail::IsOptional;
using json::detail::IsPointer;
using json::detail::IsVector;

class Printer {
 public:
  template <class T>
  void root() {
    record<T>();
  }

  const std::map<std::string, std::string>& interfaces() const { return interfaces_; }
  bool failed() const { return failed_; }

 private:
  template <class V>
  std::string type() {
    if constexpr (json::Described<V>) {
      return record<V>();
    } else if constexpr (IsOptional<V>::value) {
      return type<typename V::value_type>() + " | null";
    } else if constexpr (IsPointer<V>::value) {
      return type<typename V::element_type>();
    } else if constexpr (IsVector<V>::value) {
      const std::string item = type<typename V::value_type>();
      return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
    } else if constexpr (json::detail::is_text<V>) {
      return "string";
    } else if constexpr (std::is_same_v<V, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<V>) {
      return "number";
    } else {
      std::cerr << "generate_answers: no interface type for " << typeid(V).name()
                << "; give it with typed()\n";
      failed_ = true;
      return "never";
    }
  }

  template <class T>
  std::string record() {
    constexpr auto description = json::description_of<T>();
    const std::string name(description.name);
    auto known = types_.find(name);
    if (known != types_.end()) {
      if (known->second != typeid(T).name()) {
        std::cerr << "generate_answers: two records are named " << name << "\n";
        failed_ = true;
      }
      return name;
    }
    types_.emplace(name, typeid(T).name());
    std::ostringstream out;
    out << "export interface " << name << " {\n";
    std::apply([&](const auto&... f) { (member<T>(out, f), ...); }, description.fields);
    out << "}\n";
    interfaces_[name] = out.str();
    return name;
  }

  template <class T, class F>
  void member(std::ostringstream& out, const F& f) {
    using V = json::detail::ValueOf<F, T>;
    const bool omitted = f.absent == json::Absent::Omitted;
    std::string ts;
    if (!f.word_list.empty()) {
      for (std::string_view word : f.word_list) ts += (ts.empty() ? "'" : " | '") + std::string(word) + "'";
      if constexpr (IsOptional<V>::value || IsPointer<V>::value) {
        if (!omitted) ts += " | null";
      }
    } else if (!f.ts.empty()) {
      ts = std::string(f.ts);
      if constexpr (IsOptional<V>::value || IsPointer<V>::value) {
        if (!omitted) ts += " | null";
      }
    } else if constexpr (IsOptional<V>::value || IsPointer<V>::value) {
      // Left out when absent: the key is optional and never null.
      ts = omitted ? type<std::remove_cvref_t<decltype(*std::declval<V>())>>() : type<V>();
    } else {
      ts = type<V>();
    }
    out << "  " << f.key << (omitted ? "?: " : ": ") << ts << "\n";
  }

  std::map<std::string, std::string> types_;  // interface name -> the C++ type it was made from
  std::map<std::string, std::string> interfaces_;
  bool failed_ = false;
};

// The records the commands answer; what they hold is printed with them.
void print_roots(Printer& p) {
  p.root<accounts::AccountCredentials>();
  p.root<accounts::AccountInfo>();
  p.root<accounts::AccountsStatus>();
  p.root<ActionItem>();
  p.root<ApprovalStatus>();
  p.root<AuditCapaStatus>();
  p.root<knowledge::ClauseInfo>();
  p.root<Comment>();
  p.root<CompanySettings>();
  p.root<CreatedDocument>();
  p.root<Document>();
  p.root<DocumentSummary>();
  p.root<DraftSummary>();
  p.root<cmd::ExportAnswer>();
  p.root<believed::Report>();
  p.root<IngestedAsset>();
  p.root<accounts::InviteInfo>();
  p.root<accounts::JoinAnswer>();
  p.root<knowledge::KnowledgePage>();
  p.root<ManagementReviewStatus>();
  p.root<accounts::MemberInfo>();
  p.root<cmd::PickedImportFile>();
  p.root<provider::ProtectionStatus>();
  p.root<provider::ProviderStatus>();
  p.root<ReadinessReport>();
  p.root<ReleaseEvent>();
  p.root<ReleasedDocument>();
  p.root<RestoredMain>();
  p.root<cmd::RemoteStatus>();
  p.root<cmd::RepositoryView>();
  p.root<ReviewDiff>();
  p.root<DraftVersions>();
  p.root<SearchHit>();
  p.root<SetAsideVersion>();
  p.root<accounts::SharedCredentialStatus>();
  p.root<SignerView>();
  p.root<SyncReport>();
  p.root<templates::TemplateInfo>();
  p.root<believed::TrustStart>();
  p.root<VerificationResult>();
  p.root<VersionEntry>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pexa_generate_answers <output file>\n";
    return 2;
  }
  Printer printer;
  print_roots(printer);
  bool failed = printer.failed();
  for (const auto& spec : cmd::command_table()) {
    for (const std::string& name : tools::type_names(spec.answer)) {
      if (printer.interfaces().contains(name)) continue;
      std::cerr << "generate_answers: the answer " << name << " of " << spec.name << " is not described\n";
      failed = true;
    }
  }
  if (failed) return 1;

  std::ostringstream out;
  out << "// Generated from the answer records' field tables by tools/generate_answers.cpp; do not edit.\n"
         "// After changing a record: cmake --build <build folder> --target refresh_answers_ts\n";
  for (const auto& [name, text] : printer.interfaces()) out << "\n" << text;

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::cerr << "generate_answers: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
