/*
 * created.cpp -- the record of what this run created (created.h), and the
 * checks that deletion and the run command pass through.
 *
 * The file of an entry is always made new and exclusively (names.h:
 * CreateNewNamedFile), so recording it after its creation records only
 * what this run made: a file that appeared under the same name in the
 * meantime makes the creation fail instead, and is never deleted.
 */
#include "created.h"
#include "../startup/state.h"

CreatedRecord Created;

void RecordUnfinishedFile(const char *path)
{
    lstrcpyA(Created.unfinishedFile, path);
}

void ForgetUnfinishedFile(void)
{
    Created.unfinishedFile[0] = 0;
}

void DeleteUnfinishedFile(void)
{
    if (Created.unfinishedFile[0])
        DeleteNamedFile(Created.unfinishedFile);
    ForgetUnfinishedFile();
}

char *RunProgramStart(char *end_out)
{
    char *p = RunCommandText;
    *end_out = ' ';
    if (*p == '"') {
        *end_out = '"';
        p++;
    }
    return p;
}

int IsRunProgram(const char *entryName)
{
    char end;
    const char *program = RunProgramStart(&end);
    const char *p = program;
    for (; *p && *p != end; p++, entryName++)
        if ((*p == '\\' ? '/' : *p) != *entryName)
            return 0;
    return p != program && *entryName == 0;
}

HANDLE HoldEntry(const char *path, BY_HANDLE_FILE_INFORMATION *info_out)
{
    HANDLE held = OpenNamedEntry(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (held != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(held, info_out)) {
        CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }
    return held;
}

int IsTempFolder(const BY_HANDLE_FILE_INFORMATION *info)
{
    const BY_HANDLE_FILE_INFORMATION *made = &Created.tempIdentity;
    return info->dwVolumeSerialNumber == made->dwVolumeSerialNumber &&
           MemCompare(&info->nFileIndexHigh, &made->nFileIndexHigh, 2 * sizeof(DWORD)) == 0;
}
