/*
 * win32.h -- the Win32 calls of the stub's code, implemented over POSIX
 * so that the very same code runs natively on Linux: unit tests, fuzzers,
 * benchmarks and `sfx extract`.
 *
 * Spelling and widths follow the Windows headers: DWORD, LONG and UINT are
 * 32 bits (long is 32 bits on Windows, so nothing here uses long), handles
 * are pointers to distinct incomplete types, HFILE is an int. Constants carry
 * their Windows values. Only what the stub's code calls is declared, and each
 * call keeps the Windows meaning that the code relies on; what a UI-less
 * process cannot do (windows, painting, fonts, shell pickers, starting
 * programs) is an inert stub that reports "nothing happened" the way Win32
 * does. Tests steer the stubs through host_control.h.
 *
 * Paths: every path argument is a Windows path, mapped to the host in one
 * place (host/paths.cpp, see MapHostPath in host_control.h): "\" becomes
 * "/", "X:" goes through the test-set drive map, anything else is relative
 * to the host's current directory, or absolute from "/" when it begins with
 * a separator. Paths that the layer hands back (module file name, current
 * directory) come in Windows form with backslashes.
 *
 * Handles: an HFILE is a host file descriptor, always 3 or above, so the
 * program's "0 = no file open" convention never names a real file.
 * SetFileTime takes the HANDLE spelling of it, (HANDLE)(INT_PTR)file, the
 * same cast that works on Windows.
 */
#ifndef SFX_HOST_WIN32_H
#define SFX_HOST_WIN32_H

#include <stddef.h>
#include <stdarg.h>
#include <stdint.h>

/* ---------------------------------------------------------------- types */

#define WINAPI
#define WINAPIV
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef short SHORT;
typedef char CHAR;
/* UTF-16 units, as the wide calls take them; char16_t is 16 bits as
   Windows' wchar_t is (the host's wchar_t is 32). */
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *LPCWCH;
typedef int32_t HRESULT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef const char *LPCCH;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef BOOL *LPBOOL;

typedef void *HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef int HFILE;

#define SFX_HOST_HANDLE(name)                                                                      \
    struct name##__ {                                                                              \
        int unused;                                                                                \
    };                                                                                             \
    typedef struct name##__ *name
SFX_HOST_HANDLE(HWND);
SFX_HOST_HANDLE(HINSTANCE);
SFX_HOST_HANDLE(HICON);
SFX_HOST_HANDLE(HFONT);
SFX_HOST_HANDLE(HBRUSH);
SFX_HOST_HANDLE(HDC);
SFX_HOST_HANDLE(HMENU);
SFX_HOST_HANDLE(HKEY);
#undef SFX_HOST_HANDLE
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef void *HGDIOBJ;

typedef INT_PTR(WINAPI *FARPROC)(void);
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define BN_CLICKED 0
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w)&0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))

/* -------------------------------------------------------------- records */

struct FILETIME {
    DWORD dwLowDateTime; /* 100 ns units since 1601-01-01, low half */
    DWORD dwHighDateTime;
};
typedef FILETIME *LPFILETIME;

struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
typedef SYSTEMTIME *LPSYSTEMTIME;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes; /* FILE_ATTRIBUTE_* */
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH]; /* the name as stored, last component only */
    CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA *LPWIN32_FIND_DATAA;

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber; /* the host's device number */
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh; /* the inode number, split */
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION *LPBY_HANDLE_FILE_INFORMATION;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW *LPWIN32_FIND_DATAW;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

/* CreateProcessA's records; the fields the stub sets or reads, in Win32's
   order (the host never starts a program). */
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOA *LPSTARTUPINFOA;
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOW *LPSTARTUPINFOW;
struct PROCESS_INFORMATION {
    HANDLE hProcess, hThread;
    DWORD dwProcessId, dwThreadId;
};
typedef PROCESS_INFORMATION *LPPROCESS_INFORMATION;

/* SHELL32's ShellExecuteExA request (the stub finds the call at run time). */
struct SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb, lpFile, lpParameters, lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
};
struct SHELLEXECUTEINFOW { /* the same with wide texts */
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb, lpFile, lpParameters, lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIconOrMonitor;
    HANDLE hProcess;
};

struct POINT {
    LONG x, y;
};
struct SIZE {
    LONG cx, cy;
};
struct RECT {
    LONG left, top, right, bottom;
};
typedef RECT *LPRECT;
typedef const RECT *LPCRECT;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG *LPMSG;

#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
    BYTE lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

#pragma pack(push, 2)
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x, y, cx, cy;
};
#pragma pack(pop)
typedef const DLGTEMPLATE *LPCDLGTEMPLATEA;

/* Shell folder picker records: declared so that the code which resolves the
   shell at run time compiles; the host never loads the shell. */
struct ITEMIDLIST;
typedef ITEMIDLIST *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;
typedef int(CALLBACK *BFFCALLBACK)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_RETURNFSANCESTORS 0x0008
#define S_OK 0
struct IMalloc {
    virtual HRESULT QueryInterface(const void *iid, void **object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void *Alloc(SIZE_T count) = 0;
    virtual void *Realloc(void *block, SIZE_T count) = 0;
    virtual void Free(void *block) = 0;
    virtual SIZE_T GetSize(void *block) = 0;
    virtual int DidAlloc(void *block) = 0;
    virtual void HeapMinimize() = 0;
};

/* ------------------------------------------------------------ constants */

/* _lopen modes and sharing (sharing is not enforced on the host). */
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define HFILE_ERROR ((HFILE)-1)

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_HIDDEN 0x02
#define FILE_ATTRIBUTE_SYSTEM 0x04
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400 /* a symbolic link here */
#define FILE_ATTRIBUTE_NORMAL 0x80

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define FILE_READ_ATTRIBUTES 0x0080
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_MORE_DATA 234
#define ERROR_ALREADY_EXISTS 183
#define ERROR_SHARING_VIOLATION 32
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_FILE_EXISTS 80
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_INVALID_FLAGS 1004
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_ELEVATION_REQUIRED 740
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0
#define WAIT_FAILED 0xFFFFFFFF
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000)

/* Message boxes. */
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_ABORTRETRYIGNORE 0x0002
#define MB_YESNOCANCEL 0x0003
#define MB_YESNO 0x0004
#define MB_RETRYCANCEL 0x0005
#define MB_TYPEMASK 0x000F
#define MB_ICONHAND 0x0010
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x0020
#define MB_ICONEXCLAMATION 0x0030
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x0040
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x00F0
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_DEFMASK 0x0F00
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_TASKMODAL 0x2000
#define MB_SETFOREGROUND 0x10000

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

/* Cursors: the shared system cursors, by resource number. */
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

/* Window messages. */
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SETCURSOR 0x0020
#define WM_VKEYTOITEM 0x002E
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_GETDLGCODE 0x0087
#define WM_NCMOUSEMOVE 0x00A0
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONDBLCLK 0x00A3
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSCHAR 0x0106
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_USER 0x0400
#define DM_SETDEFID (WM_USER + 1)
#define DLGC_STATIC 0x0100

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_SETSTYLE 0x00F4
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BS_PUSHBUTTON 0
#define BS_DEFPUSHBUTTON 1
#define EM_SETSEL 0x00B1
#define EM_LIMITTEXT 0x00C5

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define HWND_TOP ((HWND)0)

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define COLOR_WINDOW 5
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define SHIFTJIS_CHARSET 128
#define TA_TOP 0
#define TA_CENTER 6
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define LOGPIXELSY 90

/* ------------------------------------------------------- KERNEL32: files */

HFILE WINAPI _lopen(LPCSTR path, int mode);       /* existing file; HFILE_ERROR on failure */
HFILE WINAPI _lcreat(LPCSTR path, int attribute); /* creates or truncates, opened read/write */
UINT WINAPI _lread(HFILE file, LPVOID buffer, UINT count);  /* bytes read, (UINT)-1 on error */
UINT WINAPI _lwrite(HFILE file, LPCCH buffer, UINT count);  /* count 0 truncates at the position */
LONG WINAPI _llseek(HFILE file, LONG distance, int origin); /* new position or -1 */
HFILE WINAPI _lclose(HFILE file);                           /* 0, or HFILE_ERROR */

HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data_out);
BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data_out);
BOOL WINAPI FindClose(HANDLE find);
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
/* Makes an empty file "<path>\<3 prefix chars><hex>.TMP" with a number that
   is free (when `unique` is 0), or only builds that name; the number, or 0. */
UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name_out);
BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to); /* fails when `to` exists */
/* MOVEFILE_REPLACE_EXISTING replaces a file at `to`; fails with
   ERROR_CALL_NOT_IMPLEMENTED when the version is a 95-family one. */
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL WINAPI DeleteFileA(LPCSTR path);
/* CREATE_NEW: a new file under the rules of _lcreat, failing with
   ERROR_FILE_EXISTS where any entry of that name exists; OPEN_ALWAYS: the
   file as it is, made when missing (the log the user names). Its handle
   is an HFILE's, for the _l calls, SetFileTime and FlushFileBuffers. */
HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile);
BOOL WINAPI FlushFileBuffers(HANDLE file); /* the gathered bytes written, then fsync; counted */
/* Of a handle from CreateFileW/A or _lopen/_lcreat: the attributes as
   FindFirstFileA gives them (a symbolic link opened as itself is a reparse
   point), the device as the volume, the inode as the index, the link count. */
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info_out);

/* The wide calls of the NT family (host/wide.cpp): paths in UTF-16, which
   the host's file names hold as UTF-8 without any code page between. The
   same rules as their ANSI forms above. With a 95-family version they fail
   with ERROR_CALL_NOT_IMPLEMENTED, as the 95 family's stubs of them do.
   CreateFileW creates (CREATE_ALWAYS, or CREATE_NEW as CreateFileA) a file
   whose handle is an HFILE's, for the _l calls and SetFileTime; with
   OPEN_EXISTING it opens any entry, a folder too, only for
   GetFileInformationByHandle and CloseHandle (a symbolic link itself with
   FILE_FLAG_OPEN_REPARSE_POINT). */
HANDLE WINAPI CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD attributes, HANDLE templateFile);
DWORD WINAPI GetFileAttributesW(LPCWSTR path); /* INVALID_FILE_ATTRIBUTES when missing */
BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name_out);
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL WINAPI DeleteFileW(LPCWSTR path);
HANDLE WINAPI FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data_out); /* FindClose ends it */
BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data_out);
BOOL WINAPI RemoveDirectoryW(LPCWSTR path);
BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes);
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer); /* GetTempPathA's path in UTF-16 */
/* The path as it is (the host has no short names), when it exists. */
DWORD WINAPI GetShortPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size);

BOOL WINAPI RemoveDirectoryA(LPCSTR path); /* an empty folder, or a link to one (the link) */
BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes); /* READONLY on or off */
/* "<TMPDIR or /tmp>\" in its Windows form, or what HostSetTempPath set. */
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
UINT WINAPI GetDriveTypeA(LPCSTR root);
BOOL WINAPI GetVolumeInformationA(LPCSTR root, LPSTR label_out, DWORD labelSize, LPDWORD serial_out,
                                  LPDWORD maxComponent_out, LPDWORD flags_out, LPSTR fileSystem_out,
                                  DWORD fileSystemSize);
BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size); /* the Windows folder's system32 */
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);

/* File times. Local time is the host's time zone. */
BOOL WINAPI DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME time_out);
BOOL WINAPI FileTimeToDosDateTime(const FILETIME *time, WORD *dosDate_out, WORD *dosTime_out);
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc_out);
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local_out);
BOOL WINAPI FileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME fields_out);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME *fields, LPFILETIME time_out);
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *access,
                        const FILETIME *write);

/* ------------------------------------------------- KERNEL32: the process */

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
HMODULE WINAPI GetModuleHandleA(LPCSTR name);
LPSTR WINAPI GetCommandLineA(void);
DWORD WINAPI GetVersion(void);
UINT WINAPI GetACP(void);
UINT WINAPI SetErrorMode(UINT mode);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
HMODULE WINAPI LoadLibraryA(LPCSTR name); /* always null: the host has no DLLs */
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
UINT WINAPI WinExec(LPCSTR commandLine, UINT show); /* recorded, never started */
/* Recorded, never started: succeeds or fails as HostSetProcessStart says;
   the handle it gives waits at once and has the exit code set there. */
BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                           LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                           LPPROCESS_INFORMATION started_out);
/* CreateProcessA's, with the texts recorded in UTF-8; the NT family only. */
BOOL WINAPI CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                           LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                           LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                           LPPROCESS_INFORMATION started_out);
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code_out);
/* A process or thread (counted, for the tests), or a file handle. */
BOOL WINAPI CloseHandle(HANDLE object);
void WINAPI Sleep(DWORD milliseconds); /* counted; sleeps for real */
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetTickCount(void);
/* FROM_SYSTEM only: "Error N.\r\n", or "The system cannot find the file
   specified.\r\n" for 2; the length, or 0 when it does not fit. */
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD message, DWORD language,
                            LPSTR buffer, DWORD size, va_list *arguments);
[[noreturn]] void WINAPI ExitProcess(UINT code);

/* ------------------------------------------------------ KERNEL32: memory */

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T size);
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags);
LPVOID WINAPI GlobalLock(HGLOBAL block);
BOOL WINAPI GlobalUnlock(HGLOBAL block);
HGLOBAL WINAPI GlobalHandle(LPCVOID pointer);
SIZE_T WINAPI GlobalSize(HGLOBAL block);
HGLOBAL WINAPI GlobalFree(HGLOBAL block); /* null on success, the block on failure */
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size);
HLOCAL WINAPI LocalFree(HLOCAL block);

/* ----------------------------------------------------- KERNEL32: strings */

int WINAPI lstrlenA(LPCSTR text);
LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source);
LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source, int size); /* size counts the NUL */
LPSTR WINAPI lstrcatA(LPSTR destination, LPCSTR source);
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);  /* byte order */
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b); /* byte order, ASCII letters folded */
BOOL WINAPI IsDBCSLeadByte(BYTE byte);

/* Code page conversions (host/wide.cpp) for CP_ACP (the code page set by
   HostSetCodePage) and CP_UTF8. A length of -1 takes the text with its NUL;
   an output size of 0 asks for the size needed. Without
   WC_NO_BEST_FIT_CHARS, WideCharToMultiByte maps the fullwidth forms
   U+FF01-U+FF5E to their ASCII look-alikes, as Windows' best fit does in
   the western code pages; any other character the code page lacks becomes
   the default character ("?" unless given) and sets *usedDefault_out. */
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR wide_out,
                               int wideSize);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int length, LPSTR text_out,
                               int textSize, LPCCH defaultChar, LPBOOL usedDefault_out);

/* -------------------------------------------------------- USER32: text */

int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...); /* at most 1024 bytes with the NUL */
LPSTR WINAPI CharNextA(LPCSTR text);
LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current);
LPSTR WINAPI CharUpperA(LPSTR text);
BOOL WINAPI OemToCharBuffA(LPCSTR source, LPSTR destination, DWORD count);

/* ---------------------------------------------- USER32: a UI-less process */

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI SetCursor(HCURSOR cursor);
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate,
                                       HWND owner, DLGPROC procedure, LPARAM parameter);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
HWND WINAPI GetDlgItem(HWND dialog, int id);
int WINAPI GetDlgCtrlID(HWND control);
BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size);
LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PeekMessageA(LPMSG message_out, HWND window, UINT first, UINT last, UINT remove);
BOOL WINAPI TranslateMessage(const MSG *message);
LRESULT WINAPI DispatchMessageA(const MSG *message);
BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG message);
SHORT WINAPI GetKeyState(int virtualKey);
BOOL WINAPI InvalidateRect(HWND window, const RECT *rect, BOOL erase);
BOOL WINAPI UpdateWindow(HWND window);
ATOM WINAPI RegisterClassA(const WNDCLASSA *windowClass);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WORD WINAPI GetWindowWord(HWND window, int index);
WORD WINAPI SetWindowWord(HWND window, int index, WORD value);
HWND WINAPI GetParent(HWND window);
HWND WINAPI GetLastActivePopup(HWND window);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect_out);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect_out);
BOOL WINAPI SetRect(LPRECT rect_out, int left, int top, int right, int bottom);
int WINAPI GetSystemMetrics(int index);
BOOL WINAPI SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI ScreenToClient(HWND window, POINT *point);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI SetForegroundWindow(HWND window);
HWND WINAPI SetActiveWindow(HWND window);
HWND WINAPI SetFocus(HWND window);
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);
BOOL WINAPI MessageBeep(UINT type);

/* Painting: one stand-in display context that keeps its colours and
   alignment and records what is drawn (host/gdi.cpp). */
HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT *paint_out);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT *paint);
DWORD WINAPI GetSysColor(int index);

/* GDI32. Fonts are never made; text has a fixed extent per character. */
HFONT WINAPI CreateFontIndirectA(const LOGFONTA *font); /* always null */
BOOL WINAPI DeleteObject(HGDIOBJ object);
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *initData);
BOOL WINAPI DeleteDC(HDC dc);
int WINAPI GetDeviceCaps(HDC dc, int index);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);
COLORREF WINAPI GetBkColor(HDC dc);
COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour);
UINT WINAPI SetTextAlign(HDC dc, UINT align);
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE *size_out);
BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT *rect, LPCSTR text,
                        UINT length, const INT *spacing);

/* ADVAPI32: the one registry read, answered from values the tests set. */
LONG WINAPI RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR value_out, PLONG size_inout);

#endif
