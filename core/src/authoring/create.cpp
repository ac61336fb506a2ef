#include "authoring/create.h"

#include "authoring/numbers.h"
#include "base/error.h"
#include "base/text_limits.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "store/status.h"
#include "store/template/template.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool has_non_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return true;
  }
  return false;
}

}  // namespace

StartingBody starting_body(const std::optional<std::string>& template_id, std::string_view locale,
                           std::string_view title, std::string_view company_name) {
  if (!template_id) return StartingBody{"# " + std::string(title) + "\n", {}};
  auto found = templates::resolve(*template_id, locale);
  if (!found) fail(ErrorKind::TemplateNotFound, *template_id);
  StartingBody out{std::move(found->second), std::move(found->first.addresses)};
  replace_all(out.body, "{{title}}", title);
  // A blank name would leave a sentence without its subject; the placeholder stays so the author
  // sees it as unfinished.
  if (has_non_blank(company_name)) replace_all(out.body, "{{company}}", company_name);
  return out;
}

CreatedDocument create_document(const RepositoryOnFirstUse& at, std::string_view doc_type,
                                std::string_view title, std::string_view author, std::string_view created,
                                const std::optional<std::string>& supersedes,
                                const std::optional<std::string>& template_id, std::string_view locale,
                                const std::optional<RecordFacts>& facts) {
  const DeviceKey key = signing_key();
  // The type ends up in file and branch names; it is checked before anything reads the repository.
  if (!is_valid_doc_type(doc_type)) fail(ErrorKind::InvalidPath, "document type");
  require_chars_within(title, kMaxTitleChars, "title");
  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  const std::string doc_id = next_doc_id(at, doc_type);

  std::string company_name;
  if (template_id) {
    // An unknown template fails before the settings are read.
    if (!templates::resolve(*template_id, locale)) fail(ErrorKind::TemplateNotFound, *template_id);
    try {
      company_name = read_company(repo).name;
    } catch (const CoreError&) {
      // Unreadable settings give the defaults, whose name is empty.
    }
  }
  const StartingBody start = starting_body(template_id, locale, title, company_name);

  DocumentMeta meta;
  meta.title = std::string(title);
  meta.version = "0.1";
  meta.status = DocStatus::Draft;
  meta.author = std::string(author);
  meta.created = std::string(created);
  meta.supersedes = supersedes;
  meta.addresses = start.addresses;
  if (facts) apply_facts(meta, *facts);

  // A fetch may have brought a colleague's draft of this number since it was chosen.
  meta.doc_id = confirm_doc_id(repo, doc_type, doc_id);
  const std::string text = meta_to_head(meta) + start.body;
  const std::string message = "Create " + *meta.doc_id + " (" + std::string(title) + ")\n";
  return seed_draft_with_files(repo, *meta.doc_id, text, {}, message, author, key);
}

}  // namespace pexa
