/* walker.cpp -- placeholder until the archive walker lands. */
#include "zip_records.h"

LocalEntryRecord LocalEntryHeader;
char CurrentFileName[ENTRY_PATH_SIZE];
HFILE OutputFile;
int FilesUnzipped;
int RunActive;

int RunExtraction(void)
{
    return 0;
}
