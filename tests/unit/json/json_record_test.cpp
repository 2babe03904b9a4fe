#include "json/json_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "signed/manifest_json.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

// The launch description's record, as the reference vectors name it.
struct launchRecord {
  int64_t Version = 0;
  std::string GameDir;
  std::string OwnJar;
  std::string RuntimeJar;
};

const jsonRecord<launchRecord>& launchFields() {
  static const jsonRecord<launchRecord> fields = jsonRecord<launchRecord>()
                                                     .integer("version", &launchRecord::Version)
                                                     .text("gameDir", &launchRecord::GameDir)
                                                     .text("ownJar", &launchRecord::OwnJar)
                                                     .text("runtimeJar", &launchRecord::RuntimeJar);
  return fields;
}

json values(const signedEnvelope& e) {
  return {{"algorithm", e.Algorithm},
          {"key_id", e.KeyID},
          {"payload", e.Payload},
          {"signature", e.Signature}};
}

json values(const manifest& m) {
  json mods = json::array();
  for (const manifestMod& mod : m.Mods) {
    mods.push_back({{"id", mod.ID},
                    {"file", mod.File},
                    {"url", mod.URL},
                    {"size", mod.Size},
                    {"sha256", mod.SHA256},
                    {"version", mod.Version}});
  }
  return {{"modpack_version", m.Version},
          {"project", m.Project},
          {"pack_protocol", m.Protocol},
          {"minecraft_version", m.Minecraft},
          {"forge_version", m.Forge},
          {"revision", m.Revision},
          {"mods", mods}};
}

json values(const launchRecord& l) {
  return {{"version", l.Version},
          {"gameDir", l.GameDir},
          {"ownJar", l.OwnJar},
          {"runtimeJar", l.RuntimeJar}};
}

std::string upperASCII(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct readResult {
  std::string outcome;
  json values;
  std::string message;
};

template <class T>
readResult read(std::string_view text, const jsonRecord<T>& fields) {
  T record{};
  const error e = readJSON(text, record, fields);
  T scratch{};
  const bool stored = readJSONInto(text, &scratch, fields.shape()).stored;
  std::string outcome = !e ? "ok" : stored ? "type_error" : "syntax_error";
  return {outcome, values(record), e.message()};
}

readResult read(const std::string& record, std::string_view text) {
  if (record == "envelope") return read(text, envelopeFields());
  if (record == "manifest") return read(text, manifestFields());
  return read(text, launchFields());
}

TEST(JsonRecord, ReferenceVectors) {
  const json vectors = testing::conformance("json_decode.json");
  ASSERT_FALSE(vectors.at("cases").empty());
  for (const json& c : vectors.at("cases")) {
    const std::string text = testing::caseBytes(c, "text");
    const readResult r = read(c.at("record").get<std::string>(), text);
    const std::string where =
        c.at("record").get<std::string>() + " " +
        json(text).dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 200);
    EXPECT_EQ(r.outcome, c.at("outcome")) << where << "\n" << r.message;
    EXPECT_EQ(r.values, c.at("values")) << where;
    if (r.outcome != "ok") {
      EXPECT_THAT(r.message, StartsWith("json: ")) << r.message;
    }
  }
}

TEST(JsonRecord, SyntaxErrorLeavesAFilledRecordAsItWas) {
  launchRecord record{7, "G", "O", "R"};
  EXPECT_TRUE(readJSON(R"({"gameDir":"new","version":1,})", record, launchFields()));
  EXPECT_EQ(values(record), values(launchRecord{7, "G", "O", "R"}));
  // Members that are not there leave their fields as they were.
  EXPECT_FALSE(readJSON(R"({"gameDir":"new"})", record, launchFields()));
  EXPECT_EQ(values(record), values(launchRecord{7, "new", "O", "R"}));
}

TEST(JsonRecord, RepeatedListStartsAfresh) {
  manifest m;
  ASSERT_FALSE(readJSON(R"({"mods":[{"id":"a","file":"f"},{"id":"b"}],"mods":[{"id":"c"}]})", m,
                        manifestFields()));
  ASSERT_EQ(m.Mods.size(), 1u);
  EXPECT_EQ(m.Mods[0].ID, "c");
  EXPECT_EQ(m.Mods[0].File, "");
}

TEST(JsonRecord, NullAfterARepeatedMemberEmptiesTheField) {
  // Every field of every record: a later null wins over an earlier value of the same key, so a
  // record never keeps a value that the text took back.
  struct fieldCase {
    std::string record;
    std::string key;
    std::string value;
  };
  const std::vector<fieldCase> cases = {
      {"envelope", "algorithm", R"("Ed25519")"},
      {"envelope", "key_id", R"("abc")"},
      {"envelope", "payload", R"("e30=")"},
      {"envelope", "signature", R"("c2ln")"},
      {"manifest", "modpack_version", R"("2025.01.31-r1064")"},
      {"manifest", "project", R"("OSTRUNE")"},
      {"manifest", "pack_protocol", "2"},
      {"manifest", "minecraft_version", R"("1.20.1")"},
      {"manifest", "forge_version", R"("47.4.16")"},
      {"manifest", "revision", "1064"},
      {"manifest", "mods", R"([{"id":"a"}])"},
      {"launch", "version", "1"},
      {"launch", "gameDir", R"("/g")"},
      {"launch", "ownJar", R"("/o.jar")"},
      {"launch", "runtimeJar", R"("/r.jar")"},
  };
  for (const fieldCase& c : cases) {
    SCOPED_TRACE(c.record + " " + c.key);
    const std::string text = fmt::format(R"({{"{0}":{1},"other":1,"{0}":null}})", c.key, c.value);
    const readResult r = read(c.record, text);
    EXPECT_EQ(r.outcome, "ok") << r.message;
    const readResult empty = read(c.record, "{}");
    EXPECT_EQ(r.values, empty.values);
    // The key's other spelling counts as the same member.
    const std::string upper =
        fmt::format(R"({{"{0}":{1},"{2}":null}})", c.key, c.value, upperASCII(c.key));
    EXPECT_EQ(read(c.record, upper).values, empty.values);
  }
  // The fields of a list's element too.
  manifest m;
  ASSERT_FALSE(
      readJSON(R"({"mods":[{"id":"a","file":"f.jar","url":"/u","size":5,"sha256":"d","version":1,)"
               R"("id":null,"file":null,"url":null,"size":null,"sha256":null,"version":null}]})",
               m, manifestFields()));
  ASSERT_EQ(m.Mods.size(), 1u);
  EXPECT_EQ(values(m), read("manifest", R"({"mods":[{}]})").values);
}

TEST(JsonRecord, KeysLikeTheExpectedOneReadAsWritten) {
  // An entry's members in their usual order, each key where the reader expects it, but written
  // so that its bytes there differ from the field's key, or match only the key's start.
  struct keyCase {
    std::string entry;
    std::string id, file;
  };
  const std::vector<keyCase> cases = {
      {R"({"id":"a","file":"f"})", "a", "f"},
      {R"({"i\u0064":"a","fil\u0065":"f"})", "a", "f"},
      {R"({"ID":"a","File":"f"})", "a", "f"},
      {R"({"idx":"a","filename":"f"})", "", ""},
      {R"({"i":"a","fil":"f"})", "", ""},
      {R"({"id\"":"a","file\\":"f"})", "", ""},
      {R"({"id" :"a", "file"  :"f"})", "a", "f"},
      {R"({"id":"a","id":"b","file":"f","file":"g"})", "b", "g"},
  };
  for (const keyCase& c : cases) {
    SCOPED_TRACE(c.entry);
    // The entry's texts are views into the text read, which must outlive them.
    const std::string text = R"({"mods":[)" + c.entry + "]}";
    manifest m;
    ASSERT_FALSE(readJSON(text, m, manifestFields()));
    ASSERT_EQ(m.Mods.size(), 1u);
    EXPECT_EQ(m.Mods[0].ID, c.id);
    EXPECT_EQ(m.Mods[0].File, c.file);
  }
  // A text that ends inside the expected key is a syntax error at its end.
  for (const std::string cut :
       {R"({"mods":[{"id)", R"({"mods":[{"id")", R"({"mods":[{"id":"a","fi)"}) {
    manifest m;
    const error err = readJSON(cut, m, manifestFields());
    EXPECT_THAT(err.message(),
                StartsWith(fmt::format("json: syntax error at byte {}: ", cut.size())))
        << cut;
  }
}

TEST(JsonRecord, SyntaxErrorNamesTheOffsetInTheOriginalText) {
  signedEnvelope e;
  // Each invalid byte reads as a three-byte U+FFFD; the offset still counts the bytes given.
  const error err = readJSON("{\"payload\":\"\xff\xff\xff\",]", e, envelopeFields());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), StartsWith("json: syntax error at byte 17: ")) << err.message();
}

TEST(JsonRecord, ListsNestInsideListElements) {
  struct leaf {
    std::string Name;
  };
  struct branch {
    int64_t Size = 0;
    std::vector<leaf> Leaves;
  };
  struct tree {
    std::vector<branch> Branches;
  };
  const jsonRecord<leaf> leafFields = jsonRecord<leaf>().text("name", &leaf::Name);
  const jsonRecord<branch> branchFields = jsonRecord<branch>()
                                              .integer("size", &branch::Size)
                                              .list("leaves", &branch::Leaves, leafFields);
  const jsonRecord<tree> treeFields =
      jsonRecord<tree>().list("branches", &tree::Branches, branchFields);

  tree t;
  const error err = readJSON(
      R"({"branches":[{"leaves":[{"name":"a"},{"name":"b"}],"size":2},{"leaves":[{"name":5}]}]})",
      t, treeFields);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "json: cannot read number 5 into field \"branches.leaves.name\" of type string");
  ASSERT_EQ(t.Branches.size(), 2u);
  EXPECT_EQ(t.Branches[0].Size, 2);
  ASSERT_EQ(t.Branches[0].Leaves.size(), 2u);
  EXPECT_EQ(t.Branches[0].Leaves[1].Name, "b");
  ASSERT_EQ(t.Branches[1].Leaves.size(), 1u);
}

// The envelope's payload is read as a view: into the text where the string stands there as is,
// a copy where it had to be decoded; either way the value is the one a text member would hold.
TEST(JsonRecord, TextViewRefersToTheTextOnlyWhereTheStringStandsThereAsIs) {
  struct row {
    std::string text;
    std::string payload;
    bool inText;
  };
  const row rows[] = {
      {R"({"payload":"cGF5bG9hZA=="})", "cGF5bG9hZA==", true},
      {R"({"payload":"cGF5\/bG9h"})", "cGF5/bG9h", false},
      {"{\"payload\":\"a\xff"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"{\"payload\":\"\xC3\xA9t\xC3\xA9\"}", "\xC3\xA9t\xC3\xA9", true},
      {R"({"payload":"a\u0062","payload":"later"})", "later", true},
      {R"({"payload":"first","payload":"l\u0061ter"})", "later", false},
      {R"({"payload":"first","payload":null})", "", true},
      {R"({"PAYLOAD":"folded"})", "folded", true},
  };
  for (const row& r : rows) {
    envelopeView e;
    e.Payload = "before";
    ASSERT_FALSE(readJSON(r.text, e, envelopeViewFields())) << r.text;
    EXPECT_EQ(e.Payload.view(), r.payload) << r.text;
    const std::string_view v = e.Payload.view();
    const bool inText = v.empty() || (v.data() >= r.text.data() &&
                                      v.data() + v.size() <= r.text.data() + r.text.size());
    EXPECT_EQ(inText, r.inText) << r.text;
    // A copy of the record holds the same value, whichever way the original holds it.
    const envelopeView copy = e;
    EXPECT_EQ(copy.Payload.view(), r.payload) << r.text;
  }
  // A syntax error leaves the member as it was.
  envelopeView e;
  e.Payload = "kept";
  ASSERT_TRUE(readJSON(R"({"payload":"new",)", e, envelopeViewFields()));
  EXPECT_EQ(e.Payload.view(), "kept");
}

// A record that keeps the text alive for all its views: a copy of it outlives the text's owner,
// and a record already keeping an earlier text keeps it, the new views owning their own.
TEST(JsonRecord, RecordThatKeepsTheTextKeepsEveryViewAlive) {
  struct pair {
    sharedText First;
    sharedText Second;
    std::shared_ptr<const void> Owner;
  };
  const jsonRecord<pair> fields = jsonRecord<pair>()
                                      .text("first", &pair::First)
                                      .text("second", &pair::Second)
                                      .textsKeptBy(&pair::Owner);
  auto text = [](std::string t) { return std::make_shared<const std::string>(std::move(t)); };
  pair p;
  {
    const auto one = text(R"({"first":"one","second":"t\u0077o"})");
    ASSERT_FALSE(readJSON(*one, p, fields, one));
    EXPECT_EQ(p.Owner, one);
    EXPECT_EQ(p.First.data(), one->data() + 10);
  }
  {
    const auto other = text(R"({"second":"three"})");
    ASSERT_FALSE(readJSON(*other, p, fields, other));
  }
  const pair copy = p;
  p = {};
  EXPECT_EQ(copy.First, "one");
  EXPECT_EQ(copy.Second, "three");
}

}  // namespace
}  // namespace ostrune
