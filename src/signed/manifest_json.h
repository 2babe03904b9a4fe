// The JSON form of the signed envelope and of the manifest it carries.
#pragma once

#include <string>

#include "json/json_record.h"
#include "signed/manifest.h"

namespace ostrune {

// The outer JSON object of a signed manifest; every member is a JSON string.
struct signedEnvelope {
  std::string Algorithm;  // "algorithm"
  std::string KeyID;      // "key_id"
  std::string Payload;    // "payload": the manifest JSON text in Base64
  std::string Signature;  // "signature": Ed25519 over the decoded payload, in Base64
};

const jsonRecord<signedEnvelope>& envelopeFields();
// Every member but `Payload`, which is never read from JSON.
const jsonRecord<manifest>& manifestFields();

}  // namespace ostrune
