/*
 * Calls list_templates through the fake host and checks the number, order and fields of the French
 * entries and the refusal of a request without a locale.
 */
#include <gtest/gtest.h>

#include "fake_host.h"

namespace {

using pexa::cmd::Reply;
using pexa::testing::call;

TEST(TemplateCommands, ListAnswersTheLanguagesTemplatesInOrder) {
  Reply fr = call("list_templates", {{"locale", "fr"}});
  ASSERT_EQ(fr.kind, Reply::Kind::Json) << fr.text();
  ASSERT_EQ(fr.json.size(), 19u);
  EXPECT_EQ(fr.json[0].dump(),
            R"({"id":"qms-scope","standard":"iso9001-2015","doc_type":"POL",)"
            R"("title":"Domaine d'application du système de management de la qualité","addresses":["4.3"]})");
  EXPECT_EQ(fr.json[18]["id"], "corrective-action");

  // The locale has to match exactly: "fr-FR" is not taken for "fr" and gets the English titles.
  Reply other = call("list_templates", {{"locale", "fr-FR"}});
  ASSERT_EQ(other.kind, Reply::Kind::Json);
  EXPECT_EQ(other.json[0]["title"], "Scope of the quality management system");
  EXPECT_EQ(call("list_templates", pexa::cmd::Json::object()).kind, Reply::Kind::Rejection);
}

}  // namespace
