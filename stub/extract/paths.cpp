/*
 * paths.cpp -- entry names into destination paths, the folders on the way,
 * and the small path-text helpers that start-up and the UI share.
 *
 * Paths are ANSI texts in the system code page, handled byte by byte; only
 * HasDbcsSeparator walks them by character. Every failure here reports and
 * unwinds through FatalError, ending the run.
 *
 * An archive is untrusted input, so before its name is joined to the
 * destination an entry name must pass CheckEntryName: nothing may climb out
 * of the destination folder, name a drive, a server, a device or an
 * alternate data stream, or end a level in a dot or a blank (Windows drops
 * those silently, so "a." and "a" would be the same file). A level that is
 * just "." stays where it is and is allowed; an empty level is not. Nor
 * are the characters Windows cannot create, a NUL inside the raw name (the
 * string would end before the name does) or a control character. A joined
 * path must also fit the 260-character limit of the ANSI file functions; it
 * is refused rather than cut, since a cut path names some other file.
 *
 * A UTF-8 name (names.cpp) meets the same rules on its decoded characters,
 * and its paths are UTF-8 throughout, the destination folder included:
 * every rule and every scan here looks at ASCII bytes, which UTF-8 keeps
 * as they are. Its length is counted in bytes, never fewer than the
 * characters the wide calls count, so the limit holds for them too.
 */
#include "paths.h"
#include "names.h"
#include "../startup/abort.h"
#include "../startup/catalogue.h"
#include "../startup/state.h"

static_assert((int)MAX_FULL_PATH < (int)ENTRY_PATH_SIZE,
              "a joined path that passes fits EntryPath");
static_assert((int)PATH_BUFFER_SIZE + (int)MAX_ENTRY_NAME + 1 < (int)WORK_PATH_SIZE,
              "the work path holds any folder, a separator and any name");

/* Bytes no name may hold besides the control characters: those Windows
   cannot create in a name (? and * would also act as wildcards where the
   name is looked for), and ":", a drive or a data stream. "|" comes first:
   in the far-east code pages it can be the second byte of a double-byte
   character, and there it is part of that character. None of the others
   can be a second byte. */
static const char ReservedChars[] = "|<>\"?*:";

/* Plain texts of the refusals: the message catalogue has no entry for them. */
const char UnsafeNameText[] = "Unsafe file name in archive: %s";
const char PathTooLongText[] = "File name too long for the destination folder: %s";
static const char NotInCodePageText[] = "File name not possible in this system's code page: %s";

char EntryPath[ENTRY_PATH_SIZE];
static char WorkPath[WORK_PATH_SIZE]; /* private copy in which paths are built */

static int IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

/* Reports `format` with the entry's name as read and unwinds. */
SFX_NORETURN static void RefuseEntry(const char *format, const char *name)
{
    FailWithSubject(SFX_EXIT_UNSAFE_NAME, format, DisplayName(name));
}

/* ---------------------------------------------------------------- small helpers */

char *FileNamePart(char *text)
{
    char *part = text;
    for (char *p = text; *p; p++)
        if (IsSeparator(*p) && p != text)
            part = p + 1;
    return part;
}

void AppendSeparator(char *text)
{
    int length = lstrlenA(text);
    if (length == 0 || !IsSeparator(text[length - 1]))
        lstrcatA(text, "\\");
}

void TrimSeparator(char *text)
{
    int length = lstrlenA(text);
    if (length > 2 && text[length - 1] == '\\' && text[length - 2] != '\\' &&
        text[length - 2] != ':')
        text[length - 1] = 0;
}

int HasDbcsSeparator(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p) {
        const char *following = CharNextA(p);
        if (following - p > 1 && (IsSeparator(p[0]) || IsSeparator(p[1])))
            return 1;
        if (following == p)
            break;
        p = following;
    }
    return 0;
}

int PathExists(const char *path, int *isFolder_out)
{
    if (NameIsUtf8)
        return ProbeUtf8Path(path, isFolder_out);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    if (isFolder_out && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *isFolder_out = 1;
    FindClose(search);
    return 1;
}

int CreateFolder(const char *path)
{
    return CreateNamedFolder(path, 0);
}

int IsValidDrive(const char *path)
{
    char root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

void UseTrueFileName(char *path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    char *part = FileNamePart(path);
    /* The stored name must still fit the caller's path buffer. */
    if ((part - path) + lstrlenA(found.cFileName) < PATH_BUFFER_SIZE)
        lstrcpyA(part, found.cFileName);
    FindClose(search);
}

/* ---------------------------------------------------------------- entry names */

/* True when the level [start, start+length) names a device whatever its
   extension: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9 (Windows
   also takes the superscript digits of code page 1252 there, in UTF-8 the
   two bytes C2 B9, C2 B2, C2 B3). Blanks before the extension are ignored
   by Windows, so they are ignored here too. */
static int IsDeviceLevel(const char *start, int length)
{
    /* One after the other, each ended by its NUL; an empty name ends them. */
    static const char plainNames[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
    int baseLength = 0;
    while (baseLength < length && start[baseLength] != '.')
        baseLength++;
    while (baseLength > 0 && start[baseLength - 1] == ' ')
        baseLength--;
    char base[8];
    if (baseLength < 3 || baseLength > 7)
        return 0;
    for (int i = 0; i < baseLength; i++)
        base[i] = UpperAscii(start[i]);
    if (NameIsUtf8 && baseLength == 5 && (u8)base[3] == 0xC2) {
        base[3] = base[4]; /* the superscript's code point is its second byte */
        baseLength = 4;
    }
    for (const char *name = plainNames; *name; name += lstrlenA(name) + 1)
        if (baseLength == lstrlenA(name) && MemCompare(base, name, baseLength) == 0)
            return 1;
    if (baseLength == 4 && (MemCompare(base, "COM", 3) == 0 || MemCompare(base, "LPT", 3) == 0)) {
        u8 digit = (u8)base[3];
        return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return 0;
}

int IsDevicePath(const char *path)
{
    if (IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == '.')
        return 1;
    const char *level = path;
    for (const char *p = path;; p++) {
        if (*p == '?')
            return 1;
        if (*p == 0 || *p == ':' || IsSeparator(*p)) {
            if (IsDeviceLevel(level, (int)(p - level)))
                return 1;
            if (*p == 0)
                return 0;
            level = p + 1;
        }
    }
}

/* True for a control character or one of `reserved`. */
static int IsReservedByte(char c, const char *reserved)
{
    if ((u8)c < 0x20)
        return 1;
    for (; *reserved; reserved++)
        if (c == *reserved)
            return 1;
    return 0;
}

/* True when one level of a name may be made below the destination. */
static int IsSafeLevel(const char *start, int length)
{
    /* "." names the folder it stands in: jar tools write "./" entries. */
    if (length == 1 && start[0] == '.')
        return 1;
    char last = start[length - 1];
    if (last == '.' || last == ' ') /* also ".." */
        return 0;
    return !IsDeviceLevel(start, length);
}

int IsSafeEntryName(const char *name)
{
    const char *p = name;
    if (IsSeparator(*p)) /* one leading separator is dropped when joining */
        p++;
    if (*p == 0 || IsSeparator(*p)) /* "\\server", "\\?\", or nothing at all */
        return 0;
    for (const char *q = name; *q;) {
        const char *following = NameIsUtf8 ? NextUtf8Char(q) : CharNextA(q);
        if (IsReservedByte(q[0], ReservedChars) ||
            (following - q > 1 && IsReservedByte(q[1], ReservedChars + 1)))
            return 0;
        q = following;
    }
    while (*p) {
        const char *level = p;
        while (*p && !IsSeparator(*p))
            p++;
        /* Empty levels ("a//b", or a doubled separator ending a folder
           name) make one file go by several names. */
        if (p == level || !IsSafeLevel(level, (int)(p - level)))
            return 0;
        if (*p)
            p++;
    }
    return 1;
}

int IsSafeUtf8EntryName(const char *name)
{
    WCHAR wide[MAX_ENTRY_NAME + 1];
    int wasUtf8 = NameIsUtf8;
    NameIsUtf8 = 1;
    int safe = DecodeUtf8(name, wide, MAX_ENTRY_NAME + 1) >= 0 && IsSafeEntryName(name);
    NameIsUtf8 = wasUtf8;
    return safe;
}

/* On the 95 family a UTF-8 name becomes ANSI, and the checks of an ANSI
   name apply to what it became: in a double-byte code page a character
   may then carry a separator byte, which the byte-wise path code would
   split at. */
static void TakeUtf8NameAsAnsi(void)
{
    if (!ConvertNameToAnsi())
        RefuseEntry(NotInCodePageText, EntryPath);
    NameIsUtf8 = 0;
    if (!IsSafeEntryName(EntryPath) || HasDbcsSeparator(EntryPath))
        RefuseEntry(UnsafeNameText, EntryPath);
}

void CheckEntryName(u32 nameLength)
{
    /* A NUL inside the raw name ends the string early: "x/y\0/" would pass
       the folder test on its last byte and be made as "x/y", never joined
       to the destination. Past this check string and name agree. */
    int safe = (u32)lstrlenA(EntryPath) == nameLength;
    if (safe && NameIsUtf8)
        safe = IsSafeUtf8EntryName(EntryPath);
    else if (safe)
        safe = IsSafeEntryName(EntryPath);
    if (!safe)
        RefuseEntry(UnsafeNameText, EntryPath);
    if (NameIsUtf8 && !HasWideFileCalls())
        TakeUtf8NameAsAnsi();
}

void TakeNameInFolderEncoding(void)
{
    if (!FolderIsUtf8 || NameIsUtf8)
        return;
    int converted = ConvertAnsiToUtf8(EntryPath, ENTRY_PATH_SIZE);
    if (converted <= 0)
        RefuseEntry(converted ? NotInCodePageText : PathTooLongText, EntryPath);
    NameIsUtf8 = 1;
}

/* ---------------------------------------------------------------- joining and folders */

/* The destination folder in the encoding of the entry's paths; an entry
   that does not fit with it is refused. */
static const char *DestFolderForEntry(void)
{
    const char *folder = FolderForNames();
    if (!folder)
        RefuseEntry(PathTooLongText, EntryPath);
    return folder;
}

/* WorkPath := the destination folder, a separator unless it is empty or
   ends in one, and `name`; an entry whose joined path would not fit is
   refused before anything is copied. */
static void JoinToDestFolder(const char *name)
{
    const char *folder = DestFolderForEntry();
    int folderLength = lstrlenA(folder);
    int joinedLength = folderLength + lstrlenA(name);
    int separator = folderLength > 0 && !IsSeparator(folder[folderLength - 1]);
    if (joinedLength + separator > MAX_FULL_PATH)
        RefuseEntry(PathTooLongText, EntryPath);
    lstrcpyA(WorkPath, folder);
    if (separator)
        lstrcatA(WorkPath, "\\");
    lstrcatA(WorkPath, name);
}

void JoinEntryPath(void)
{
    if (DestFolder[0]) {
        JoinToDestFolder(EntryPath + IsSeparator(EntryPath[0]));
        lstrcpyA(EntryPath, WorkPath);
    }
    for (char *p = EntryPath; *p; p++)
        if (*p == '/')
            *p = '\\';
}

/* Builds the path whose folder levels are to be made: a folder entry (its
   name still raw, ending in a separator) under DestFolder, else EntryPath. */
static void BuildFolderWorkPath(void)
{
    int length = lstrlenA(EntryPath);
    if (length > 0 && IsSeparator(EntryPath[length - 1])) {
        JoinToDestFolder(EntryPath);
    } else {
        lstrcpyA(WorkPath, EntryPath);
    }
}

/* Position of the first folder level worth probing: past a UNC path's server
   and share, which are never probed or made, and past a leading separator. */
static char *FirstLevel(char *path)
{
    char *p = path;
    if (path[0] == '\\' && path[1] == '\\') {
        p = path + 2;
        while (*p && !IsSeparator(*p))
            p++;
        if (*p) {
            p++;
            while (*p && !IsSeparator(*p))
                p++;
        }
    }
    if (IsSeparator(*p))
        p++;
    return p;
}

/* The memo of MakeFolders: the work path of the last entry up to the
   deepest level that it found to be a folder or made, every level above
   that being a folder too; empty when there is none. The next entry, most
   often in the same folder, then probes only the deepest level it shares
   with the memo instead of every level from the top: a folder there proves
   every level above it, so nothing the user can see changes. Anything else
   there (the level is gone, or is now a file) and every level is probed and
   made as before. Since each use is proved by a probe at that moment, the
   memo needs no other invalidation: a new run, another DestFolder (the memo
   holds whole paths) or folders removed in the meantime are all caught. */
static char KnownFolder[WORK_PATH_SIZE];

static int SameByteOrSeparator(char a, char b)
{
    return a == b || (IsSeparator(a) && IsSeparator(b));
}

/* Length of the longest start of the work path that ends a level which the
   memo holds and which lies among the levels to check (from `first`, before
   `end`); 0 when there is none. A bare drive ("C:") is never such a level:
   it proves nothing below it. */
static int KnownLevelsLength(const char *first, const char *end)
{
    int known = 0;
    for (int i = 0; KnownFolder[i] && WorkPath + i + 1 < end; i++) {
        if (!SameByteOrSeparator(KnownFolder[i], WorkPath[i]))
            break;
        int next = i + 1;
        int memoLevelEnds = KnownFolder[next] == 0 || IsSeparator(KnownFolder[next]);
        int bareDrive = next == 2 && WorkPath[1] == ':';
        if (memoLevelEnds && IsSeparator(WorkPath[next]) && WorkPath + next > first && !bareDrive)
            known = next;
    }
    return known;
}

/* Where the levels still to check begin: past the levels of the memo when
   a probe finds the deepest of them to be a folder, else at `first`. */
static char *SkipKnownLevels(char *first, const char *end)
{
    int known = KnownLevelsLength(first, end);
    if (known == 0)
        return first;
    char separator = WorkPath[known];
    WorkPath[known] = 0;
    int isFolder = 0;
    int proved = PathExists(WorkPath, &isFolder) && isFolder;
    WorkPath[known] = separator;
    return proved ? WorkPath + known + 1 : first;
}

void MakeFolders(void)
{
    BuildFolderWorkPath();
    char *end = FileNamePart(WorkPath);
    char *first = FirstLevel(WorkPath);
    char *p = SkipKnownLevels(first, end);
    /* A proved memo level proves its drive too. */
    if (p == first && WorkPath[0] && WorkPath[1] == ':' && !IsValidDrive(WorkPath)) {
        WorkPath[1] = 0;
        FailWithSubject(SFX_EXIT_WRITE, CatalogueText(MSG_BAD_DRIVE), WorkPath);
    }
    /* The memo grows while every level so far is a folder; a level that
       exists as a file passes as before but ends it, unless it is the very
       folder a folder entry names (the path then ends right after it):
       nothing later would fail, and the folder would silently be missing. */
    int folders = p == first ? 0 : (int)(p - WorkPath) - 1;
    int allFolders = 1;
    while (p < end) {
        while (*p && !IsSeparator(*p))
            p++;
        *p = 0;
        int bareDrive = WorkPath[1] == ':' && lstrlenA(WorkPath) == 2;
        int isFolder = 0;
        int exists = PathExists(WorkPath, &isFolder);
        int namedFolderIsFile = exists && !isFolder && !bareDrive && p + 1 == end && !*end;
        if (namedFolderIsFile || (!exists && !bareDrive && !CreateFolder(WorkPath)))
            FailWithSubject(SFX_EXIT_WRITE, CatalogueText(MSG_CANT_MAKE_FOLDER),
                            DisplayName(WorkPath));
        allFolders = allFolders && (isFolder || bareDrive || !exists);
        if (allFolders)
            folders = (int)(p - WorkPath);
        *p++ = '\\';
    }
    MemCopy(KnownFolder, WorkPath, (u32)folders);
    KnownFolder[folders] = 0;
}
