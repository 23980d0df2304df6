/* The public header as a C99 host compiles it, every warning an error
   (tests/CMakeLists.txt): it must need no C11 and no compiler extension. */
#include "oxvzip.h"

/* A host's callback, assigned to the header's type. */
static int32_t answer(void* user, int32_t request, const char* text, int32_t size, char* buffer) {
    (void)user;
    (void)text;
    if (request == OXV_REQUEST_ENTRY_PASSWORD && size == OXV_ENTRY_PASSWORD_SIZE) buffer[0] = '\0';
    return OXV_OK;
}

OXV_HostRequestCallback oxv_header_c99_callback = answer;
