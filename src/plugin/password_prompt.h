// The plug-in's answer to the reader's password requests.
#pragma once

#include <cstddef>

#include "zipread/traditional_cipher.h"

namespace oxv {

// Offers the password remembered for an entry (or one given for another
// entry of its archive), else the one the password dialog asks for; after a
// wrong password, when a retry is allowed, asks Retry or Cancel and on
// Retry forgets the wrong one, so that the dialog asks again.
zip::PasswordPrompt& password_prompt();

// The prompt of one extraction: the password the host gave for the entry (in
// its record or in answer to the password request) is tried first, as given,
// and only then the cache and the dialog as password_prompt() offers them.
// The host's answer is held here rather than looked up in the process-wide
// cache again, where an extraction on another thread may have replaced or
// pushed out the entry's record in between. Its bytes are wiped when the
// prompt goes.
class GivenPasswordPrompt final : public zip::PasswordPrompt {
public:
    GivenPasswordPrompt() = default;
    ~GivenPasswordPrompt();
    GivenPasswordPrompt(const GivenPasswordPrompt&) = delete;
    GivenPasswordPrompt& operator=(const GivenPasswordPrompt&) = delete;

    // Keeps the first `size` bytes of `password` (up to a terminator); an
    // empty one gives nothing to try first.
    void give(const char* password, size_t size);

    bool offer_passwords(const char* entry_name, const char* archive_path, bool retry_allowed,
                         zip::PasswordCheck check, void* state) override;

private:
    // As long as a remembered password may be, with its terminator.
    static constexpr size_t kGivenSize = 260;
    char given_[kGivenSize] = {};
};

}  // namespace oxv
