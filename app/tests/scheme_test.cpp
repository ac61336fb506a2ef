/*
 * Checks the responses that the window gets for interface files and for files on disk, calling the
 * serving functions directly with a URL. Interface requests go through a table of
 * Brotli-compressed files, either the compiled-in one or a small one built in the test, and pages
 * carry a content security policy that lists script hashes. Local file requests go through a list
 * of allowed folders, tried on a temporary tree with symlinks. The helpers at the top build
 * compressed entries, hash sources and URLs, and take a policy header apart.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "platform/context.h"
#include "platform/entry_page.h"
#include "platform/interface_files.h"

namespace fs = std::filesystem;
using namespace pexa::app;

namespace {

// `n` goes in as the capacity of the buffer and comes back as the compressed length, to which the
// string is then cut.
std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Builds a hash source as a policy header writes it, quotes included. The 32 digest bytes become
// 44 base64 characters plus a terminating zero, which fit in the 64-byte buffer; the returned
// length leaves out the zero.
std::string sha256_source(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, sizeof d);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The sources of one directive of a policy header.
std::vector<std::string> directive(const std::string& policy, const std::string& name) {
  std::vector<std::string> out;
  // The "; " put in front lets the first directive match like later ones. It is as long as the ";
  // " that starts the search text, so `at` is the position of the name in `policy` itself. In
  // "default-src 'none'; script-src 'self'", script-src is found at 20 and its sources start at 20
  // + 10 + 1 = 31.
  std::size_t at = ("; " + policy).find("; " + name + " ");
  if (at == std::string::npos) return out;
  std::string rest = policy.substr(at + name.size() + 1);
  rest = rest.substr(0, rest.find(';'));
  std::size_t s = 0;
  while (s < rest.size()) {
    auto sp = rest.find(' ', s);
    // The last source has no space after it; it is taken up to the end, and `s` then passes the
    // size and ends the loop.
    if (sp == std::string::npos) sp = rest.size();
    out.push_back(rest.substr(s, sp - s));
    s = sp + 1;
  }
  return out;
}

// The path is appended as it stands, so callers can pass escapes, queries and fragments.
std::string url(const std::string& path) { return std::string(kAppOrigin) + path; }

// The compiled-in build of the interface: what the window really serves.
class CompiledInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& f : table_.files())
      if (f.path.size() > 3 && f.path.ends_with(".js")) scripts_.push_back(f.path);
    // A missing entry page becomes an empty string, so it is reported by the assertion below and
    // not by an exception.
    entry_ = table_.find_file("/index.html").value_or("");
    ASSERT_FALSE(entry_.empty()) << "the interface build has no entry page";
    ASSERT_FALSE(scripts_.empty()) << "the interface build has no script";
  }
  InterfaceFileTable table_ = InterfaceFileTable::compiled_in();
  std::vector<std::string> scripts_;
  std::string entry_;
};

// Unknown paths and a foreign origin also get the entry page with status 200, not an error. "%69"
// is the letter i, so that form names /index.html once decoded.
TEST_F(CompiledInterface, EntryPageAnswersEveryFormOfTheRoot) {
  for (const std::string& u : {std::string(kAppOrigin), url("/"), url("/index.html"), url("/index.html/"),
                               url("/%69ndex.html"), url("/?x=1"), url("/#top"), url("/settings"),
                               url("/assets/missing.js"), std::string("other://host/index.html")}) {
    auto r = serve_interface_file(table_, u);
    EXPECT_EQ(r.status, 200) << u;
    EXPECT_EQ(r.content_type, "text/html") << u;
    EXPECT_EQ(r.body, with_hosted_gitlab_host(entry_, "127.0.0.1:47444")) << u;
    // The header lookup returns a pointer, null when the header is absent, so it is asserted
    // before it is dereferenced.
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr) << u;
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr) << u;
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kAppOrigin);
  }
}

TEST_F(CompiledInterface, ScriptsCarryNoPolicyAndIgnoreQueryAndFragment) {
  const auto& path = scripts_.front();
  auto r = serve_interface_file(table_, url(path + "?v=1#top"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/javascript");
  EXPECT_EQ(r.body, table_.find_file(path).value());
  EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kAppOrigin);
}

// Compares the hashes in the policy with hashes computed from the bodies actually served.
// Multisets ignore the order but still count duplicates, so an extra, missing or repeated hash
// fails.
TEST_F(CompiledInterface, PagePolicyAdmitsExactlyTheServedScriptsByHash) {
  auto r = serve_interface_file(table_, url("/"));
  const std::string policy = *r.header("Content-Security-Policy");
  auto script_src = directive(policy, "script-src");
  EXPECT_EQ(script_src.front(), "'self'");
  std::multiset<std::string> listed(script_src.begin() + 1, script_src.end());
  std::multiset<std::string> served;
  for (const auto& s : scripts_) served.insert(sha256_source(serve_interface_file(table_, url(s)).body));
  // The entry page's own start-up script runs inline: admitted by the hash of its exact text.
  const std::regex inline_script("<script>([^<]*)</script>");
  // The pattern matches a script tag without attributes whose text contains no "<". The count of
  // one shows that the start-up script was found; otherwise its hash would be absent from
  // `served`.
  std::size_t inline_count = 0;
  for (std::sregex_iterator m(r.body.begin(), r.body.end(), inline_script), end; m != end;
       ++m, ++inline_count)
    served.insert(sha256_source((*m)[1].str()));
  EXPECT_EQ(inline_count, 1u);
  // The extra one is 'self', which was left out of `listed`.
  ASSERT_EQ(script_src.size(), served.size() + 1) << policy;
  EXPECT_EQ(listed, served);
  EXPECT_EQ(directive(policy, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(directive(policy, "frame-src"), (std::vector<std::string>{"'none'"}));
  // Apart from the hashes the header is the production policy.
  EXPECT_EQ(page_policy(production_policy(), {}), production_policy());
}

TEST_F(CompiledInterface, EntryPageNamesTheHostedGitLabHostInItsHead) {
  const std::string body = serve_interface_file(table_, url("/")).body;
  const std::string meta = R"(<meta name="pexa-gitlab-host" content="127.0.0.1:47444">)";
  const auto at = body.find(meta);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(body.find(meta, at + 1), std::string::npos);
  EXPECT_LT(body.find("<head>"), at);
  // The tag sits directly before the end of the head, with nothing in between.
  EXPECT_EQ(body.find("</head>"), at + meta.size());
  EXPECT_EQ(entry_.find("pexa-gitlab-host"), std::string::npos) << "the interface build itself names no host";
}

TEST(EntryPage, HostIsWrittenEscapedBeforeTheFirstHeadEnd) {
  struct Case {
    std::string page, host, served;
  };
  // In order: the tag goes before the head end, the head end is found in capitals too, the first
  // of two head ends is used and special characters in the host are escaped, and a page without a
  // head end stays unchanged.
  const Case cases[] = {
      {"<html><head><title>x</title></head><body></body></html>", "gitlab.example.org",
       R"(<html><head><title>x</title><meta name="pexa-gitlab-host" content="gitlab.example.org"></head><body></body></html>)"},
      {"<HEAD></HEAD>", "h:8443", R"(<HEAD><meta name="pexa-gitlab-host" content="h:8443"></HEAD>)"},
      {"<head></head></head>", R"(x"><script>alert('&')</script>)",
       R"(<head><meta name="pexa-gitlab-host" content="x&quot;&gt;&lt;script&gt;alert(&#39;&amp;&#39;)&lt;/script&gt;"></head></head>)"},
      {"<!doctype html><title>no head end</title>", "h", "<!doctype html><title>no head end</title>"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_hosted_gitlab_host(c.page, c.host), c.served) << c.page;
}

TEST(InterfaceScheme, FallbacksOfASmallTable) {
  const std::string page = "<!doctype html><title>x</title>", about = "<html>about</html>",
                    guide = "<!DOCTYPE html>g";
  // `bad` is stored without compression, so decoding it fails and its path is answered with the
  // entry page as text/html.
  const std::string bad = "not brotli at all", css = "body{}",
                    svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  const std::string cp = compress(page), ca = compress(about), cg = compress(guide), cc = compress(css),
                    cs = compress(svg);
  InterfaceFileTable t({{"/index.html", cp},
                        {"/about.html", ca},
                        {"/docs/index.html", cg},
                        {"/broken.js", bad},
                        {"/assets/s.css", cc},
                        {"/logo.svg", cs}},
                       {"'sha256-a'", "'sha256-a'"});
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  };
  // "/about" finds about.html, and "/docs" finds the index page of that folder with or without a
  // trailing slash. "%73" is the letter s, so the last case reaches /assets/s.css.
  const Case cases[] = {
      {"/about", about, "text/html"},       {"/docs", guide, "text/html"},
      {"/docs/", guide, "text/html"},       {"/broken.js", page, "text/html"},
      {"/assets/s.css", css, "text/css"},   {"/logo.svg", svg, "image/svg+xml"},
      {"/assets/%73.css", css, "text/css"},
  };
  for (const auto& c : cases) {
    auto r = serve_interface_file(t, url(c.path));
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
  }
  // Duplicated hash sources are kept; a page gets them after 'self'.
  auto policy = *serve_interface_file(t, url("/about")).header("Content-Security-Policy");
  EXPECT_EQ(directive(policy, "script-src"),
            (std::vector<std::string>{"'self'", "'sha256-a'", "'sha256-a'"}));

  // Without /index.html there is nothing to fall back to, hence the 500. The byte FF is not valid
  // UTF-8 and appears in the message as the replacement character, EF BF BD.
  InterfaceFileTable empty({{"/other.html", cp}}, {});
  auto r = serve_interface_file(empty, url("/x%FF"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: x\xEF\xBF\xBD");
}

TEST(InterfaceScheme, PolicyDirectivesAreParsedAndExtended) {
  // Empty directives and extra spaces are dropped, and the later script-src replaces the earlier
  // one, so "a" is gone. 'self' and the hashes follow the sources already there.
  EXPECT_EQ(page_policy(" default-src 'self' ;; script-src a; script-src b c ", {"'sha256-x'"}),
            "default-src 'self'; script-src b c 'self' 'sha256-x'");
  // A policy without script-src gets one at its end.
  EXPECT_EQ(page_policy("default-src 'none'", {"'sha256-x'"}),
            "default-src 'none'; script-src 'self' 'sha256-x'");
  // The development policy differs only by the websocket source of connect-src.
  auto prod = production_policy(), dev = development_policy();
  EXPECT_EQ(directive(dev, "connect-src"), [&] {
    auto v = directive(prod, "connect-src");
    v.push_back("ws://localhost:1420");
    return v;
  }());
  // With connect-src compared above, equal lengths apart from the added source show that nothing
  // else grew or shrank.
  EXPECT_EQ(dev.size(), prod.size() + std::string(" ws://localhost:1420").size());
}

// Each test gets its own tree: an allowed folder "repo", a sibling and a file outside it, a link
// leading out of it and a link leading to it.
class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexa-asset-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so it needs a writable string.
    root_ = mkdtemp(tmpl.data());
    fs::create_directories(root_ / "repo" / "assets");
    // The name begins with "repo", so comparing paths as plain text prefixes would wrongly let
    // this folder in.
    fs::create_directories(root_ / "repo-x");
    // 8 signature bytes and 10 digits make 18 bytes, with the digit 0 at offset 8; the range test
    // counts on this.
    write(root_ / "repo" / "assets" / "a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789");
    write(root_ / "repo-x" / "b.png", "secret");
    write(root_ / "outside.txt", "secret");
    fs::create_symlink(root_ / "outside.txt", root_ / "repo" / "escape.txt");
    fs::create_symlink(root_ / "repo", root_ / "link-to-repo");
    allowed_.allow(root_ / "link-to-repo");  // stored resolved: the repository itself
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  // Escapes the same characters as JavaScript's `encodeURIComponent`. Slashes are escaped too, so
  // the whole path becomes one URL segment: "/a b" gives "%2Fa%20b".
  static std::string encode(const std::string& path) {
    std::string out;
    const char* keep = "-_.!~*'()";
    for (unsigned char c : path) {
      if (std::isalnum(c) || std::strchr(keep, c)) {
        out += static_cast<char>(c);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
    return out;
  }
  SchemeResponse get(const std::string& path, std::optional<std::string_view> range = std::nullopt) {
    return serve_local_file(allowed_, std::string(kLocalFileOrigin) + "/" + encode(path), range);
  }
  fs::path root_;
  LocalFileAllowList allowed_;
};

TEST_F(LocalFiles, ServesOnlyInsideAllowedFolders) {
  const std::string repo = (root_ / "repo").string();
  auto ok = get(repo + "/assets/a.png");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "image/png");
  EXPECT_EQ(ok.body.size(), 18u);
  struct Case {
    std::string path;
    int status;
  };
  // A path with ".." is refused even where it leads back to an allowed file. A missing file inside
  // the folder gives 404, while anything outside, reached by a link or relative gives 403.
  const Case cases[] = {
      {repo + "/assets/../assets/a.png", 403},
      {repo + "/../outside.txt", 403},
      {(root_ / "outside.txt").string(), 403},
      {(root_ / "repo-x" / "b.png").string(), 403},
      {repo + "/escape.txt", 403},
      {repo + "/assets/missing.png", 404},
      {repo + "/missing/deeper.png", 404},
      {"relative/a.png", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).status, c.status) << c.path;
  // Through the symlinked name the folder was allowed under, the same file is served.
  EXPECT_EQ(get((root_ / "link-to-repo" / "assets" / "a.png").string()).status, 200);
}

TEST_F(LocalFiles, RangeRequests) {
  const std::string file = (root_ / "repo" / "assets" / "a.png").string();
  // Both ends of a range are inclusive, so 8-11 is four bytes. The header is read here in lower
  // case and below in mixed case, as the lookup ignores case.
  auto r = get(file, "bytes=8-11");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "0123");
  EXPECT_EQ(*r.header("content-range"), "bytes 8-11/18");
  // A suffix range counts from the end: 18 - 3 = 15, so bytes 15 to 17.
  r = get(file, "bytes=-3");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "789");
  EXPECT_EQ(*r.header("Content-Range"), "bytes 15-17/18");
  r = get(file, "bytes=16-");
  EXPECT_EQ(r.body, "89");
  // An end past the file is cut to the last byte, 17, which leaves eight bytes from offset 10.
  r = get(file, "bytes=10-100");
  EXPECT_EQ(r.body, "23456789");
  // Offset 18 is one past the last byte, so nothing can be served and the answer gives just the
  // size.
  r = get(file, "bytes=18-");
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(*r.header("Content-Range"), "bytes */18");
  // A range in a unit other than bytes is ignored and the request is answered as if it had none.
  EXPECT_EQ(get(file, "items=1-2").status, 200);
}

}  // namespace
