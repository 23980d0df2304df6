// The plug-in's answer to the reader's password requests.
#pragma once

#include "zipread/traditional_cipher.h"

namespace oxv {

// Offers the password remembered for an entry (or one given for another
// entry of its archive), else the one the password dialog asks for; after a
// wrong password, when a retry is allowed, asks Retry or Cancel and on
// Retry forgets the wrong one, so that the dialog asks again.
zip::PasswordPrompt& password_prompt();

}  // namespace oxv
