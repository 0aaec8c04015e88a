/*
 * Computes a SHA-384 digest of a byte string with OpenSSL's one-shot EVP_Digest call.
 */
#include "services/sql/sha384.hpp"

#include <openssl/evp.h>

namespace qs {

Sha384 sha384(std::string_view data) {
    Sha384 digest{};
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha384(), nullptr);
    return digest;
}

}  // namespace qs
