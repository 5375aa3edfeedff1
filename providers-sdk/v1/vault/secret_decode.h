// Secret decoding: a secret read from a secret store arrives with its data in one of three
// encodings (JSON, protobuf wire format, raw bytes) and is turned into a preprocessed credential.
#pragma once

#include "utils/error.h"
#include "vault.vt.h"

namespace vault {

// The credential held by `secret`, read by its encoding:
//   encoding_json   the JSON form of a credential: one object whose keys are the field names
//                   ("secret_id", "type", "user", "secret", "password", "private_key",
//                   "private_key_path", "env") matched regardless of case, the later of two
//                   matching keys winning; other keys ignored, null leaves a field as it is,
//                   "secret" is standard Base64, "type" a number or a value name; a value of the
//                   wrong kind fails the reading. JSON null gives an empty credential.
//   encoding_proto  the protobuf encoding, read as the generic protobuf parser reads it: a text
//                   field that is not valid UTF-8 fails, a field with the wrong wire type is kept
//                   with the unknown fields.
//   encoding_binary the whole data becomes the secret; the type stays undefined.
// Any other encoding, and every decoding failure, gives "unknown secret format: " and the
// cause ("unknown secret encoding" for an encoding without a name); the cause stays reachable.
// The credential's secret_id then becomes the secret's key and the credential is preprocessed
// (PreProcess). A decoded credential of type env is refused: stored data must not choose which
// of the process's environment variables ends up in a credential.
// `secret` is not changed and its label is not used.
utils::Expected<brastel::providers::v1::Credential> CredentialFromSecret(const brastel::providers::v1::Secret& secret);

}  // namespace vault
