/*
 * Tries passwords for one encrypted entry until the reader's check accepts one; the password cache
 * decides whether each comes from memory or from the dialog.
 */
#include "plugin/password_prompt.h"

#include "platform/string_ring.h"
#include "plugin/password_cache.h"
#include "ui/dialogs.h"

namespace oxv {

namespace {

class CachedPasswordPrompt final : public zip::PasswordPrompt {
public:
    bool offer_passwords(const char* entry_name, const char* archive_path, bool retry_allowed,
                         zip::PasswordCheck check, void* state) override {
        using platform::load_ring_string;
        using platform::StringId;
        for (;;) {
            // Each pass has its own buffer, wiped when the pass ends.
            PasswordBuffer password = get_password(entry_name, archive_path);
            if (!password) return false;
            const zip::PasswordVerdict verdict = check(state, password.get());
            if (verdict == zip::kPasswordAccepted) return true;
            // A wrong password stays remembered here and on Cancel, since only Retry empties its
            // record.
            if (verdict == zip::kPasswordCheckFailed || !retry_allowed) return false;
            if (!ui::ask_retry_cancel(load_ring_string(StringId::kWrongPasswordText),
                                      load_ring_string(StringId::kWrongPasswordCaption)))
                return false;
            // Retry: the remembered password was wrong, so the next pass asks.
            forget_password(entry_name, archive_path);
        }
    }
};

}  // namespace

zip::PasswordPrompt& password_prompt() {
    // One instance serves every archive because it has no fields; the passwords live in the cache.
    static CachedPasswordPrompt prompt;
    return prompt;
}

}  // namespace oxv
