#include "export/document_export.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "assets.h"
#include "assets_ingest.h"
#include "company.h"
#include "document.h"
#include "document_file.h"
#include "error.h"
#include "export/engine.h"
#include "export/frame.h"
#include "export/markup.h"
#include "export/preamble.h"
#include "files.h"
#include "git.h"
#include "history.h"
#include "markdown.h"
#include "opened_repository.h"
#include "signing/records.h"
#include "signing/verify.h"

namespace pexa {

namespace fs = std::filesystem;

namespace {

#ifdef PEXA_TEST_BUILD
std::mutex g_hook_mutex;
std::function<void()> g_after_verification;
std::function<void()> after_verification_hook() {
  std::lock_guard lock(g_hook_mutex);
  return g_after_verification;
}
#endif

// 92 % of the text width: an SVG whose size cannot be read.
constexpr double kUnknownSvgWidthPt = 422.28;

struct IterFree {
  void operator()(cmark_iter* i) const noexcept { cmark_iter_free(i); }
};

void remove_trailing_line_feeds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

}  // namespace

std::optional<double> asset_display_width(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "svg") {
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::optional<double> natural = svg_natural_pt(text);
    return natural ? std::min(*natural, kTextWidthPt) : kUnknownSvgWidthPt;
  }
  if (ext != "png" && ext != "jpg" && ext != "gif" && ext != "webp") return std::nullopt;
  const std::optional<std::uint64_t> pixels = raster_pixel_width(bytes);
  if (!pixels) return std::nullopt;
  const double width = static_cast<double>(*pixels) * 0.75;
  if (!(width > 0)) return std::nullopt;
  return std::min(width, kTextWidthPt);
}

std::vector<std::string> diagram_sources(const fs::path& doc_path) {
  const std::string body = read_body(doc_path);
  MarkdownTree doc = parse_body(body);
  cmark_node* root = doc.get();
  std::vector<std::string> out;
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(root));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it.get());
    if (ev != CMARK_EVENT_ENTER) continue;
    const cmark_node_type type = cmark_node_get_type(n);
    // Fences inside footnote texts print as code: the body conversion numbers only the others.
    if (type == CMARK_NODE_FOOTNOTE_DEFINITION) {
      cmark_iter_reset(it.get(), n, CMARK_EVENT_EXIT);
      continue;
    }
    if (type != CMARK_NODE_CODE_BLOCK) continue;
    int length = 0, offset = 0;
    char fence = 0;
    if (cmark_node_get_fenced(n, &length, &offset, &fence) == 0) continue;
    const char* info = cmark_node_get_fence_info(n);
    if (!info || std::string_view(info) != "mermaid") continue;
    const char* literal = cmark_node_get_literal(n);
    std::string text = literal ? literal : "";
    remove_trailing_line_feeds(text);
    out.push_back(std::move(text));
  }
  return out;
}

ExportSource export_source(const fs::path& doc_path, const ExportStrings& strings,
                           const std::vector<std::string>& diagrams) {
  // One read of the file serves the checks and the assembly, so the PDF shows exactly the bytes
  // that verified, whatever happens to the file meanwhile.
  DocumentFile file = read_document_file(doc_path);
  const DocumentMeta& meta = file.meta;
  if ((meta.status != "released" && meta.status != "retired") || !meta.doc_id) fail(ErrorKind::NotReleased);
  const std::string& doc_id = *meta.doc_id;

  // One opening serves the verification and the reads below.
  const OpenedRepository repo(doc_path);
  ReleasePayloadFiles release;
  const VerificationResult verification = verify_document(repo, file, &release);
  if (verification.status == VerificationStatus::NoRelease) fail(ErrorKind::NotReleased);
  if (verification.status != VerificationStatus::Verified) fail(ErrorKind::ReleaseUnverified);
#ifdef PEXA_TEST_BUILD
  if (const std::function<void()> hook = after_verification_hook()) hook();
#endif
  // The facts of the release that verified.
  const std::optional<ReleaseFacts> facts = release_facts(release.message);
  if (!facts) fail(ErrorKind::NotReleased);

  const CompanySettings company = read_company(repo);
  const fs::path& root = repo.root();

  // The verification's parse serves the asset list and the conversion.
  if (!file.tree) file.tree = parse_body(file.body());
  const MarkdownTree tree = std::move(file.tree);
  std::vector<ExportFile> files;
  AssetWidths widths;
  for (const std::string& asset : referenced_assets(tree.get())) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = read_asset(root, asset);
    } catch (const CoreError&) {
      continue;
    }
    const std::optional<double> width = asset_display_width(asset, bytes);
    if (!width) continue;
    widths[asset] = *width;
    files.push_back({asset, std::move(bytes)});
  }

  EmittedBody emitted = body_to_typst(tree.get(), diagrams, widths);
  for (ExportFile& f : emitted.files) files.push_back(std::move(f));

  const std::string tag = "release/" + doc_id + "/" + meta.version.value_or("");
  const std::string file_name = utf8_lossy(doc_path.filename().native());

  std::vector<VersionEntry> versions;
  try {
    versions = version_history(repo.handle(), doc_id);
  } catch (const CoreError&) {
    versions.clear();
  }

  std::string markup;
  markup.reserve(emitted.markup.size() + 4096);
  preamble(markup, meta, company.name, strings, facts->signed_at);
  title_block(markup, meta, company, strings);
  if (emitted.headings > 3) {
    markup += "#outline(title: [" + esc(strings.contents) + "], depth: 3)\n\n#v(10pt)\n";
  }
  markup += emitted.markup;
  revision_history(markup, strings, versions);
  annex(markup, strings, *facts, verification.approver_names, tag, file_name);

  return {std::move(markup), std::move(files)};
}

std::vector<std::uint8_t> export_pdf(const fs::path& doc_path, const ExportStrings& strings,
                                     const std::vector<std::string>& diagrams) {
  const ExportSource source = export_source(doc_path, strings, diagrams);
  return compile_pdf(source.markup, source.files);
}

#ifdef PEXA_TEST_BUILD
void set_after_verification_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_after_verification = std::move(hook);
}
#endif

}  // namespace pexa
