/*
 * Exercises the commands `knowledge_overview` and `knowledge_page` through `call`, which takes a
 * command name and JSON arguments and hands back a `Reply`. The tests first check that the reply's
 * kind is Json, then read its `json`, while refusals go through `rejection`, which turns them into
 * comparable text. Row counts, titles and section positions are pinned to the content built into
 * the program, so editing that content means editing the expectations here. The last test checks
 * little and mainly writes pages to disk for people to read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_host.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;
namespace test = pexa::test;

// An answered call yields the fixed text "(answered)", so a prefix check on a command that wrongly
// succeeds fails with a plain mismatch.
std::string rejection(const Reply& r) { return r.kind == Reply::Kind::Rejection ? r.text() : "(answered)"; }

TEST(KnowledgeCommands, KnowledgeOverviewAndPage) {
  Reply overview = call("knowledge_overview", {{"locale", "es"}});
  ASSERT_EQ(overview.kind, Reply::Kind::Json) << overview.text();
  // Fatal on mismatch, because rows 0 and 74 are indexed directly below.
  ASSERT_EQ(overview.json.size(), 75u);
  // Comparing the dumped text pins the order of the keys and the explicit nulls as well as the
  // values.
  EXPECT_EQ(overview.json[0].dump(),
            R"({"clause":"4","title":"Contexto de la organización","node_id":null,"node_title":null})");
  EXPECT_EQ(overview.json[74]["clause"], "10.3");
  // Only the prefix is compared, which leaves the wording of the reason after the colon free to
  // change.
  EXPECT_TRUE(rejection(call("knowledge_overview", Json::object()))
                  .starts_with("invalid args `locale` for command `knowledge_overview`: "));

  // An unknown id is an ordinary answer holding null, not a rejection, so callers must check for
  // null before reading a page.
  Reply none = call("knowledge_page", {{"id", "no-such-node"}, {"locale", "fr"}});
  ASSERT_EQ(none.kind, Reply::Kind::Json) << none.text();
  EXPECT_TRUE(none.json.is_null());
  EXPECT_TRUE(rejection(call("knowledge_page", {{"id", "x"}}))
                  .starts_with("invalid args `locale` for command `knowledge_page`: "));
  // The locale is valid here, so the number given as `id` is the only thing to refuse; a wrong
  // type gets the same prefix as a missing argument.
  EXPECT_TRUE(rejection(call("knowledge_page", {{"locale", "en"}, {"id", 3}}))
                  .starts_with("invalid args `id` for command `knowledge_page`: "));
}

TEST(KnowledgeCommands, KnowledgeAnswersTheCompiledInPages) {
  Reply de = call("knowledge_page", {{"id", "organizational-context"}, {"locale", "de"}});
  ASSERT_EQ(de.kind, Reply::Kind::Json) << de.text();
  EXPECT_EQ(de.json["title"], "Das Unternehmen und sein Umfeld");
  EXPECT_EQ(de.json["clauses"].dump(), R"(["4.1"])");
  ASSERT_EQ(de.json["sections"].size(), 9u);
  // Sections 6 and 7 share one key, and only `profile` tells them apart: null in the first,
  // "service" in the second. A lookup by key alone would be ambiguous.
  EXPECT_EQ(de.json["sections"][6]["key"], "worked_example");
  EXPECT_TRUE(de.json["sections"][6]["profile"].is_null());
  EXPECT_EQ(de.json["sections"][7]["key"], "worked_example");
  EXPECT_EQ(de.json["sections"][7]["profile"], "service");
  EXPECT_EQ(de.json["sections"][8]["key"], "how_pexa_covers_it");
  EXPECT_NE(de.json["sections"][0]["html"].get<std::string>().find("<p>"), std::string::npos);

  // Each language reads its own page and its own titles in the overview.
  struct Language {
    const char* locale;
    const char* page_title;
    const char* node_title_of_5_1;
  };
  for (const Language& l : {Language{"fr", "L’entreprise et son environnement", "Leadership et engagement"},
                            Language{"it", "L’azienda e il suo contesto", "Leadership e impegno"},
                            Language{"es", "La organización y su entorno", "Liderazgo y compromiso"}}) {
    // The three languages run through the same assertions, so the trace adds the locale to a
    // failure message.
    SCOPED_TRACE(l.locale);
    Reply page = call("knowledge_page", {{"id", "organizational-context"}, {"locale", l.locale}});
    ASSERT_EQ(page.kind, Reply::Kind::Json) << page.text();
    EXPECT_EQ(page.json["title"], l.page_title);
    EXPECT_EQ(page.json["clauses"].dump(), R"(["4.1"])");
    ASSERT_EQ(page.json["sections"].size(), 9u);
    EXPECT_EQ(page.json["sections"][7]["profile"], "service");
    Reply rows = call("knowledge_overview", {{"locale", l.locale}});
    ASSERT_EQ(rows.kind, Reply::Kind::Json) << rows.text();
    for (const Json& row : rows.json) {
      if (row["clause"] == "5.1") {
        EXPECT_EQ(row["node_title"], l.node_title_of_5_1);
      }
    }
  }

  // A language without texts reads the English page, not the German one.
  Reply pt = call("knowledge_page", {{"id", "organizational-context"}, {"locale", "pt"}});
  ASSERT_EQ(pt.kind, Reply::Kind::Json) << pt.text();
  EXPECT_EQ(pt.json["title"], "The company and its environment");
  EXPECT_EQ(pt.json["sections"].size(), 9u);

  Reply overview = call("knowledge_overview", {{"locale", "de"}});
  ASSERT_EQ(overview.kind, Reply::Kind::Json) << overview.text();
  ASSERT_EQ(overview.json.size(), 75u);
  // Returns a copy of the first row with that clause. A missing clause is recorded as a failure
  // and yields null; the fatal ASSERT macros cannot be used in a lambda that returns a value.
  auto at = [&](const std::string& clause) {
    for (const Json& row : overview.json)
      if (row["clause"] == clause) return row;
    ADD_FAILURE() << clause;
    return Json();
  };
  EXPECT_EQ(at("5.1").dump(),
            R"({"clause":"5.1","title":"Führung und Verpflichtung",)"
            R"("node_id":"leadership-and-commitment","node_title":"Führung und Verpflichtung"})");
  EXPECT_EQ(at("4.1")["node_title"], "Das Unternehmen und sein Umfeld");
  EXPECT_TRUE(at("5.1.1")["node_title"].is_null());  // the title stands on the node's first clause
  EXPECT_TRUE(at("4")["node_id"].is_null());
  // Every sub-clause leads to a page.
  for (const Json& row : overview.json) {
    // The dot separates sub-clauses from chapter rows: "4" is skipped, while "5.1.1" must carry a
    // node id even though its node title is null.
    if (row["clause"].get<std::string>().find('.') != std::string::npos) {
      EXPECT_TRUE(row["node_id"].is_string()) << row["clause"];
    }
  }
}

// Saves the rendered pages for a reader to review, when scripts/test names a folder for them.
TEST(KnowledgeCommands, KnowledgePagesForReview) {
  const char* dir = std::getenv("PEXA_ARTIFACTS");
  // The null test has to come before the dereference. The skip also returns from the test, so no
  // folder is created when the variable is unset or empty.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "PEXA_ARTIFACTS is not set";
  const std::filesystem::path out = std::filesystem::path(dir) / "knowledge";
  std::filesystem::create_directories(out);
  // Seven ids in five languages give 35 files. Each id must name an existing page, or the object
  // check below ends the test.
  const char* ids[] = {"organizational-context",
                       "documented-information",
                       "nonconforming-outputs",
                       "internal-audit",
                       "risks-and-opportunities",
                       "customer-requirements",
                       "nonconformity-and-corrective-action"};
  for (const char* locale : {"en", "de", "fr", "it", "es"}) {
    for (const char* id : ids) {
      Reply page = call("knowledge_page", {{"id", id}, {"locale", locale}});
      ASSERT_EQ(page.kind, Reply::Kind::Json) << page.text();
      // An unknown id is answered with null, which would pass the kind check above but has no
      // title or sections to read.
      ASSERT_TRUE(page.json.is_object()) << id;
      std::string html = "<!DOCTYPE html>\n<html lang=\"" + std::string(locale) +
                         "\"><head><meta charset=\"utf-8\"><title>" + page.json["title"].get<std::string>() +
                         "</title></head><body>\n<h1>" + page.json["title"].get<std::string>() + "</h1>\n";
      for (const Json& section : page.json["sections"]) {
        html += "<h2>" + section["key"].get<std::string>();
        if (section["profile"].is_string()) html += " (" + section["profile"].get<std::string>() + ")";
        // The section's `html` is already markup, so it goes in unescaped.
        html += "</h2>\n" + section["html"].get<std::string>();
      }
      html += "</body></html>\n";
      // The temporary stream closes at the end of the statement, so each file is flushed before
      // the next begins. Names look like "de-internal-audit.html", a rerun overwrites them, and
      // binary mode keeps the line endings the same on every platform.
      std::ofstream(out / (std::string(locale) + "-" + id + ".html"), std::ios::binary) << html;
    }
  }
}

}  // namespace
