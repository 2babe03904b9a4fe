#include "signed/manifest_json.h"

namespace ostrune {
namespace {

template <class Text>
jsonRecord<basicEnvelope<Text>> describeEnvelope() {
  using envelope = basicEnvelope<Text>;
  return jsonRecord<envelope>()
      .text("algorithm", &envelope::Algorithm)
      .text("key_id", &envelope::KeyID)
      .text("payload", &envelope::Payload)
      .text("signature", &envelope::Signature);
}

}  // namespace

const jsonRecord<signedEnvelope>& envelopeFields() {
  static const jsonRecord<signedEnvelope> fields = describeEnvelope<std::string>();
  return fields;
}

const jsonRecord<envelopeView>& envelopeViewFields() {
  static const jsonRecord<envelopeView> fields = describeEnvelope<sharedText>();
  return fields;
}

const jsonRecord<manifest>& manifestFields() {
  static const jsonRecord<manifest> fields = [] {
    using namespace manifestKeys;
    const jsonRecord<manifestMod> mod = jsonRecord<manifestMod>()
                                            .text(kID, &manifestMod::ID)
                                            .text(kFile, &manifestMod::File)
                                            .text(kURL, &manifestMod::URL)
                                            .integer(kSize, &manifestMod::Size)
                                            .text(kSHA256, &manifestMod::SHA256)
                                            .integer(kModVersion, &manifestMod::Version);
    return jsonRecord<manifest>()
        .text(kVersion, &manifest::Version)
        .text(kProject, &manifest::Project)
        .integer(kProtocol, &manifest::Protocol)
        .text(kMinecraft, &manifest::Minecraft)
        .text(kForge, &manifest::Forge)
        .integer(kRevision, &manifest::Revision)
        .list(kMods, &manifest::Mods, mod);
  }();
  return fields;
}

}  // namespace ostrune
