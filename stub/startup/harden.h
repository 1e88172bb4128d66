/*
 * harden.h -- the defences of a program that users start from their
 * Downloads folder: no library from the program's own folder, and an
 * elevated run's temporary folder out of reach of the user's other programs.
 */
#ifndef SFX_HARDEN_H
#define SFX_HARDEN_H

#include "../platform.h"

/* Restricts the library search of the whole process to the system folder
   (SetDefaultDllDirectories, Windows 8, or 7 and Vista with its update);
   where only SetDllDirectoryA exists, takes the current folder out of it.
   Called before anything loads a library. */
void RestrictDllSearch(void);

/* KERNEL32's export `name`, for calls that older Windows lack; null when
   it is missing. */
FARPROC KernelEntry(const char *name);

/* Loads the system library `name` by its full path in the system folder;
   null when it cannot be loaded (or the path does not fit). */
HMODULE LoadSystemLibrary(const char *name);

/* The security for the folder an elevated run makes (--temp): when the
   process's token holds the Administrators group enabled (NT family), a
   descriptor that lets only Administrators and SYSTEM in, protected from
   what its parent would pass down and passed down to all made below it, so
   that an unelevated program of the same user can neither read nor swap
   what is extracted there. Returns 1 with *security_out set (release its
   descriptor with LocalFree), 0 when the run is not elevated (the folder
   gets the default security; lpSecurityDescriptor is 0), -1 when it is but
   the descriptor could not be built. */
int PrepareElevatedFolderSecurity(SECURITY_ATTRIBUTES *security_out);

#endif
