/*
 * command_line.cpp -- reads the command tail into CommandLine.
 *
 * The grammar, as a Windows user writes it. It extends the first one,
 * [-auto [folder] | -noauto] with -info anywhere: such lines keep their
 * meaning, except that blanks and tabs around the folder are dropped and
 * that switch words which were passed over in silence are now refused.
 *   tail   = { blank | switch | folder }
 *   switch = ('-' | '/') ['-'] name               (name in any case)
 *   folder = a quoted word, or bare words up to the end or the next switch
 * Blanks are spaces and tabs. The first of -auto, -noauto and -silent sets
 * the mode; the last of -overwrite and -keep sets the policy. A word that
 * starts like a switch but names none is kept aside, to be refused with
 * the usage (never ignored: a mistyped -overwrite would otherwise keep the
 * old files in silence).
 *
 * It runs before anything that could show a box, so it neither shows nor
 * needs the catalogue; the names are stored plain.
 */
#include "startup.h"
#include "state.h"

/* The switch names, upper case, in SWITCH_* order from SWITCH_AUTO on; the
   last three all ask for the usage. Packed into one string: a table of
   pointers would cost a word each. */
static const char SwitchNames[] = "AUTO\0NOAUTO\0SILENT\0INFO\0OVERWRITE\0KEEP\0?\0H\0HELP\0";

CommandLineRecord CommandLine;

static int IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

static char *SkipBlanks(char *p)
{
    while (IsBlank(*p))
        p++;
    return p;
}

/* A switch name ends at a blank, a quote or the end: "-auto"C:\q" is the
   switch AUTO followed by a quoted folder. */
static int EndsSwitchName(char c)
{
    return c == 0 || IsBlank(c) || c == '"';
}

/* The switch that the word at p ('-' or '/' first) names, SWITCH_UNKNOWN
   for none; *end_out is where its name ends. */
static int ReadSwitch(char *p, char **end_out)
{
    char *name = p + 1;
    if (*name == '-') /* --help, as the tools of other systems spell it */
        name++;
    char *end = name;
    while (!EndsSwitchName(*end))
        end++;
    *end_out = end;
    int id = SWITCH_AUTO;
    for (const char *known = SwitchNames; *known; known += lstrlenA(known) + 1, id++) {
        const char *q = name;
        const char *k = known;
        while (q < end && *k && UpperAscii(*q) == *k)
            q++, k++;
        if (q == end && !*k)
            return id > SWITCH_HELP ? SWITCH_HELP : id;
    }
    return SWITCH_UNKNOWN;
}

static int StartsSwitch(char c)
{
    return c == '-' || c == '/';
}

/* Where a bare folder ends: at the end of the tail, or before the blanks in
   front of a word that is a switch ("C:\out -keep"); blanks inside it stay
   ("C:\My Files"). */
static char *FindBareFolderEnd(char *p)
{
    for (;; p++) {
        if (!*p)
            return p;
        if (IsBlank(*p)) {
            char *next = SkipBlanks(p);
            char *end;
            if (StartsSwitch(*next) && ReadSwitch(next, &end) != SWITCH_UNKNOWN)
                return p;
        }
    }
}

/* The folder argument at p, terminated in place; returns where reading
   goes on. A quoted one ends at its closing quote, a bare one at
   FindBareFolderEnd, without the blanks in front of that. It is refused
   (never cut or mended into another folder) when a quote is left
   unmatched, stands inside it or right behind the closing one, when it is
   empty, or when it does not fit DestFolder. */
static char *TakeFolder(char *p)
{
    char *folder = p;
    char *end;
    char *next;
    int refused = 0;
    if (*p == '"') {
        folder = p + 1;
        end = folder;
        while (*end && *end != '"')
            end++;
        refused = *end != '"' || !(end[1] == 0 || IsBlank(end[1]));
    } else {
        end = FindBareFolderEnd(folder);
        while (end > folder && IsBlank(end[-1]))
            end--;
        for (char *q = folder; q < end; q++)
            refused |= *q == '"';
    }
    refused |= end == folder || end - folder >= PATH_BUFFER_SIZE;
    next = *end ? end + 1 : end; /* past the blank or quote the terminator takes */
    *end = 0;
    CommandLine.folderRefused = refused;
    CommandLine.folder = refused ? 0 : folder;
    return next;
}

/* A word that is no folder and no switch: up to a blank, with a quoted part
   taken whole. */
static char *SkipWord(char *p)
{
    int quoted = 0;
    for (; *p && (quoted || !IsBlank(*p)); p++)
        if (*p == '"')
            quoted = !quoted;
    return p;
}

/* Records a word that is refused: the first one is named in the box. */
static void NoteUnknown(char *word, char *end)
{
    if (!CommandLine.unknown) {
        CommandLine.unknown = word;
        CommandLine.unknownLength = (i32)(end - word);
    }
}

/* One switch word at p; returns where reading goes on. */
static char *TakeSwitch(char *p)
{
    char *end;
    int id = ReadSwitch(p, &end);
    if (id == SWITCH_UNKNOWN) {
        end = SkipWord(end);
        NoteUnknown(p, end);
        return end;
    }
    if (id == SWITCH_INFO)
        CommandLine.info = 1;
    else if (id == SWITCH_HELP)
        CommandLine.help = 1;
    else if (id == SWITCH_OVERWRITE || id == SWITCH_KEEP)
        CommandLine.policy = id;
    else if (!CommandLine.mode)
        CommandLine.mode = id;
    return end;
}

void ParseAutoSwitch(char *commandTail)
{
    MemFill(&CommandLine, 0, sizeof CommandLine);
    char *p = commandTail;
    for (;;) {
        p = SkipBlanks(p);
        if (!*p)
            return;
        if (StartsSwitch(*p))
            p = TakeSwitch(p);
        else if (CommandLine.folder || CommandLine.folderRefused)
            p = SkipWord(p); /* one folder only; what follows it is passed over */
        else
            p = TakeFolder(p);
    }
}
