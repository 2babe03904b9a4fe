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
    const jsonRecord<manifestMod> mod = jsonRecord<manifestMod>()
                                            .text("id", &manifestMod::ID)
                                            .text("file", &manifestMod::File)
                                            .text("url", &manifestMod::URL)
                                            .integer("size", &manifestMod::Size)
                                            .text("sha256", &manifestMod::SHA256)
                                            .integer("version", &manifestMod::Version);
    return jsonRecord<manifest>()
        .text("modpack_version", &manifest::Version)
        .text("project", &manifest::Project)
        .integer("pack_protocol", &manifest::Protocol)
        .text("minecraft_version", &manifest::Minecraft)
        .text("forge_version", &manifest::Forge)
        .integer("revision", &manifest::Revision)
        .list("mods", &manifest::Mods, mod);
  }();
  return fields;
}

}  // namespace ostrune
