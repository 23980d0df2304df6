// The DLL entry point: keeps the module instance for resource loading and
// does nothing else.
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) oxv::platform::set_module_instance(instance);
    return TRUE;
}
