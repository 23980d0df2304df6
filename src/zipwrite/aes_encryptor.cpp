#include "zipwrite/aes_encryptor.h"

#include "platform/platform.h"

namespace oxv::zipwrite {

static_assert(AesEncryptor::kSaltSize == 4 + 4 * AesEncryptor::kStrength);

bool AesEncryptor::start(const char* password) {
    // A salt never used before: the same password must never give the same
    // keystream twice.
    if (!platform::random_bytes(header_, kSaltSize)) return false;
    return cipher_.start(password, kStrength, header_, header_ + kSaltSize);
}

}  // namespace oxv::zipwrite
