// Certificates for the plugin socket's mutual TLS: the fresh self-signed certificate each end
// makes for "localhost", the check that a text holds a PEM certificate, and the Base64 form the
// handshake line carries. The test host and the simulated device make theirs here too.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace plugin::serving {

// A fresh key and self-signed certificate for "localhost" (both ends of mutual TLS use one).
struct LocalhostCertificate {
  std::string cert_pem;
  std::string key_pem;
  std::string cert_der;
};
utils::Expected<LocalhostCertificate> MakeLocalhostCertificate();

// Whether `pem` holds a certificate in PEM form that parses (text before it is skipped).
bool HoldsPemCertificate(std::string_view pem);

// Standard Base64 without its padding, as the handshake line carries the server certificate.
std::string Base64NoPadding(std::string_view der);

}  // namespace plugin::serving
