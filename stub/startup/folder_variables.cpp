/*
 * folder_variables.cpp -- %NAME% in the folder to unzip to: the default
 * folder of the file (--default-folder '%ProgramFiles%\App') and a folder
 * argument, expanded once at start-up with the values of this run.
 *
 * An unset variable is refused by name: an installer that went on would
 * make a folder literally called %ProgramFiles% beside itself. A '%' with
 * no partner stays as it is, as the command interpreter leaves it; `sfx
 * build` refuses such a default folder, a typed argument is taken as typed.
 * ExpandEnvironmentStringsA is not used: it leaves unset names in place,
 * which is the very case to refuse.
 */
#include "startup.h"
#include "abort.h"
#include "catalogue.h"
#include "state.h"
#include "../ui/ui.h"

enum {
    VARIABLE_NAME_SIZE = 64, /* longer names between two '%' are no variable: copied as they are */
};

/* Shows why the folder cannot be had; 0 for the caller to return. */
static int RefuseFolder(const char *percentName)
{
    if (percentName) {
        wsprintfA(MessageBuffer, CatalogueText(MSG_UNSET_VARIABLE), percentName);
        ShowBox(MessageBuffer, MB_ICONERROR);
    } else {
        ShowBox(UnsupportedFolderText, MB_ICONHAND);
    }
    return 0;
}

int ExpandFolderVariables(char *folder)
{
    char expanded[PATH_BUFFER_SIZE];
    char name[VARIABLE_NAME_SIZE + 2]; /* with its two '%' for the report */
    u32 length = 0;
    const char *p = folder;
    while (*p) {
        const char *close = p + 1;
        while (*p == '%' && *close && *close != '%')
            close++;
        u32 nameLength = (u32)(close - p) - 1;
        if (*p == '%' && *close == '%' && nameLength > 0 && nameLength <= VARIABLE_NAME_SIZE) {
            lstrcpynA(name, p, (int)nameLength + 3); /* "%NAME%" */
            name[nameLength + 1] = 0;                /* the name alone, behind the first '%' */
            u32 room = PATH_BUFFER_SIZE - length;
            u32 got = GetEnvironmentVariableA(name + 1, expanded + length, room);
            name[nameLength + 1] = '%';
            if (got == 0)
                return RefuseFolder(name);
            if (got >= room)
                return RefuseFolder(0);
            length += got;
            p = close + 1;
        } else {
            if (length == PATH_BUFFER_SIZE - 1)
                return RefuseFolder(0);
            expanded[length++] = *p++;
        }
    }
    expanded[length] = 0;
    lstrcpyA(folder, expanded);
    return 1;
}
