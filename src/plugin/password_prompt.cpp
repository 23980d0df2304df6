#include "plugin/password_prompt.h"

#include <cstring>

#include "platform/crypto.h"
#include "platform/string_ring.h"
#include "plugin/password_cache.h"
#include "ui/dialogs.h"

namespace oxv {

namespace {

// After a wrong password: the Retry/Cancel question. True on Retry.
bool retry_wanted() {
    using platform::load_ring_string;
    using platform::StringId;
    return ui::ask_retry_cancel(load_ring_string(StringId::kWrongPasswordText),
                                load_ring_string(StringId::kWrongPasswordCaption));
}

class CachedPasswordPrompt final : public zip::PasswordPrompt {
public:
    bool offer_passwords(const char* entry_name, const char* archive_path, bool retry_allowed,
                         zip::PasswordCheck check, void* state) override {
        for (;;) {
            PasswordBuffer password = get_password(entry_name, archive_path);
            if (!password) return false;
            const zip::PasswordVerdict verdict = check(state, password.get());
            if (verdict == zip::kPasswordAccepted) return true;
            if (verdict == zip::kPasswordCheckFailed || !retry_allowed) return false;
            if (!retry_wanted()) return false;
            // Retry: the remembered password was wrong, so the next pass asks
            // (unless another thread has stored the right one meanwhile).
            forget_password(entry_name, archive_path, password.get());
        }
    }
};

}  // namespace

zip::PasswordPrompt& password_prompt() {
    // One instance serves every archive because it has no fields; the passwords live in the cache.
    static CachedPasswordPrompt prompt;
    return prompt;
}

GivenPasswordPrompt::~GivenPasswordPrompt() { platform::crypto::wipe_secret(given_, sizeof given_); }

void GivenPasswordPrompt::give(const char* password, size_t size) {
    platform::crypto::wipe_secret(given_, sizeof given_);
    if (password == nullptr) return;
    const size_t n = strnlen(password, size < kGivenSize - 1 ? size : kGivenSize - 1);
    std::memcpy(given_, password, n);
}

bool GivenPasswordPrompt::offer_passwords(const char* entry_name, const char* archive_path, bool retry_allowed,
                                          zip::PasswordCheck check, void* state) {
    if (given_[0] != '\0') {
        const zip::PasswordVerdict verdict = check(state, given_);
        if (verdict == zip::kPasswordAccepted) return true;
        if (verdict == zip::kPasswordCheckFailed || !retry_allowed) return false;
        if (!retry_wanted()) return false;
        // Retry: the cache holds the same wrong password for the entry;
        // forgotten, the dialog asks.
        forget_password(entry_name, archive_path, given_);
    }
    return password_prompt().offer_passwords(entry_name, archive_path, retry_allowed, check, state);
}

}  // namespace oxv
