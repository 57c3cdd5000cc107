/*
 * Hashes a list of byte spans with the OpenSSL EVP interface, feeding each span in order into one
 * digest context.
 */
#include "core/base/SHA256.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace q7 {

SHA256Digest sha256(std::initializer_list<ByteSpan> parts) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // ok chains every step, so after one failure the remaining calls are skipped and a single
    // check is left. The unique_ptr frees the context on every exit, the throw included.
    bool ok = context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    for (const ByteSpan part : parts) {
        ok = ok && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    }
    SHA256Digest digest{};
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 && length == digest.size();
    if (!ok) {
        // Only an allocation failure inside libcrypto gets here.
        throw std::runtime_error("SHA-256 could not be computed.");
    }
    return digest;
}

} // namespace q7
