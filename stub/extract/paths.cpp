/* paths.cpp -- placeholder until destination paths land. */
#include "paths.h"

char EntryPath[ENTRY_PATH_SIZE];

char *FileNamePart(char *text)
{
    char *part = text;
    for (char *p = text; *p; p++)
        if ((*p == '\\' || *p == '/') && p != text)
            part = p + 1;
    return part;
}

void UseTrueFileName(char *path)
{
    (void)path;
}
