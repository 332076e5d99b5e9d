// The DLL entry point: threads and buffers are set up and torn down by
// InitializePlugin and UninitializePlugin, never under the loader's lock.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
