// The system's trusted root certificates: the CERTIFICATE blocks of OpenSSL's default
// certificate file (SSL_CERT_FILE when set, else X509_get_default_cert_file()). Every
// readable block gives its DER bytes; a block that does not decode or is no certificate
// gives an error text instead, and reading goes on with the next block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace root_store {

using Der = std::vector<std::uint8_t>;

struct PemCertificates {
  std::vector<Der> certificates;
  std::vector<std::string> errors;
};

// The CERTIFICATE blocks of a PEM text, in order; blocks of other labels are skipped.
// `name` names the source in the error texts.
PemCertificates parse_pem_certificates(std::string_view text, std::string_view name);

// The path of the default certificate file.
std::filesystem::path default_cert_file();

// The blocks of the default certificate file; a file that cannot be read gives one error.
PemCertificates read_system_roots();

}  // namespace root_store
