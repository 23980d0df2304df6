// The DLL entry point: keeps the module instance for resource loading and,
// when the host unloads the module, releases the remembered passwords.
#include <windows.h>

#include "platform/platform.h"
#include "plugin/password_cache.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) oxv::platform::set_module_instance(instance);
    // A null `reserved` means FreeLibrary: the process lives on, so the
    // passwords are wiped and their memory given back. At process exit
    // (`reserved` set) nothing is freed: the other threads have been stopped
    // wherever they were, the cache may be in the middle of a change, and
    // the whole address space goes away anyway.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) oxv::release_password_cache();
    return TRUE;
}
