#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/assets_ingest.h"
#include "base/error.h"
#include "base/http.h"
#include "export/engine.h"
#include "support/git_fixture.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// What a library call answers when its module is not where it should be, or is a stale build
// without the entry point this program calls. Runs in a fresh process, since a module once
// opened (or found missing) stays so for the life of the process.
TEST(ModuleLoader, MissingOrStaleModuleFailsEachCallAsItsOwnKind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  // A module of another name where the HTTP module should be: it opens, but has no such entry point.
  fs::copy_file(fs::path(test::build_dir()) / "pexa-pdf.so", dir / "pexa-http.so");
  ::setenv("PEXA_TEST_MODULE_DIR", dir.path().c_str(), 1);

  const auto checks = [&] {
    std::ostringstream wrong;
    const auto expect_failure = [&](const char* what, const std::function<void()>& call, ErrorKind kind,
                                    const std::vector<std::string>& texts) {
      try {
        call();
        wrong << what << ": no failure\n";
      } catch (const CoreError& e) {
        if (e.kind() != kind) wrong << what << ": " << e.code() << "\n";
        for (const auto& text : texts)
          if (e.detail().find(text) == std::string::npos) wrong << what << ": " << e.detail() << "\n";
      }
    };
    http::Request request;
    request.url = "https://127.0.0.1:9/latest.json";
    expect_failure("get", [&] { http::client().get(request); }, ErrorKind::RemoteUnreachable,
                   {"HTTP library unavailable", "no pexa_http_api_v1"});
    expect_failure("send", [&] { http::client().send(request); }, ErrorKind::RemoteUnreachable,
                   {"HTTP library unavailable"});
    const fs::path download = dir / "download";
    expect_failure("get_to_file", [&] { http::client().get_to_file(request, download); },
                   ErrorKind::RemoteUnreachable, {"HTTP library unavailable"});
    if (fs::exists(download)) wrong << "get_to_file left a file\n";
    if (http::url_parts("https://example.org/latest.json")) wrong << "url_parts answered\n";
    const std::string pdf = "%PDF-1.7\n";
    expect_failure("stamp",
                   [&] {
                     stamp_creator({reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()});
                   },
                   ErrorKind::ExportFailed, {"pdf metadata: PDF library unavailable", "pexa-pdf.so"});
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    expect_failure("raster", [&] { optimize_raster(png, "png"); }, ErrorKind::AssetInvalid,
                   {"image library unavailable", "pexa-raster.so"});
    std::error_code ec;
    fs::remove_all(dir.path(), ec);
    std::fputs(wrong.str().c_str(), stderr);
    std::exit(wrong.str().empty() ? 0 : 1);
  };
  EXPECT_EXIT(checks(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pexa
