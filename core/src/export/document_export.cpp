#include "export/document_export.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "authoring/assets_ingest.h"
#include "authoring/history.h"
#include "base/error.h"
#include "base/files.h"
#include "company/company.h"
#include "export/engine.h"
#include "export/frame.h"
#include "export/markup.h"
#include "export/preamble.h"
#include "signing/believed.h"
#include "signing/keys.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/assets.h"
#include "store/document.h"
#include "store/document_file.h"
#include "store/markdown.h"
#include "store/status.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_objects.h"
#include "version_control/opened_repository.h"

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
// Pictures with more pixels reach the engine scaled down as imports are (its memory grows with
// the pixels, whatever the file's size).
constexpr std::uint64_t kMaxExportPixels =
    static_cast<std::uint64_t>(RASTER_MAX_SIDE) * static_cast<std::uint64_t>(RASTER_MAX_SIDE);
// Deeper SVG elements than any drawing needs; the engine's SVG reader recurses per level.
constexpr std::size_t kMaxSvgNesting = 256;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether elements of `svg` nest deeper than `limit`. Comments, CDATA, declarations and
// processing instructions open nothing; quoted attribute values may hold ">".
bool svg_nests_deeper_than(std::string_view svg, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t i = 0;
  const auto skip_past = [&](std::string_view end) {
    const std::size_t at = svg.find(end, i);
    i = at == std::string_view::npos ? svg.size() : at + end.size();
  };
  while ((i = svg.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = svg.substr(i);
    if (rest.starts_with("<!--")) {
      skip_past("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_past("]]>");
    } else if (rest.starts_with("<?")) {
      skip_past("?>");
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      if (rest[1] == '/' && depth > 0) --depth;
      skip_past(">");
    } else {
      char quote = 0;
      std::size_t j = i + 1;
      for (; j < svg.size(); ++j) {
        if (quote) {
          if (svg[j] == quote) quote = 0;
        } else if (svg[j] == '"' || svg[j] == '\'') {
          quote = svg[j];
        } else if (svg[j] == '>') {
          break;
        }
      }
      if (j >= svg.size()) break;
      if (svg[j - 1] != '/' && ++depth > limit) return true;
      i = j + 1;
    }
  }
  return false;
}

// A picture whose pixels exceed the export's cap, scaled down as an import would; "export_failed"
// naming "asset_invalid" when it cannot be.
void fit_raster(std::vector<std::uint8_t>& bytes) {
  const std::optional<PixelSize> size = raster_pixel_size(bytes);
  if (!size || size->width * size->height <= kMaxExportPixels) return;
  const bool png = bytes.size() > 1 && bytes[0] == 0x89 && bytes[1] == 'P';
  const bool jpeg = bytes.size() > 1 && bytes[0] == 0xFF && bytes[1] == 0xD8;
  if (!png && !jpeg) {
    fail(ErrorKind::ExportFailed, std::string(kExportCauseAsset) + ": a GIF or WebP picture of " +
                                      std::to_string(size->width) + " x " + std::to_string(size->height) +
                                      " pixels");
  }
  try {
    bytes = optimize_raster(bytes, png ? "png" : "jpg");
  } catch (const CoreError& e) {
    fail(ErrorKind::ExportFailed, std::string(kExportCauseAsset) + ": " + e.detail());
  }
}

struct IterFree {
  void operator()(cmark_iter* i) const noexcept { cmark_iter_free(i); }
};

void remove_trailing_line_feeds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

}  // namespace

// The keys the annex lists: those of the trust list believed at the tagged commit, the release's
// effective time, and no others; a key only some unbelieved version of the list held (one added
// under the administrator's name by anyone with push access) is never among them. One line per
// key, only lines that read as one key.
std::vector<AnnexSigner> annex_signers(const OpenedRepository& repo, const std::string& tag) {
  std::vector<AnnexSigner> out;
  const std::optional<OpenedReference> ref = OpenedReference::find(repo, "refs/tags/" + tag);
  const std::optional<OpenedCommit> commit = ref ? ref->peeled_commit() : std::nullopt;
  if (!commit) return out;
  const std::shared_ptr<const believed::State> then = believed::state_at(repo, commit->id());
  if (!then || !then->signers->established) return out;
  std::set<std::string> keys;
  for (const Signer& signer : then->signers->list) {
    const std::optional<PublicKey> key = read_trust_key_line(signer.public_key);
    if (!key) continue;
    std::string line = normalized_key_line(signer.public_key);
    if (!keys.insert(line).second) continue;
    const std::optional<Role> role = signer.role.known();
    out.push_back({signer.name, std::move(line), fingerprint(*key), role ? std::string(to_text(*role)) : ""});
  }
  return out;
}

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

ExportSource export_source(const RepositoryOnFirstUse& at, const fs::path& doc_path,
                           const ExportStrings& strings, const std::vector<std::string>& diagrams) {
  // One read of the file serves the checks and the assembly, so the PDF shows exactly the bytes
  // that verified, whatever happens to the file meanwhile.
  DocumentFile file = read_document_file(doc_path);
  const DocumentMeta& meta = file.meta;
  if (!was_released(meta.status) || !meta.doc_id) fail(ErrorKind::NotReleased);
  const std::string& doc_id = *meta.doc_id;

  // One opening serves the verification and the reads below.
  const OpenedRepository& repo = at.get();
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

  // The verification's parse serves the asset list and the conversion.
  if (!file.tree) file.tree = parse_body(file.body());
  const MarkdownTree tree = std::move(file.tree);
  std::vector<ExportFile> files;
  AssetWidths widths;
  for (const std::string& asset : referenced_assets(tree.get())) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = read_asset(repo, asset);
    } catch (const CoreError&) {
      continue;
    }
    const std::optional<double> width = asset_display_width(asset, bytes);
    if (!width) continue;
    if (!ends_with(asset, ".svg")) fit_raster(bytes);
    widths[asset] = *width;
    files.push_back({asset, std::move(bytes)});
  }

  EmittedBody emitted = body_to_typst(tree.get(), diagrams, widths);
  for (ExportFile& f : emitted.files) files.push_back(std::move(f));
  if (std::optional<ExportFile> mark = watermark_drawing(strings)) files.push_back(std::move(*mark));
  for (const ExportFile& f : files) {
    const std::string_view text(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    if (ends_with(f.path, ".svg") && svg_nests_deeper_than(text, kMaxSvgNesting))
      fail(ErrorKind::ExportFailed, std::string(kExportCauseNesting) + ": the picture " + f.path +
                                        " nests deeper than " + std::to_string(kMaxSvgNesting) + " levels");
  }

  // The tag of the release that verified, which the annex's commands read: the head's version may
  // name another one.
  const std::string tag =
      "release/" + doc_id + "/" + verification.version.value_or(meta.version.value_or(""));
  const std::string file_name = utf8_lossy(doc_path.filename().native());

  std::vector<VersionEntry> versions;
  try {
    versions = version_history(repo, doc_id);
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
  // The document's path in the tagged tree, "/" between its parts.
  std::string file_path = file_name;
  {
    std::error_code ec;
    const fs::path relative = fs::relative(doc_path, repo.root(), ec);
    if (!ec && !relative.empty() && *relative.begin() != "..")
      file_path = utf8_lossy(relative.generic_string());
  }
  const std::optional<git::Id> root = believed::trust_root(repo);
  annex(markup, strings, *facts, verification.approver_names, tag, file_path, annex_signers(repo, tag),
        root ? root->hex() : std::string());

  return {std::move(markup), std::move(files)};
}

std::vector<std::uint8_t> export_pdf(const RepositoryOnFirstUse& repo, const fs::path& doc_path,
                                     const ExportStrings& strings, const std::vector<std::string>& diagrams,
                                     std::vector<std::string>* missing) {
  const ExportSource source = export_source(repo, doc_path, strings, diagrams);
  return compile_pdf(source.markup, source.files, missing);
}

#ifdef PEXA_TEST_BUILD
void set_after_verification_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_after_verification = std::move(hook);
}
#endif

}  // namespace pexa
