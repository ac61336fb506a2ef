// Checks, in the release configuration, what the release program cannot be asked from outside:
//   pexa-release-check attestation         a trust list whose signer is attested by the test key
//   pexa-release-check foreign-page <url>  the real start-up with "--automation" and the foreign-page
//                                          variable set; the window must stay on the interface
//   pexa-release-check raster <file>       re-encodes the PNG or JPEG file through the image module
//                                          found beside the programs, as an import does
//   pexa-release-check endpoint <url>      whether the updater would use the address, read through
//                                          the HTTP module found beside the programs
//   pexa-release-check stamp <file>        stamps the PDF file's creator through the PDF module
//                                          found beside the programs, as an export does
//   pexa-release-check typeset             typesets a short page with the export engine under
//                                          the Node the release program runs it with
// Prints what it found and exits 0 when the release behaviour holds. Never installed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/assets_ingest.h"
#include "base/error.h"
#include "export/engine.h"
#include "platform/context.h"
#include "platform/glib_holders.h"
#include "platform/updater.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "startup.h"
#include "support/attestation_signer.h"

#ifdef PEXA_TEST_BUILD
#error "pexa-release-check checks the release configuration"
#endif

namespace {

using namespace pexa;

int check_attestation() {
  const std::string key = public_key_line(generate_key());
  CompanySettings company;
  company.accounts = AccountsBinding{"co_123", "https://accounts.example"};
  Signer ann{"Ann", Role::Admin, key, "ann@example.com", {}, {}, {}, {}};
  ann.attestation = test::attest(test::claims_json("co_123", "ann@example.com", key));
  // Through the file format, as the trust list is read from a repository.
  const std::vector<Signer> list = signers_from_text(signers_pretty({ann}));
  const SignerView shown = list.at(0).to_view(company);
  std::printf("assurance shown: %s\n", std::string(assurance_text(shown.assurance)).c_str());
  std::printf("trusted attestation keys: %zu\n", trusted_attestation_keys().size());
  return shown.assurance == IdentityAssurance::Attested ? 1 : 0;
}

struct ForeignPage {
  std::string url;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  int phase = 0;  // 0 waiting for the interface, 1 mounted check pending, 2 foreign load asked, 3 done
  int ticks = 0;
  int waited = 0;
  bool mounted = false;
  bool automated = true;
  std::string uri_after;
};

WebKitWebView* find_main_view(GtkWidget*& window) {
  const pexa::app::GListPtr tops(gtk_window_list_toplevels());
  WebKitWebView* found = nullptr;
  for (GList* l = tops.get(); l && !found; l = l->next) {
    if (!GTK_IS_BIN(l->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
      found = WEBKIT_WEB_VIEW(child);
      window = GTK_WIDGET(l->data);
    }
  }
  return found;
}

void on_mounted(GObject* view, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<ForeignPage*>(data);
  const pexa::app::GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  if (value) f->mounted = jsc_value_to_boolean(value.get());
  f->phase = f->mounted ? 2 : 0;
  if (f->mounted) webkit_web_view_load_uri(f->view, f->url.c_str());
}

gboolean foreign_page_tick(gpointer data) {
  auto* f = static_cast<ForeignPage*>(data);
  ++f->ticks;
  const bool timed_out = f->ticks > 900;  // 90 s
  if (!f->view) f->view = find_main_view(f->window);
  if (f->view && f->phase == 0 && !webkit_web_view_is_loading(f->view)) {
    f->automated = webkit_web_view_is_controlled_by_automation(f->view);
    f->phase = 1;
    const char* script =
        "document.getElementById('app') !== null && document.getElementById('app').children.length > 0";
    webkit_web_view_evaluate_javascript(f->view, script, -1, nullptr, nullptr, nullptr, on_mounted, f);
  } else if (f->phase == 2) {
    // The decision is taken before any request; a few seconds let an allowed load finish.
    if (++f->waited > 30 && !webkit_web_view_is_loading(f->view)) f->phase = 3;
  }
  if (f->phase == 3 || timed_out) {
    const char* uri = f->view ? webkit_web_view_get_uri(f->view) : nullptr;
    f->uri_after = uri ? uri : "";
    if (f->window) gtk_window_close(GTK_WINDOW(f->window));
    if (!f->window || timed_out) gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int check_foreign_page(const char* url) {
  static ForeignPage f;
  f.url = url;
  setenv("PEXA_TEST_ALLOW_FOREIGN_PAGES", "1", 1);
  g_timeout_add(100, foreign_page_tick, &f);
  char program[] = "pexa";
  char automation[] = "--automation";
  char* argv[] = {program, automation, nullptr};
  app::run(2, argv);
  std::printf("interface mounted: %d\ncontrolled by automation: %d\naddress after the foreign load: %s\n",
              f.mounted, f.automated, f.uri_after.c_str());
  return f.mounted && !f.automated && f.uri_after == app::kEntryUrl ? 0 : 1;
}

int check_raster(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    const std::vector<std::uint8_t> out = optimize_raster(bytes, "png");
    std::printf("re-encoded: %zu bytes\n", out.size());
    return out.size() > 8 && out[0] == 0x89 && out[1] == 'P' ? 0 : 1;
  } catch (const CoreError& e) {
    std::printf("refused: %s\n", e.what());
    return 1;
  }
}

int check_endpoint(const char* url) {
  const bool usable = app::updater::usable_endpoint(url);
  std::printf("usable endpoint: %d\n", usable);
  return usable ? 0 : 1;
}

int check_stamp(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    const std::vector<std::uint8_t> out = stamp_creator(bytes);
    const std::string text(out.begin(), out.end());
    std::printf("stamped: %zu bytes\n", out.size());
    return text.starts_with("%PDF-") && text.find("pexa " PEXA_VERSION) != std::string::npos ? 0 : 1;
  } catch (const CoreError& e) {
    std::printf("refused: %s %s\n", e.what(), e.detail().c_str());
    return 1;
  }
}

int check_typeset() {
  try {
    const std::vector<std::uint8_t> pdf = compile_pdf("= Check\n\nTypeset by the release program.\n", {});
    stop_engine();
    std::printf("typeset: %zu bytes\n", pdf.size());
    return pdf.size() > 5 && std::string(pdf.begin(), pdf.begin() + 5) == "%PDF-" ? 0 : 1;
  } catch (const CoreError& e) {
    std::printf("refused: %s %s\n", e.what(), e.detail().c_str());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "attestation") == 0) return check_attestation();
  if (argc == 3 && std::strcmp(argv[1], "foreign-page") == 0) return check_foreign_page(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "raster") == 0) return check_raster(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "endpoint") == 0) return check_endpoint(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "stamp") == 0) return check_stamp(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "typeset") == 0) return check_typeset();
  std::fprintf(
      stderr,
      "usage: pexa-release-check attestation | foreign-page <url> | raster <file> | endpoint <url> | "
      "stamp <file> | typeset\n");
  return 2;
}
