/*
 * extract_progress.cpp -- the bar of `sfx extract` and `sfx test`, and
 * Ctrl-C: the stub pumps its message queue after every block it writes,
 * which is where both are looked at.
 */
#include "cli/extract_progress.h"
#include "cli/progress.h"
#include "platform/codepage.h"
#include "platform/system.h"

#include "extract/stream.h"
#include "extract/zip_records.h"
#include "host_control.h"
#include "startup/abort.h"
#include "startup/state.h"
#include "ui/ui.h"

std::string CurrentEntryName(const char *destination, unsigned codePage)
{
    std::string name = CurrentFileName;
    std::string folder = destination;
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    if (name.compare(0, folder.size(), folder) == 0)
        name.erase(0, folder.size());
    std::string shown;
    if (!DecodeText(codePage, name, &shown))
        shown = name;
    for (char &c : shown)
        if (c == '\\')
            c = '/';
    return shown;
}

static char RunDestination[PATH_BUFFER_SIZE]; /* the destination as the stub has it */
static unsigned RunCodePage = DEFAULT_CODE_PAGE;

static std::string CurrentNameForBar()
{
    return CurrentEntryName(RunDestination, RunCodePage);
}

static std::string InterruptedFile; /* the stub's path of the file Ctrl-C cut short, or "" */

void StartRunProgress(const char *verb, const char *destination, unsigned codePage,
                      uint64_t totalBytes, bool quiet)
{
    lstrcpyA(RunDestination, destination);
    RunCodePage = codePage;
    InterruptedFile.clear();
    StartProgress(verb, totalBytes, quiet);
}

/* The stub pumps its message queue after every block it writes: the bar
   moves there, and Ctrl-C ends the run there, the way the stub's own abort
   question does. The stub deletes the file it was writing (a file that
   entry was to replace stays as it was); the tool names it afterwards
   (PartialFileName). */
void OnPump()
{
    if (Interrupted()) {
        if (OutputFile != 0 && OutputFile != HFILE_ERROR)
            InterruptedFile = CurrentFileName;
        UnwindToAbortPoint(ABORT_FAILED);
    }
    AdvanceProgress(BytesDone, CurrentNameForBar);
}

std::string PartialFileName()
{
    if (InterruptedFile.empty())
        return "";
    InterruptedFile.clear();
    return CurrentEntryName(RunDestination, RunCodePage);
}
