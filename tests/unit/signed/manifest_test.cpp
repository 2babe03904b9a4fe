#include "signed/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "build_settings.h"
#include "fixtures/test_keys.h"
#include "base/base64.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::signingKey;
using json = nlohmann::ordered_json;
using ::testing::StartsWith;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const signingKey& key() {
  static const signingKey k = signingKey::generate();
  return k;
}

std::string expectedURL(const manifestMod& m) {
  return "/client-pack/mods-v2/" + m.SHA256 + "/" + m.File;
}

manifestMod entry(std::string id, std::string file, int64_t size = 4096) {
  manifestMod m;
  m.ID = std::move(id);
  m.File = std::move(file);
  m.Size = size;
  m.SHA256 = kDigest;
  m.URL = expectedURL(m);
  m.Version = 1;
  return m;
}

json validDocument(int64_t revision = 1064) {
  return testing::manifestDocument(revision,
                                   {entry("mod-a", "Mod-A.jar"), entry("mod-b", "b.jar")});
}

std::string upperASCII(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "" for success, else the error's message.
std::string outcome(const result<manifest>& r) { return r ? "" : r.error().message(); }

std::string signedPayload(std::string_view payload) {
  return outcome(verifyEnvelope(key().envelope(payload), key().publicDER()));
}

std::string withPayloadSize(std::string manifestText, size_t size) {
  manifestText.resize(size, ' ');  // trailing JSON white space
  return manifestText;
}

TEST(VerifyEnvelope, AcceptsAValidEnvelopeAndKeepsThePayloadBytes) {
  const std::string payload = validDocument().dump(2);
  const result<manifest> m = verifyEnvelope(key().envelope(payload), key().publicDER());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Payload, payload);
  EXPECT_EQ(m->Revision, 1064);
  EXPECT_EQ(m->Version, "2025.01.31-r1064");
  ASSERT_EQ(m->Mods.size(), 2u);
  EXPECT_EQ(m->Mods[0].File, "Mod-A.jar");
  EXPECT_EQ(m->Mods[1].URL, "/client-pack/mods-v2/" + kDigest + "/b.jar");
}

// The entries' texts are views of the payload, not copies; an entry or a manifest copied out
// stays whole after the verified manifest is gone, and a text assigned later has its own bytes.
TEST(VerifyEnvelope, EntryTextsShareThePayloadAndOutliveTheManifest) {
  const std::string payload = validDocument().dump();
  std::optional<result<manifest>> m = verifyEnvelope(key().envelope(payload), key().publicDER());
  ASSERT_TRUE(*m) << (*m).error().message();
  const std::string_view bytes = (**m).Payload;
  for (const manifestMod& mod : (**m).Mods) {
    for (const std::string_view text : {mod.ID.view(), mod.File.view(), mod.URL.view()}) {
      const bool inPayload =
          text.data() >= bytes.data() && text.data() + text.size() <= bytes.data() + bytes.size();
      EXPECT_TRUE(inPayload) << text;
    }
  }
  manifestMod second = (**m).Mods[1];
  const manifest copy = **m;
  m.reset();
  EXPECT_EQ(second.File, "b.jar");
  EXPECT_EQ(second.URL, "/client-pack/mods-v2/" + kDigest + "/b.jar");
  EXPECT_EQ(copy.Payload, payload);
  EXPECT_EQ(copy.Mods[0].ID, "mod-a");
  second.File = std::string("renamed.jar");
  EXPECT_EQ(second.File, "renamed.jar");
  EXPECT_EQ(copy.Mods[1].File, "b.jar");
}

TEST(VerifyEnvelope, EnvelopeFormattingDoesNotChangeThePayload) {
  const std::string payload = validDocument().dump();
  const signedEnvelope f = key().envelopeFor(payload);
  std::string wrapped;  // Base64 broken into lines (escaped CR LF in the JSON string)
  for (size_t i = 0; i < f.Payload.size(); i += 64) wrapped += f.Payload.substr(i, 64) + "\\r\\n";
  const std::string spaced = "\n{ \"signature\" : \"" + f.Signature + "\",\n  \"PAYLOAD\": \"" +
                             wrapped + "\", \"key_id\":\"" + f.KeyID +
                             "\", \"algorithm\":\"Ed25519\", \"comment\": [1, {}] }\r\n";
  const result<manifest> a = verifyEnvelope(testing::envelopeJSON(f), key().publicDER());
  const result<manifest> b = verifyEnvelope(spaced, key().publicDER());
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->Payload, b->Payload);
  EXPECT_EQ(b->Payload, payload);
}

struct envelopeCase {
  std::string name;
  std::function<std::string()> envelope;
  std::string expected;  // the exact message, or its start when `prefix`
  bool prefix = false;
  std::function<std::string()> publicKeyDER = [] { return key().publicDER(); };
};

std::string changed(std::function<void(signedEnvelope&)> change,
                    const std::string& payload = validDocument().dump()) {
  signedEnvelope f = key().envelopeFor(payload);
  change(f);
  return testing::envelopeJSON(f);
}

TEST(VerifyEnvelope, RefusesEachFaultWithItsStepsMessage) {
  const std::string valid = key().envelope(validDocument().dump());
  const std::string otherDER = signingKey::generate().publicDER();
  const std::string bareKey = key().publicDER().substr(12);
  const std::string rsa = testing::otherPublicDER("rsa");
  const std::string ec = testing::otherPublicDER("ec");
  const envelopeCase cases[] = {
      {"3145729 bytes", [&] { return withPayloadSize(valid, kMaxEnvelopeBytes + 1); },
       "manifest too large"},
      {"3145729 bytes of anything", [] { return std::string(kMaxEnvelopeBytes + 1, 'x'); },
       "manifest too large"},
      {"null", [] { return std::string("null"); }, "unexpected signing key"},
      {"an array", [] { return std::string("[]"); }, "json: ", true},
      {"not JSON", [] { return std::string("{\"algorithm\":"); }, "json: ", true},
      {"a member of the wrong type",
       [] { return changed([](signedEnvelope&) {}).replace(1, 0, "\"key_id\":1,"); },
       "json: ", true},
      {"algorithm in lower case", [] { return changed([](auto& f) { f.Algorithm = "ed25519"; }); },
       "unexpected signing key"},
      {"algorithm missing", [] { return changed([](auto& f) { f.Algorithm.clear(); }); },
       "unexpected signing key"},
      {"key id in upper case",
       [] { return changed([](auto& f) { f.KeyID = upperASCII(f.KeyID); }); },
       "unexpected signing key"},
      {"key id of the bare 32-byte key",
       [&] { return changed([&](auto& f) { f.KeyID = testing::sha256Hex(bareKey); }); },
       "unexpected signing key"},
      {"key id of another key",
       [&] { return changed([&](auto& f) { f.KeyID = testing::sha256Hex(otherDER); }); },
       "unexpected signing key"},
      {"key id mismatch wins over a malformed key", [&] { return valid; }, "unexpected signing key",
       false, [] { return std::string("\x30\x03garbage"); }},
      {"malformed key with its id",
       [] {
         return changed(
             [](auto& f) { f.KeyID = testing::sha256Hex(std::string("\x30\x03garbage")); });
       },
       "x509: ", true, [] { return std::string("\x30\x03garbage"); }},
      {"trailing byte after the key",
       [] {
         return changed([](auto& f) { f.KeyID = testing::sha256Hex(key().publicDER() + '\0'); });
       },
       "x509: trailing data after the public key", false, [] { return key().publicDER() + '\0'; }},
      {"RSA key with its id",
       [&] { return changed([&](auto& f) { f.KeyID = testing::sha256Hex(rsa); }); },
       "wrong key type", false, [&] { return rsa; }},
      {"ECDSA key with its id",
       [&] { return changed([&](auto& f) { f.KeyID = testing::sha256Hex(ec); }); },
       "wrong key type", false, [&] { return ec; }},
      {"payload without padding",
       [] {
         return changed(
             [](auto& f) {
               while (f.Payload.ends_with('=')) f.Payload.pop_back();
             },
             validDocument().dump() + " ");
       },
       "invalid payload"},
      {"payload with a space", [] { return changed([](auto& f) { f.Payload.insert(4, " "); }); },
       "invalid payload"},
      {"payload with a URL-safe character",
       [] { return changed([](auto& f) { f.Payload[0] = '-'; }); }, "invalid payload"},
      {"payload of 2097153 bytes",
       [] { return key().envelope(withPayloadSize(validDocument().dump(), kMaxPayloadBytes + 1)); },
       "invalid payload"},
      {"signature of 63 bytes",
       [] { return changed([](auto& f) { f.Signature = encodeBase64(std::string(63, 'a')); }); },
       "INVALID SIGNATURE"},
      {"signature of 65 bytes",
       [] { return changed([](auto& f) { f.Signature = encodeBase64(std::string(65, 'a')); }); },
       "INVALID SIGNATURE"},
      {"signature not Base64", [] { return changed([](auto& f) { f.Signature += "!"; }); },
       "INVALID SIGNATURE"},
      {"signature missing", [] { return changed([](auto& f) { f.Signature.clear(); }); },
       "INVALID SIGNATURE"},
      {"payload changed by one byte",
       [] {
         return changed([](auto& f) {
           std::string p = testing::base64Decode(f.Payload);
           p[p.size() / 2] ^= 1;
           f.Payload = encodeBase64(p);
         });
       },
       "INVALID SIGNATURE"},
      {"signature over the Base64 text",
       [] { return changed([](auto& f) { f.Signature = encodeBase64(key().sign(f.Payload)); }); },
       "INVALID SIGNATURE"},
      {"signed by another key with this key's id",
       [&] {
         return changed([](auto& f) {
           f.Signature =
               encodeBase64(signingKey::generate().sign(testing::base64Decode(f.Payload)));
         });
       },
       "INVALID SIGNATURE"},
  };
  for (const envelopeCase& c : cases) {
    const std::string got = outcome(verifyEnvelope(c.envelope(), c.publicKeyDER()));
    if (c.prefix) {
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size())
          << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(VerifyEnvelope, SizeLimitsAreInclusive) {
  const std::string atPayloadLimit = withPayloadSize(validDocument().dump(), kMaxPayloadBytes);
  EXPECT_EQ(signedPayload(atPayloadLimit), "");
  const std::string atEnvelopeLimit =
      withPayloadSize(key().envelope(validDocument().dump()), kMaxEnvelopeBytes);
  EXPECT_EQ(outcome(verifyEnvelope(atEnvelopeLimit, key().publicDER())), "");
}

TEST(VerifyEnvelope, SignedPayloadThatIsNotAManifestGivesTheReadersError) {
  for (const std::string payload : {"not json", "[]", "{\"revision\":\"1064\"}", ""}) {
    EXPECT_THAT(signedPayload(payload), StartsWith("json: ")) << payload;
  }
}

struct documentCase {
  std::string name;
  std::function<void(json&)> change;
  std::string expected;  // "" for accepted
};

void runDocumentCases(const std::vector<documentCase>& cases) {
  for (const documentCase& c : cases) {
    json doc = validDocument();
    c.change(doc);
    EXPECT_EQ(signedPayload(doc.dump()), c.expected) << c.name;
  }
}

void setRevision(json& doc, int64_t revision, std::string_view suffix = "") {
  doc["revision"] = revision;
  doc["modpack_version"] = fmt::format("2025.01.31-r{}{}", revision, suffix);
}

TEST(VerifyEnvelope, PackIdentityAndRevisionBounds) {
  const std::string refused = "invalid pack protocol/revision";
  runDocumentCases({
      {"revision 1063", [](json& d) { setRevision(d, 1063); }, refused},
      {"revision 1064", [](json& d) { setRevision(d, 1064); }, ""},
      {"revision 2^53-1", [](json& d) { setRevision(d, 9007199254740991); }, ""},
      {"revision 2^53", [](json& d) { setRevision(d, 9007199254740992); }, refused},
      {"revision negative", [](json& d) { setRevision(d, -1064); }, refused},
      {"version r01064", [](json& d) { d["modpack_version"] = "2025.01.31-r01064"; }, refused},
      {"version r1065", [](json& d) { d["modpack_version"] = "2025.01.31-r1065"; }, refused},
      {"version with line feed", [](json& d) { setRevision(d, 1064, "\n"); }, refused},
      {"version without date", [](json& d) { d["modpack_version"] = "r1064"; }, refused},
      {"version with other digits", [](json& d) { d["modpack_version"] = "9999.99.99-r1064"; }, ""},
      {"version missing", [](json& d) { d.erase("modpack_version"); }, refused},
      {"revision missing", [](json& d) { d.erase("revision"); }, refused},
      {"pack_protocol 3", [](json& d) { d["pack_protocol"] = 3; }, refused},
      {"pack_protocol missing", [](json& d) { d.erase("pack_protocol"); }, refused},
      {"minecraft 1.20", [](json& d) { d["minecraft_version"] = "1.20"; }, refused},
      {"forge 47.4.15", [](json& d) { d["forge_version"] = "47.4.15"; }, refused},
      {"project in lower case", [](json& d) { d["project"] = "ostrune"; }, refused},
      {"project missing", [](json& d) { d.erase("project"); }, refused},
      {"keys in other case",
       [](json& d) {
         json upper;
         for (const auto& [k, v] : d.items()) upper[upperASCII(k)] = v;
         d = upper;
       },
       ""},
  });
}

TEST(VerifyEnvelope, NullAfterARepeatedIdentityMemberIsRefused) {
  // The identity taken back by a later null must not pass with the earlier value.
  std::string text = validDocument().dump();
  ASSERT_EQ(text.back(), '}');
  text.pop_back();
  for (const char* key : {"forge_version", "minecraft_version", "project", "pack_protocol"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(signedPayload(text + fmt::format(R"(,"{}":null}})", key)),
              "invalid pack protocol/revision");
  }
}

TEST(VerifyEnvelope, EntryCountIsCheckedBeforeTheEntries) {
  const std::string refused = "invalid pack protocol/revision";
  auto withEntries = [](size_t n) {
    return [n](json& d) {
      d["mods"] = json::array();
      for (size_t i = 0; i < n; ++i) d["mods"].push_back(json::object());
    };
  };
  runDocumentCases({
      {"no entries", withEntries(0), refused},
      {"mods null", [](json& d) { d["mods"] = nullptr; }, refused},
      {"mods missing", [](json& d) { d.erase("mods"); }, refused},
      // Empty entries fail their own checks, so these show which step judged the count.
      {"10000 entries", withEntries(10000), "invalid or duplicate mod entry"},
      {"10001 entries", withEntries(10001), refused},
      {"one entry", [](json& d) { d["mods"].erase(1); }, ""},
  });
}

TEST(VerifyEnvelope, ManyValidEntriesAreAccepted) {
  // The 2 MiB payload holds about 9000 entries; this stays well inside it.
  std::vector<manifestMod> mods;
  for (int i = 0; i < 5000; ++i)
    mods.push_back(entry(fmt::format("m{}", i), fmt::format("m{}.jar", i)));
  EXPECT_EQ(signedPayload(testing::manifestJSON(1064, mods)), "");
}

struct entryCase {
  std::string name;
  std::function<void(manifestMod&)> change;
  bool accepted;
  bool keepURL = false;  // the change sets the url itself
};

TEST(VerifyEnvelope, EntryRules) {
  const std::string name160 = "a" + std::string(155, 'b') + ".jar";
  const std::string name161 = "a" + std::string(156, 'b') + ".jar";
  auto file = [](std::string f) { return [f](manifestMod& m) { m.File = f; }; };
  auto id = [](std::string i) { return [i](manifestMod& m) { m.ID = i; }; };
  auto size = [](int64_t n) { return [n](manifestMod& m) { m.Size = n; }; };
  auto version = [](int64_t v) { return [v](manifestMod& m) { m.Version = v; }; };
  const entryCase cases[] = {
      {"con.jar", file("con.jar"), false},
      {"Aux.Extra.jar", file("Aux.Extra.jar"), false},
      {"LPT9.jar", file("LPT9.jar"), false},
      {"a..b.jar", file("a..b.jar"), false},
      {".hidden.jar", file(".hidden.jar"), false},
      {"_x.jar", file("_x.jar"), false},
      {"mod.zip", file("mod.zip"), false},
      {"161 characters", file(name161), false},
      {"path separator", file("mods/x.jar"), false},
      {"console.jar", file("console.jar"), true},
      {"com0.jar", file("com0.jar"), true},
      {"lpt10.jar", file("lpt10.jar"), true},
      {"Mod-1.2_3.JAR", file("Mod-1.2_3.JAR"), true},
      {"160 characters", file(name160), true},
      {"id with a capital", id("Mod"), false},
      {"id of 81 characters", id(std::string(81, 'a')), false},
      {"id of 80 characters", id(std::string(80, 'a')), true},
      {"id empty", id(""), false},
      {"version 0", version(0), false},
      {"version -1", version(-1), false},
      {"version 1", version(1), true},
      {"size 127", size(127), false},
      {"size 128", size(128), true},
      {"size 4294967296", size(4294967296), true},
      {"size 4294967297", size(4294967297), false},
      {"size negative", size(-4096), false},
      {"digest in upper case", [](manifestMod& m) { m.SHA256 = upperASCII(m.SHA256); }, false},
      {"digest of 63 digits", [](manifestMod& m) { m.SHA256 = m.SHA256.substr(0, 63); }, false},
      {"url with scheme and host", [](manifestMod& m) { m.URL = "https://pack.example" + m.URL; },
       false, true},
      {"url with the file name lower-cased",
       [](manifestMod& m) {
         m.File = "Mod-C.jar";
         m.URL = "/client-pack/mods-v2/" + m.SHA256 + "/mod-c.jar";
       },
       false, true},
      {"url with another digest",
       [](manifestMod& m) {
         m.SHA256 = std::string(64, 'f');
         m.URL = expectedURL(m);
         m.SHA256 = kDigest;
       },
       false, true},
      {"url with a trailing slash", [](manifestMod& m) { m.URL = m.URL + "/"; }, false, true},
      {"url missing", [](manifestMod& m) { m.URL = {}; }, false, true},
  };
  for (const entryCase& c : cases) {
    manifestMod changedEntry = entry("mod-c", "mod-c.jar");
    c.change(changedEntry);
    if (!c.keepURL) changedEntry.URL = expectedURL(changedEntry);
    const std::string payload = testing::manifestJSON(
        1064, {entry("mod-a", "Mod-A.jar"), changedEntry, entry("mod-b", "b.jar")});
    EXPECT_EQ(signedPayload(payload), c.accepted ? "" : "invalid or duplicate mod entry") << c.name;
  }
}

TEST(VerifyEnvelope, DuplicateFileNamesAndIds) {
  const std::string refused = "invalid or duplicate mod entry";
  const std::pair<std::string, std::vector<manifestMod>> cases[] = {
      {refused, {entry("a", "Mod.jar"), entry("b", "mod.JAR")}},
      {refused, {entry("a", "a.jar"), entry("a", "b.jar")}},
      // U+212A KELVIN SIGN lower-cases to k.
      {refused, {entry("a", "k.jar"), entry("b", "\u212a.jar")}},
      {refused, {entry("a", "\u212a.jar"), entry("b", "K.JAR")}},
      // U+017F LATIN SMALL LETTER LONG S lower-cases to itself and upper-cases to S, as NTFS's
      // upper-case table has it: one file there.
      {refused, {entry("a", "s.jar"), entry("b", "\u017f.jar")}},
      {refused, {entry("a", "\u017f.jar"), entry("b", "S.JAR")}},
      {refused, {entry("a", "mod-\u017fx.jar"), entry("b", "MOD-Sx.jar")}},
      {refused, {entry("a", "\u017f.jar"), entry("b", "\u017f.JAR")}},
      {"", {entry("a", "a.jar"), entry("b", "b.jar"), entry("a-1", "a-1.jar")}},
      {"", {entry("a", "\u017f.jar"), entry("b", "\u212a.jar"), entry("c", "ss.jar")}},
  };
  for (const auto& [expected, mods] : cases) {
    EXPECT_EQ(signedPayload(testing::manifestJSON(1064, mods)), expected) << mods[1].File;
  }
}

TEST(VerifyProduction, UsesThePinnedKeyGivenAsBase64) {
  const std::string envelope = key().envelope(validDocument().dump());
  EXPECT_EQ(outcome(verifyProduction(envelope, key().publicBase64())), "");
  EXPECT_EQ(outcome(verifyProduction(envelope, signingKey::generate().publicBase64())),
            "unexpected signing key");
  EXPECT_THAT(outcome(verifyProduction(envelope, "MCow*")), StartsWith("illegal base64 data"));
}

TEST(VerifyProduction, WithoutAPinnedKeyEveryEnvelopeIsRefused) {
  const std::string envelope = key().envelope(validDocument().dump());
  EXPECT_EQ(outcome(verifyProduction(envelope, "")), "unexpected signing key");
  if (std::string_view(build::pinnedPublicKey).empty()) {
    EXPECT_EQ(outcome(verifyProduction(envelope, build::pinnedPublicKey)),
              "unexpected signing key");
  }
}

TEST(ValidSignedName, NeedsThePatternNoDoublePointAndNoDeviceName) {
  const std::pair<std::string, bool> cases[] = {
      {"mod.jar", true},    {"MOD.JAR", true},   {"a.b.jar", true},          {"com10.jar", true},
      {"mod..jar", false},  {"nul..jar", false}, {"com1.jar", false},        {"prn", false},
      {"mod.jar\n", false}, {"", false},         {"\xe2\x84\xaa.jar", true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(validSignedName(name), valid) << name;
}

}  // namespace
}  // namespace ostrune
