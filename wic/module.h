// What the DLL keeps for itself: its own handle, and the count of the
// objects and locks that keep it loaded (DllCanUnloadNow).
#ifndef DADAZAVA_WIC_MODULE_H
#define DADAZAVA_WIC_MODULE_H

#include <windows.h>

namespace wic {

HINSTANCE ModuleHandle();
void ModuleAddRef();
void ModuleRelease();
bool ModuleInUse();

// The new objects the class factory hands out.
HRESULT CreateDecoder(REFIID riid, void** out);

// Registration from the table (registration.cpp).
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace wic

#endif
