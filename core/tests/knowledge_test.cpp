/*
 * Checks the ISO 9001 knowledge in three layers: the clause and requirement model, the parser for
 * bundled text nodes, and the lookup, page and overview functions that bring them together. The
 * model tests compare the bundled JSON with the two tables below and then damage copies of it to
 * see which message comes back. The parser tests build node texts with small helpers that produce
 * a valid node, then change one spot per case. The engine tests hand such texts over as
 * per-language blocks, so they don't depend on the bundled wording. Where a defect ends the
 * process, a death test covers it.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "knowledge/check.h"
#include "knowledge/data.h"
#include "knowledge/model.h"
#include "knowledge/nodes.h"
#include "knowledge/pages.h"
#include "store/template/template.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace pexa::knowledge {
namespace {

namespace test = pexa::test;

// ---------------------------------------------------------------------------------------------
// The model

struct ClauseRow {
  const char* clause;
  // English title. It is also the text a lookup falls back to when the asked language has no
  // entry.
  const char* title;
};

// Expected clause tree, each chapter directly followed by its sub-clauses. The order counts,
// because the test compares row i with model entry i. The size is spelled out: an extra row
// doesn't compile, while a missing one leaves a last row with null pointers, so change the number
// together with the rows. The build check's own message also names 75.
const std::array<ClauseRow, 75> kClauses = {{
    {"4", "Context of the organization"},
    {"4.1", "Understanding the organization and its context"},
    {"4.2", "Understanding the needs and expectations of interested parties"},
    {"4.3", "Determining the scope of the quality management system"},
    {"4.4", "Quality management system and its processes"},
    {"5", "Leadership"},
    {"5.1", "Leadership and commitment"},
    {"5.1.1", "General"},
    {"5.1.2", "Customer focus"},
    {"5.2", "Policy"},
    {"5.2.1", "Establishing the quality policy"},
    {"5.2.2", "Communicating the quality policy"},
    {"5.3", "Organizational roles, responsibilities and authorities"},
    {"6", "Planning"},
    {"6.1", "Actions to address risks and opportunities"},
    {"6.2", "Quality objectives and planning to achieve them"},
    {"6.3", "Planning of changes"},
    {"7", "Support"},
    {"7.1", "Resources"},
    {"7.1.1", "General"},
    {"7.1.2", "People"},
    {"7.1.3", "Infrastructure"},
    {"7.1.4", "Environment for the operation of processes"},
    {"7.1.5", "Monitoring and measuring resources"},
    {"7.1.5.1", "General"},
    {"7.1.5.2", "Measurement traceability"},
    {"7.1.6", "Organizational knowledge"},
    {"7.2", "Competence"},
    {"7.3", "Awareness"},
    {"7.4", "Communication"},
    {"7.5", "Documented information"},
    {"7.5.1", "General"},
    {"7.5.2", "Creating and updating"},
    {"7.5.3", "Control of documented information"},
    {"8", "Operation"},
    {"8.1", "Operational planning and control"},
    {"8.2", "Requirements for products and services"},
    {"8.2.1", "Customer communication"},
    {"8.2.2", "Determining the requirements for products and services"},
    {"8.2.3", "Review of the requirements for products and services"},
    {"8.2.4", "Changes to requirements for products and services"},
    {"8.3", "Design and development of products and services"},
    {"8.3.1", "General"},
    {"8.3.2", "Design and development planning"},
    {"8.3.3", "Design and development inputs"},
    {"8.3.4", "Design and development controls"},
    {"8.3.5", "Design and development outputs"},
    {"8.3.6", "Design and development changes"},
    {"8.4", "Control of externally provided processes, products and services"},
    {"8.4.1", "General"},
    {"8.4.2", "Type and extent of control"},
    {"8.4.3", "Information for external providers"},
    {"8.5", "Production and service provision"},
    {"8.5.1", "Control of production and service provision"},
    {"8.5.2", "Identification and traceability"},
    {"8.5.3", "Property belonging to customers or external providers"},
    {"8.5.4", "Preservation"},
    {"8.5.5", "Post-delivery activities"},
    {"8.5.6", "Control of changes"},
    {"8.6", "Release of products and services"},
    {"8.7", "Control of nonconforming outputs"},
    {"9", "Performance evaluation"},
    {"9.1", "Monitoring, measurement, analysis and evaluation"},
    {"9.1.1", "General"},
    {"9.1.2", "Customer satisfaction"},
    {"9.1.3", "Analysis and evaluation"},
    {"9.2", "Internal audit"},
    {"9.3", "Management review"},
    {"9.3.1", "General"},
    {"9.3.2", "Management review inputs"},
    {"9.3.3", "Management review outputs"},
    {"10", "Improvement"},
    {"10.1", "General"},
    {"10.2", "Nonconformity and corrective action"},
    {"10.3", "Continual improvement"},
}};

// One expected requirement. Its clause must also be in kClauses, since the model check rejects a
// requirement whose clause is not in the tree.
struct RequirementRow {
  const char* clause;
  // Either "document" or "record" in the table; the model check refuses a kind such as "form".
  const char* kind;
  bool conditional;
  const char* title;
  const char* summary;
};

// Expected requirements in model order, which the templates of every language must follow too.
// Titles are the requirement's own and can differ from the clause title: 5.2 is "Quality policy"
// here and "Policy" above. The summaries are adjacent literals that the compiler joins without a
// separator, so each piece has to carry the space before the next word.
const std::array<RequirementRow, 19> kRequirements = {{
    {"4.3", "document", false, "Scope of the quality management system",
     "A written statement of what your QMS covers — the products and services it applies to, the sites "
     "involved, and any requirements of the standard you have decided not to apply, each with a reason."},
    {"4.4", "document", false, "The QMS and its processes",
     "Documented information describing the processes you run to deliver your products and services and how "
     "they connect — enough to operate them consistently and to show they are being carried out as planned."},
    {"5.2", "document", false, "Quality policy",
     "A short statement from top management of the organisation's commitment to quality and to meeting "
     "requirements, providing a framework for setting quality objectives."},
    {"6.2", "document", false, "Quality objectives",
     "Measurable quality goals set for the relevant functions and levels, consistent with the quality "
     "policy, "
     "together with how each one will be achieved."},
    {"7.1.5.1", "record", true, "Monitoring and measuring resources",
     "Evidence that the equipment and methods used to check product or service quality are suitable and kept "
     "fit for purpose — for example calibration or verification results."},
    {"7.2", "record", false, "Competence",
     "Records showing that the people whose work affects quality are competent, through their education, "
     "training or experience."},
    {"8.1", "record", false, "Operational planning and control",
     "Evidence, to the extent you need it, that your delivery processes ran as planned and that the "
     "resulting "
     "products and services met their requirements."},
    {"8.2.3", "record", false, "Review of requirements for products and services",
     "Records of your review of what the customer and any applicable regulations require before you commit "
     "to "
     "supplying, including any new or changed requirements."},
    {"8.3", "record", true, "Design and development",
     "Records of how you planned, controlled, reviewed and verified the design of new or changed products "
     "and "
     "services — inputs, controls, outputs and changes."},
    {"8.4", "record", false, "Externally provided processes, products and services",
     "Records of how you evaluate, select and monitor your suppliers and subcontractors, and the results of "
     "doing so."},
    {"8.5.2", "record", true, "Identification and traceability",
     "Records that let you trace products or services through delivery, where being able to trace them is a "
     "requirement."},
    {"8.5.3", "record", true, "Property belonging to customers or external providers",
     "Records of any customer or supplier property that is lost, damaged or found unsuitable for use, and "
     "what "
     "you reported to the owner."},
    {"8.5.6", "record", false, "Control of changes",
     "Records of changes you make to how you produce products or deliver services, including who authorised "
     "each change and what resulted from it."},
    {"8.6", "record", false, "Release of products and services",
     "Evidence that products and services met their acceptance criteria before release, together with a "
     "record of who authorised the release."},
    {"8.7", "record", false, "Control of nonconforming outputs",
     "Records of products or services that did not meet requirements: what was wrong, what you did about it, "
     "and any concession that was granted."},
    {"9.1", "record", false, "Monitoring, measurement, analysis and evaluation",
     "Evidence of the results gathered from monitoring and measuring the QMS and its outputs, including how "
     "you evaluated performance and customer satisfaction."},
    {"9.2", "record", false, "Internal audit",
     "Your internal-audit programme and the results of the audits carried out under it."},
    {"9.3", "record", false, "Management review",
     "Records of management's periodic review of the QMS — the inputs that were considered and the decisions "
     "and actions that came out of it."},
    {"10.2", "record", false, "Nonconformity and corrective action",
     "Records of nonconformities and the corrective actions you took in response, including the results of "
     "those actions."},
}};

// Compares the bundled model with both tables entry by entry, so a moved entry fails as well as a
// changed one. The size assertions come before the loops because a shorter model would otherwise
// be indexed past its end.
TEST(Model, ClausesAndRequirementsInTableOrder) {
  const ClauseModel clauses = clause_model();
  ASSERT_EQ(clauses.clauses.size(), kClauses.size());
  for (std::size_t i = 0; i < kClauses.size(); ++i) {
    EXPECT_EQ(clauses.clauses[i].clause, kClauses[i].clause);
    EXPECT_EQ(clauses.clauses[i].title, kClauses[i].title) << kClauses[i].clause;
  }
  const RequirementModel reqs = requirement_model();
  EXPECT_EQ(reqs.standard, "iso9001-2015");
  EXPECT_EQ(reqs.title, "ISO 9001:2015");
  ASSERT_EQ(reqs.requirements.size(), kRequirements.size());
  for (std::size_t i = 0; i < kRequirements.size(); ++i) {
    const Requirement& r = reqs.requirements[i];
    EXPECT_EQ(r.clause, kRequirements[i].clause);
    EXPECT_EQ(r.kind, kRequirements[i].kind) << r.clause;
    EXPECT_EQ(r.conditional, kRequirements[i].conditional) << r.clause;
    EXPECT_EQ(r.title, kRequirements[i].title) << r.clause;
    EXPECT_EQ(r.summary, kRequirements[i].summary) << r.clause;
    EXPECT_NE(r.clause.find('.'), std::string::npos) << "a chapter is no requirement";
  }
  // Matching is on the exact text: 8.3 is a requirement, its sub-clause is not.
  EXPECT_NE(reqs.find("8.3"), nullptr);
  // 8.3.2 lies below the requirement 8.3, yet the search neither climbs to the parent nor matches
  // by prefix. The clause tree does know 8.3.2, as the next line shows.
  EXPECT_EQ(reqs.find("8.3.2"), nullptr);
  EXPECT_NE(clauses.find("8.3.2"), nullptr);
  // Every language on every entry, and the rest of the build check on the model.
  EXPECT_EQ(check_model(data::model_text()), std::nullopt);
}

// Covers localized(), which picks a text from a language map by exact key and otherwise returns
// the fallback passed in. It is tried on clause titles, requirement titles and summaries.
TEST(Model, LookupTakesTheLanguageCodeExactly) {
  const ClauseModel clauses = clause_model();
  const RequirementModel reqs = requirement_model();
  // The result of find is dereferenced without a test, which is fine for 4.3 and 9.2 because both
  // stand in the tables above. An unknown number would give a null pointer.
  const ClauseEntry& scope = *clauses.find("4.3");
  const Requirement& audit = *reqs.find("9.2");
  // None of these codes is a key of the language maps, so each gives the English text. "de-CH" is
  // not shortened to "de", and "DE" is not lowered to it. English itself has no entry and also
  // arrives through the fallback.
  for (const char* locale : {"en", "pt", "de-CH", "", "DE"}) {
    EXPECT_EQ(localized(scope.titles, scope.title, locale), scope.title) << locale;
    EXPECT_EQ(localized(audit.summaries, audit.summary, locale), audit.summary) << locale;
  }
  EXPECT_EQ(localized(scope.titles, scope.title, "de"),
            "Festlegen des Anwendungsbereichs des Qualitätsmanagementsystems");
  // The fallback is empty here on purpose of the check: a missing French title would show up as an
  // empty string instead of passing through the English one.
  EXPECT_EQ(localized(clauses.find("10.2")->titles, "", "fr"), "Non-conformité et action corrective");
  EXPECT_EQ(localized(clauses.find("7.1.5.1")->titles, "", "es"), "Generalidades");
  EXPECT_EQ(localized(audit.titles, audit.title, "de"), "Internes Audit");
  EXPECT_EQ(localized(audit.titles, audit.title, "it"), "Audit interno");
  // The same number has two titles, one per view. The clause 4.3 reads "Festlegen des
  // Anwendungsbereichs ..." above, while the requirement 4.3 drops the verb.
  EXPECT_EQ(localized(reqs.find("4.3")->titles, "", "de"),
            "Anwendungsbereich des Qualitätsmanagementsystems");
}

// Holds the bundled model text to one exact layout. Python parses and rewrites it with an indent
// of two, and the result has to match byte for byte, so any hand edit with other spacing fails.
// The test needs /usr/bin/python3 on the machine.
TEST(Model, TextIsInItsCanonicalPrettyForm) {
  test::TempDir tmp;
  const std::string text(data::model_text());
  test::write_file(tmp / "model.json", text);
  const std::string script =
      "import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
      "sys.stdout.write(json.dumps(json.loads(t), indent=2, ensure_ascii=False))";
  const test::RunResult r = test::run_status("/usr/bin/python3 -c " + test::sh_quote(script) + " " +
                                             test::sh_quote((tmp / "model.json").string()));
  ASSERT_EQ(r.status, 0);
  // json.dumps ends at the closing brace without a line feed, but the bundled text has one. The
  // assertion makes sure of that last character before the next line cuts it off.
  ASSERT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(r.output, text.substr(0, text.size() - 1));
  // Keys in their order, at every level.
  const std::optional<json::Json> j = json::parse_strict(text);
  ASSERT_TRUE(j);
  // Python keeps the keys in the order it read them, so the comparison above can't notice a wrong
  // order. This collects the keys as the Json object iterates them. The expected lists are not
  // alphabetical, so the check relies on a Json type that keeps the order of the text.
  auto keys = [](const json::Json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(*j), (Keys{"standard", "title", "note", "clauses", "requirements"}));
  // The readers don't need "note", as the cases in ReadingRules show, so an empty or lost note
  // would go unseen without this line.
  EXPECT_FALSE((*j)["note"].get<std::string>().empty());
  for (const json::Json& c : (*j)["clauses"]) {
    EXPECT_EQ(keys(c), (Keys{"clause", "title", "titles"}));
    EXPECT_EQ(keys(c["titles"]), (Keys{"de", "fr", "it", "es"}));
  }
  for (const json::Json& r : (*j)["requirements"]) {
    EXPECT_EQ(keys(r), (Keys{"clause", "title", "titles", "summary", "summaries", "kind", "conditional"}));
    EXPECT_EQ(keys(r["summaries"]), (Keys{"de", "fr", "it", "es"}));
  }
}

// Feeds each text to both readers, because the clause view and the requirement view come from the
// same JSON but are read independently. It then checks the defaults for optional keys and the
// messages of the build check.
TEST(Model, ReadingRules) {
  // The smallest readable requirement: titles, summaries and conditional are left out, which the
  // default checks further down make use of.
  const std::string req = R"({"clause":"4.3","title":"T","summary":"S","kind":"document"})";
  struct Case {
    const char* name;
    std::string text;
    bool clauses_read;
    bool requirements_read;
  };
  // Many cases are false for both readers for two different reasons. In "clause without title" the
  // clause reader fails on the entry, while the requirement reader fails because standard, title
  // and requirements are absent. In "no standard" the requirement reader misses that key and the
  // clause reader misses its array. "Repeated key" fails although either array alone would be
  // readable, so duplicate keys are an error and not a case of the last one winning.
  const std::vector<Case> cases = {
      {"both views",
       R"({"standard":"s","title":"t","clauses":[{"clause":"4","title":"C"}],"requirements":[)" + req + "]}",
       true, true},
      {"unknown keys ignored",
       R"({"standard":"s","title":"t","x":1,"clauses":[{"clause":"4","title":"C","y":[]}],)"
       R"("requirements":[{"clause":"4.3","title":"T","summary":"S","kind":"k","z":{}}]})",
       true, true},
      {"each view skips the other's array", R"({"clauses":[{"clause":"4","title":"C"}]})", true, false},
      {"requirements without clauses", R"({"standard":"s","title":"t","requirements":[]})", false, true},
      {"clause without title", R"({"clauses":[{"clause":"4"}]})", false, false},
      {"requirement without kind",
       R"({"standard":"s","title":"t","requirements":[{"clause":"4.3","title":"T","summary":"S"}]})", false,
       false},
      {"requirement without summary",
       R"({"standard":"s","title":"t","requirements":[{"clause":"4.3","title":"T","kind":"k"}]})", false,
       false},
      {"no standard", R"({"title":"t","requirements":[]})", false, false},
      {"conditional is no boolean",
       R"({"standard":"s","title":"t","requirements":[{"clause":"4.3","title":"T","summary":"S","kind":"k","conditional":"yes"}]})",
       false, false},
      {"titles is no object", R"({"clauses":[{"clause":"4","title":"C","titles":["de"]}]})", false, false},
      {"a title in a language is no text", R"({"clauses":[{"clause":"4","title":"C","titles":{"de":1}}]})",
       false, false},
      {"not JSON", "{\"clauses\": [", false, false},
      {"repeated key", R"({"clauses":[],"clauses":[]})", false, false},
      {"no object", "[]", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_clause_model(c.text).has_value(), c.clauses_read) << c.name;
    EXPECT_EQ(read_requirement_model(c.text).has_value(), c.requirements_read) << c.name;
  }
  // Optional keys take their defaults.
  const auto m = read_requirement_model(R"({"standard":"s","title":"t","requirements":[)" + req + "]}");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->requirements[0].conditional);
  EXPECT_TRUE(m->requirements[0].titles.empty());
  // With no summaries in the text the map is empty, so German falls back to the plain summary "S".
  EXPECT_EQ(localized(m->requirements[0].summaries, m->requirements[0].summary, "de"), "S");

  // The build check names the view that fails, and what is missing in the real model's shape.
  EXPECT_EQ(check_model("{"), kClauseModelDefect);
  // An empty array is a readable clause view, so the check goes on to the requirements, which are
  // absent. The message is not about 0 clauses instead of 75, which shows that both views are read
  // before anything is counted.
  EXPECT_EQ(check_model(R"({"clauses":[]})"), kRequirementModelDefect);
  const json::Json real = *json::parse_strict(data::model_text());
  struct Change {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(json::Json&);
    const char* message;
  };
  const std::vector<Change> changes = {
      {"a clause less", [](json::Json& j) { j["clauses"].erase(3); }, "the model holds 74 clauses, not 75"},
      {"a requirement less", [](json::Json& j) { j["requirements"].erase(0); },
       "the model holds 18 requirements, not 19"},
      {"a title missing", [](json::Json& j) { j["clauses"][7]["titles"].erase("es"); },
       "clause 5.1.1 has no title in es"},
      {"an empty title", [](json::Json& j) { j["clauses"][0]["titles"]["it"] = ""; },
       "clause 4 has no title in it"},
      {"a summary missing", [](json::Json& j) { j["requirements"][4]["summaries"].erase("fr"); },
       "requirement 7.1.5.1 lacks its title or summary in fr"},
      {"another kind", [](json::Json& j) { j["requirements"][1]["kind"] = "form"; },
       "requirement 4.4 has the kind form"},
      {"a clause twice", [](json::Json& j) { j["clauses"][2]["clause"] = "4.1"; },
       "clause 4.1 is not a new clause number"},
      {"a requirement outside the tree", [](json::Json& j) { j["requirements"][2]["clause"] = "5.4"; },
       "requirement 5.4 is no clause of the model"},
  };
  for (const Change& c : changes) {
    // Each case starts from a fresh copy, so one change can't leak into the next and alter its
    // message.
    json::Json changed = real;
    c.apply(changed);
    EXPECT_EQ(check_model(json::pretty(changed)), c.message) << c.name;
  }
}

// Ties the templates to the model: in every language, template i addresses exactly one clause,
// that of requirement i. Adding a requirement therefore calls for a template at the same position
// in all five languages.
TEST(Model, EveryLanguagesTemplatesAddressTheRequirementsInModelOrder) {
  const RequirementModel reqs = requirement_model();
  for (const char* locale : {"en", "de", "fr", "it", "es"}) {
    const std::vector<templates::TemplateInfo> list = templates::list_templates(locale);
    ASSERT_EQ(list.size(), reqs.requirements.size()) << locale;
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list[i].addresses, std::vector<std::string>{reqs.requirements[i].clause})
          << locale << " " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// The parser

std::string head(const std::string& id, const std::string& clauses = "\"4.1\"") {
  // Builds a valid head. The clause list goes between the brackets as it stands, so callers bring
  // their own quotes and commas, for example "5.1", "5.1.1" with the quotes included.
  return "---\nid: " + id + "\ntitle: \"Title of " + id + "\"\neditions:\n  iso9001-2015: [" + clauses +
         "]\n---\n";
}

// Ends with a line feed so that the marker has a line of its own. The same string serves to build
// texts and, in replace(), to find the place to change.
std::string marker(std::string_view key) { return "<!-- pexa:" + std::string(key) + " -->\n"; }

// The eight sections in order, each with a line of text; `service` adds the second example.
std::string sections(bool service = false, std::string_view tag = "") {
  std::string out;
  // Walks the parser's own key list, so the generated text keeps the order the parser demands even
  // if that list changes.
  for (std::string_view key : kSectionKeys) {
    out += marker(key) + "Text of " + std::string(key) + std::string(tag) + ".\n\n";
    // The second example must come right behind the first. The parser takes a repeated
    // worked_example as part of one run, but not after another section.
    if (service && key == "worked_example")
      out += "<!-- pexa:worked_example profile=service -->\nThe service case.\n";
  }
  return out;
}

// Changes the first match and leaves later ones alone. If the text to replace is absent, the test
// fails here and the input comes back unchanged; otherwise a case could quietly run on an
// unmodified text.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Goes through the ways a node text can be rejected and pins the exact message for each. It uses
// parse_checked, which hands the defect back, so all cases can run in one process.
TEST(Parser, EveryFormatViolationHasItsMessage) {
  const std::string ok = sections();
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // The key list as the order message prints it. Cases with additional sections cut off the
  // closing bracket and append their keys, which gives ..., "how_pexa_covers_it",
  // "in_plain_words"].
  const std::string all_keys =
      R"(["in_plain_words", "why_it_exists", "what_good_looks_like", "minimum_to_pass", )"
      R"("evidence_an_auditor_asks_for", "common_traps", "worked_example", "how_pexa_covers_it"])";
  // The groups follow the text from top to bottom. An opening line without a closing one counts as
  // no head, and a missing or wrongly typed id, title or editions gives the same message as broken
  // YAML. A section whose text trims down to one byte, "x", counts as empty. The same key twice in
  // a row is reported as a repeat, while a key that returns after other sections is reported as an
  // order problem with the list of keys found.
  const std::vector<Case> cases = {
      {"no head", ok, "bundled knowledge node has a frontmatter head"},
      {"unclosed head", "---\nid: x\n" + ok, "bundled knowledge node has a frontmatter head"},
      {"head is no YAML", "---\nid: [x\n---\n" + ok, "bundled knowledge head is valid YAML"},
      {"head without editions", "---\nid: x\ntitle: T\n---\n" + ok, "bundled knowledge head is valid YAML"},
      {"head without title", "---\nid: x\neditions: {}\n---\n" + ok, "bundled knowledge head is valid YAML"},
      {"id is a list", "---\nid: [x]\ntitle: T\neditions: {}\n---\n" + ok,
       "bundled knowledge head is valid YAML"},
      {"title is null", "---\nid: x\ntitle:\neditions: {}\n---\n" + ok,
       "bundled knowledge head is valid YAML"},
      {"clause list is a text", "---\nid: x\ntitle: T\neditions:\n  iso9001-2015: 4.1\n---\n" + ok,
       "bundled knowledge head is valid YAML"},
      {"repeated id", "---\nid: x\nid: y\ntitle: T\neditions: {}\n---\n" + ok,
       "bundled knowledge head is valid YAML"},
      {"alias", "---\nid: &a x\ntitle: *a\neditions: {}\n---\n" + ok, "bundled knowledge head is valid YAML"},
      {"head is a list", "---\n- x\n---\n" + ok, "bundled knowledge head is valid YAML"},
      {"content before the first marker", head("n") + "\n  \nIntro\n" + ok,
       "knowledge node n: content before the first section marker"},
      {"unknown key", head("n") + replace(ok, "pexa:common_traps -->", "pexa:summary -->"),
       "knowledge node n: unknown section marker summary"},
      {"unknown key with a profile",
       head("n") + marker("in_plain_words") + "Text.\n<!-- pexa:intro profile=x -->\n",
       "knowledge node n: unknown section marker intro"},
      {"white space only", head("n") + replace(ok, "Text of why_it_exists.", " \t \n\n  "),
       "knowledge node n: section why_it_exists is empty"},
      {"one byte", head("n") + replace(ok, "Text of minimum_to_pass.", "\n x \n"),
       "knowledge node n: section minimum_to_pass is empty"},
      {"last section empty", head("n") + replace(ok, "Text of how_pexa_covers_it.", ""),
       "knowledge node n: section how_pexa_covers_it is empty"},
      {"no sections", head("n") + "\n\n", "knowledge node n has no sections"},
      {"empty body", head("n"), "knowledge node n has no sections"},
      {"adjacent repeat",
       head("n") + replace(ok, marker("worked_example"),
                           marker("common_traps") + "Again.\n" + marker("worked_example")),
       "knowledge node n: section common_traps repeats"},
      {"swapped", head("n") + marker("why_it_exists") + "A.\n" + marker("in_plain_words") + "B.\n",
       R"(knowledge node n: sections out of order or incomplete: ["why_it_exists", "in_plain_words"])"},
      {"without how_pexa_covers_it", head("n") + ok.substr(0, ok.find(marker("how_pexa_covers_it"))),
       R"(knowledge node n: sections out of order or incomplete: ["in_plain_words", "why_it_exists", )"
       R"("what_good_looks_like", "minimum_to_pass", "evidence_an_auditor_asks_for", "common_traps", "worked_example"])"},
      {"a key comes back later", head("n") + ok + marker("in_plain_words") + "Again.\n",
       "knowledge node n: sections out of order or incomplete: " + all_keys.substr(0, all_keys.size() - 1) +
           R"(, "in_plain_words"])"},
      {"example apart from its run",
       head("n") + replace(ok, marker("how_pexa_covers_it"),
                           marker("how_pexa_covers_it") + "X.\n" + marker("worked_example") + "Y.\n" +
                               marker("how_pexa_covers_it")),
       "knowledge node n: sections out of order or incomplete: " + all_keys.substr(0, all_keys.size() - 1) +
           R"(, "worked_example", "how_pexa_covers_it"])"},
  };
  for (const Case& c : cases) {
    const NodeParse p = parse_checked(c.text);
    // A rejected text must yield no node at all, so a caller can't go on with a half-read one.
    EXPECT_FALSE(p.node) << c.name;
    EXPECT_EQ(p.defect, c.message) << c.name;
  }
}

TEST(Parser, AcceptedTexts) {
  // Runs of two and three examples.
  for (int extra : {1, 2}) {
    std::string body = sections();
    // Each pass inserts in front of the last marker, so the new example lands at the end of the
    // run: the bare one, then p0, then p1. That makes 9 sections for one extra and 10 for two.
    for (int i = 0; i < extra; ++i)
      body = replace(body, marker("how_pexa_covers_it"),
                     "<!-- pexa:worked_example profile=p" + std::to_string(i) + " -->\nMore.\n" +
                         marker("how_pexa_covers_it"));
    const NodeParse p = parse_checked(head("n") + body);
    ASSERT_TRUE(p.node) << p.defect;
    EXPECT_EQ(p.node->sections.size(), 8u + extra);
  }

  // Bodies: inner blank lines kept, CR before LF dropped, one final line feed; markers may be indented.
  const std::string text = head("n", "\"5.1\", \"5.1.1\"") + "\r\n\n" +
                           replace(replace(sections(), "Text of in_plain_words.\n",
                                           "\n\n  First line\r\n\n\n| a | b |\r\n|---|---|\n\n\n"),
                                   marker("common_traps"), "   <!-- pexa:common_traps -->  \t\n");
  // The text has blank lines between head and first marker, which is allowed as long as no other
  // content stands there. The first section has blank lines around it, CR LF line ends and a
  // table, and the common_traps marker is indented with spaces and a tab behind it.
  const NodeParse p = parse_checked(text);
  ASSERT_TRUE(p.node) << p.defect;
  const KnowledgeNode& node = *p.node;
  EXPECT_EQ(node.id, "n");
  EXPECT_EQ(node.title, "Title of n");
  EXPECT_EQ(node.clauses, (std::vector<std::string>{"5.1", "5.1.1"}));
  // The leading blank lines and the indent of the first line are trimmed, and the three trailing
  // line feeds become one. The two empty lines before the table stay.
  EXPECT_EQ(node.sections[0].body, "First line\n\n\n| a | b |\n|---|---|\n");
  EXPECT_EQ(node.sections[1].body, "Text of why_it_exists.\n");
  EXPECT_EQ(node.sections[5].key, "common_traps");
  // No profile given is a missing value, which differs from the empty string that a bare
  // "profile=" produces below.
  EXPECT_FALSE(node.sections[0].profile);

  // Profiles: the last one wins, a bare one is empty, other words are ignored.
  const std::string profiles =
      head("n") + replace(sections(), marker("how_pexa_covers_it"),
                          "<!-- pexa:worked_example profile=a note profile=b -->\nB.\n"
                          "<!-- pexa:worked_example   profile= -->\nC.\n" +
                              marker("how_pexa_covers_it"));
  const NodeParse q = parse_checked(profiles);
  ASSERT_TRUE(q.node) << q.defect;
  // Index 6 is the bare example, so the two with a profile follow at 7 and 8. The marker here
  // reads "profile=a note profile=b": "note" is skipped and b replaces a.
  EXPECT_EQ(q.node->sections[7].profile, "b");
  EXPECT_EQ(q.node->sections[8].profile, "");

  // A marker with nothing after the colon is content; other head keys are ignored; no clause list
  // for the standard gives none.
  const std::string content =
      "---\nid: m\ntitle: T\nextra: {a: [1, 2]}\neditions:\n  other: [\"1\"]\n---\n" + sections();
  const std::string with_blank_markers =
      replace(content, "Text of why_it_exists.", "<!-- pexa: -->\n<!-- pexa:-->\n<!-- pexa:\t -->");
  const NodeParse r = parse_checked(with_blank_markers);
  ASSERT_TRUE(r.node) << r.defect;
  EXPECT_TRUE(r.node->clauses.empty());
  // An unknown key would be a defect, but these three lines have no key after the colon, whether a
  // space, nothing or a tab follows. They stay in the body of why_it_exists as text.
  EXPECT_EQ(r.node->sections[1].body, "<!-- pexa: -->\n<!-- pexa:-->\n<!-- pexa:\t -->\n");
}

// The same input as the "adjacent repeat" case, but through parse, which ends the process where
// parse_checked returns the defect. GoogleTest runs suites whose names end in DeathTest before the
// others.
TEST(ParserDeathTest, ADefectStopsTheProgramWithItsMessage) {
  const std::string text =
      head("n") + replace(sections(), marker("worked_example"),
                          marker("common_traps") + "Again.\n" + marker("worked_example"));
  // The statement runs in a child process and the pattern is matched against its standard error.
  // The caret requires the message to come first in that output.
  EXPECT_DEATH(parse(text), "^\\[pexa\\] knowledge node n: section common_traps repeats\n");
}

// ---------------------------------------------------------------------------------------------
// Choosing nodes, pages and the overview, on fixture blocks

struct Fixture {
  std::vector<std::string> texts;  // kept alive for the views
  std::vector<NodeText> en, de, fr, it, es;
  NodeSet set() const { return NodeSet{en, de, fr, it, es}; }
};

// A complete, valid node, so a test chooses just id, title and clauses. The title is placed inside
// double quotes in YAML: an apostrophe as in "L'organisme" is fine, but a double quote or
// backslash would need escaping.
std::string node_text(const std::string& id, const std::string& title, const std::string& clauses,
                      bool service = false, const std::string& tag = "") {
  return "---\nid: " + id + "\ntitle: \"" + title + "\"\neditions:\n  iso9001-2015: [" + clauses +
         "]\n---\n" + sections(service, tag);
}

// Resolves ids over three small blocks that overlap in part: a is in all of them, b is missing in
// French, and c exists in German alone.
TEST(Engine, ANodeIsLookedUpInTheLocaleThenEnglishThenGerman) {
  const std::vector<std::string> texts = {
      node_text("a", "A en", "\"4.1\""),      node_text("b", "B en", "\"4.2\""),
      node_text("a", "A de", "\"4.1\""),      node_text("b", "B de", "\"4.2\""),
      node_text("c", "C de", "\"4.3\""),      node_text("a", "A fr", "\"4.1\""),
      node_text("a", "A fr again", "\"4.1\"")};
  const std::vector<NodeText> en = {{"01", texts[0]}, {"02", texts[1]}};
  const std::vector<NodeText> de = {{"01", texts[2]}, {"02", texts[3]}, {"03", texts[4]}};
  const std::vector<NodeText> fr = {{"01", texts[5]}, {"02", texts[6]}};
  // The blocks are given by position as English, German, French, Italian, Spanish. They share one
  // type, so the compiler would not notice two of them swapped.
  const NodeSet set{en, de, fr, {}, {}};
  struct Case {
    const char* id;
    const char* locale;
    const char* title;  // nullptr: none
  };
  // For b in French the English text wins although a German one exists, and c reaches German as
  // the last step. "pt", "de-CH" and the empty code have no block, so they begin with English: a
  // in "de-CH" gives "A en", not "A de". Of the two French texts with id a, the first is taken.
  // Ids are matched with their case, so "A" finds nothing.
  const std::vector<Case> cases = {
      {"a", "fr", "A fr"}, {"b", "fr", "B en"}, {"c", "fr", "C de"},  {"a", "de", "A de"},
      {"b", "de", "B de"}, {"a", "en", "A en"}, {"a", "pt", "A en"},  {"a", "de-CH", "A en"},
      {"c", "", "C de"},   {"a", "it", "A en"}, {"z", "fr", nullptr}, {"A", "en", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<KnowledgeNode> node = resolve(set, c.id, c.locale);
    ASSERT_EQ(node.has_value(), c.title != nullptr) << c.id << " " << c.locale;
    if (node) {
      EXPECT_EQ(node->title, c.title) << c.id << " " << c.locale;
    }
  }
}

// A lookup parses the texts of a block in order until the id matches, and a defect on the way ends
// the process. Here the faulty text stands before the wanted one in French, so asking for a in
// French never gets as far as the good text.
TEST(EngineDeathTest, AFaultyTextBeforeTheMatchStopsTheLookup) {
  const std::string bad = head("bad") + "No marker.\n";
  const std::string good = node_text("a", "A", "\"4.1\"");
  const std::vector<NodeText> fr = {{"01", bad}, {"02", good}};
  const std::vector<NodeText> en = {{"01", good}};
  const NodeSet set{en, {}, fr, {}, {}};
  EXPECT_DEATH(resolve(set, "a", "fr"), "knowledge node bad: content before the first section marker");
  // The same block is fine for a locale that finds the node first elsewhere.
  EXPECT_TRUE(resolve(set, "a", "en"));
}

// Follows one French node from its text to the finished page and its JSON. The node has the
// service example, hence nine sections, with the second worked_example at index 7 and the last
// section moved to 8.
TEST(Engine, PageCarriesTheSectionsAsSafeHtml) {
  const std::string text =
      node_text("organizational-context", "L'organisme et son contexte", "\"4.1\"", true);
  const std::string withHtml =
      replace(text, "Text of in_plain_words.", "**Bold** and <script>x</script> text.");
  const std::vector<NodeText> fr = {{"01", withHtml}};
  const NodeSet set{{}, {}, fr, {}, {}};
  EXPECT_FALSE(knowledge_page(set, "nowhere", "fr"));
  const std::optional<KnowledgePage> page = knowledge_page(set, "organizational-context", "fr");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->sections.size(), 9u);
  EXPECT_EQ(page->sections[6].key, "worked_example");
  EXPECT_FALSE(page->sections[6].profile);
  EXPECT_EQ(page->sections[7].key, "worked_example");
  EXPECT_EQ(page->sections[7].profile, "service");
  EXPECT_EQ(page->sections[8].key, "how_pexa_covers_it");
  const std::string& html = page->sections[0].html;
  EXPECT_NE(html.find("<strong>Bold</strong>"), std::string::npos) << html;
  // Markdown is rendered, but a raw script element in the text must not reach the page as a tag.
  // Searching for "<script" without the closing bracket would also catch a tag with attributes.
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  // Compares the beginning of the serialized page, which fixes the order of the keys and shows
  // that a missing profile is written as null and not left out.
  EXPECT_TRUE(json::Json(*page).dump().starts_with(
      R"({"id":"organizational-context","title":"L'organisme et son contexte","clauses":["4.1"],)"
      R"("sections":[{"key":"in_plain_words","profile":null,"html":"<p>)"));
  EXPECT_EQ(json::Json(page->sections[7]).dump(),
            R"({"key":"worked_example","profile":"service","html":"<p>The service case.</p>\n"})");
  EXPECT_EQ(json::Json(page->sections[1]).dump(),
            R"({"key":"why_it_exists","profile":null,"html":"<p>Text of why_it_exists.</p>\n"})");
}

// Joins the 75 clauses of the model with the nodes that list them. The clause title comes from the
// model and node_title from the node, each with its own language fallback. A node that covers
// several clauses gives its id to all of them, but its title appears at the first one and is null
// at the sub-clauses.
TEST(Engine, OverviewJoinsTheClauseTreeWithTheNodes) {
  const std::vector<std::string> texts = {
      node_text("organizational-context", "Kontext", "\"4.1\""),
      node_text("leadership-and-commitment", "Führung", "\"5.1\", \"5.1.1\", \"5.1.2\""),
      node_text("monitoring-and-measuring-resources", "Messmittel", "\"7.1.5\", \"7.1.5.1\", \"7.1.5.2\""),
      node_text("leadership-and-commitment", "Leadership et engagement", "\"5.1\", \"5.1.1\", \"5.1.2\""),
      node_text("leadership-and-commitment", "Leadership and commitment", "\"5.1\", \"5.1.1\", \"5.1.2\"")};
  const std::vector<NodeText> de = {{"01", texts[0]}, {"05", texts[1]}, {"12", texts[2]}};
  const std::vector<NodeText> fr = {{"05", texts[3]}};
  const std::vector<NodeText> en = {{"05", texts[4]}};
  const NodeSet set{en, de, fr, {}, {}};

  const std::vector<ClauseInfo> fr_view = knowledge_overview(set, "fr");
  ASSERT_EQ(fr_view.size(), 75u);
  // Returns a copy of the entry. An unknown clause records a failure and gives an empty entry, so
  // the remaining checks still run.
  auto at = [](const std::vector<ClauseInfo>& v, std::string_view clause) {
    for (const ClauseInfo& i : v)
      if (i.clause == clause) return i;
    ADD_FAILURE() << clause;
    return ClauseInfo{};
  };
  // No fixture node lists chapter 4, so both node fields are null, while the French title still
  // comes from the model.
  EXPECT_EQ(json::Json(at(fr_view, "4")).dump(),
            R"({"clause":"4","title":"Contexte de l'organisme","node_id":null,"node_title":null})");
  EXPECT_EQ(json::Json(at(fr_view, "5.1")).dump(),
            R"({"clause":"5.1","title":"Leadership et engagement","node_id":"leadership-and-commitment",)"
            R"("node_title":"Leadership et engagement"})");
  // The id is set but the title is null: 5.1.1 belongs to the same node as 5.1, where the title
  // was already given.
  EXPECT_EQ(
      json::Json(at(fr_view, "5.1.1")).dump(),
      R"({"clause":"5.1.1","title":"Généralités","node_id":"leadership-and-commitment","node_title":null})");
  EXPECT_EQ(at(fr_view, "7.1.5").node_id, "monitoring-and-measuring-resources");
  EXPECT_EQ(at(fr_view, "7.1.5").node_title, "Messmittel");  // no French or English text: the German one
  EXPECT_EQ(at(fr_view, "7.1.5.1").node_id, "monitoring-and-measuring-resources");
  EXPECT_FALSE(at(fr_view, "7.1.5.1").node_title);
  EXPECT_EQ(at(fr_view, "4.1").node_title, "Kontext");
  // 4.2 is in the model but in no fixture node; clauses without a node stay in the overview
  // instead of being dropped.
  EXPECT_FALSE(at(fr_view, "4.2").node_id);
  EXPECT_EQ(fr_view.front().clause, "4");
  EXPECT_EQ(fr_view.back().clause, "10.3");

  const std::vector<ClauseInfo> pt_view = knowledge_overview(set, "pt");
  // Portuguese has neither titles in the model nor a block of nodes, so both sources fall back to
  // English separately.
  EXPECT_EQ(at(pt_view, "4.3").title, "Determining the scope of the quality management system");
  EXPECT_EQ(at(pt_view, "5.1").node_title, "Leadership and commitment");
  const std::vector<ClauseInfo> de_view = knowledge_overview(set, "de");
  // In German the two sources differ visibly: "Führung und Verpflichtung" is the clause title,
  // "Führung" the title of the fixture node.
  EXPECT_EQ(at(de_view, "5.1").title, "Führung und Verpflichtung");
  EXPECT_EQ(at(de_view, "5.1").node_title, "Führung");

  // The program's own blocks give the 75 clauses too.
  EXPECT_EQ(knowledge_overview("en").size(), 75u);
}

}  // namespace
}  // namespace pexa::knowledge
