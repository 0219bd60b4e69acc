// The module entry. It is not one of the exports.
#ifndef DADAZAVA_PLUGIN_DLL_MAIN_H
#define DADAZAVA_PLUGIN_DLL_MAIN_H

#include "winapi/win_api.h"

// TRUE for every notification reason; the module has no set-up of its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

#endif
