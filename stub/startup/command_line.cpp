/*
 * command_line.cpp -- reads the command tail into CommandLine.
 *
 * The grammar, as a Windows user writes it. It extends the first one,
 * [-auto [folder] | -noauto] with -info anywhere: such lines keep their
 * meaning, except that blanks and tabs around the folder are dropped and
 * that switch words which were passed over in silence are now refused.
 *   tail   = { blank | switch | folder }
 *   switch = ('-' | '/') ['-'] name               (name in any case)
 *          | ('-' | '/') ['-'] LOG ('=' | blanks) file
 *   folder = a quoted word, or bare words up to the end or the next switch
 *   file   = a quoted word, or one bare word (it ends at a blank)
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
static const char SwitchNames[] = "AUTO\0NOAUTO\0SILENT\0INFO\0OVERWRITE\0KEEP\0LOG\0?\0H\0HELP\0";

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

/* A switch name ends at a blank, a quote, the end, or the '=' in front of
   a value: "-auto"C:\q" is the switch AUTO followed by a quoted folder. */
static int EndsSwitchName(char c)
{
    return c == 0 || IsBlank(c) || c == '"' || c == '=';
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

/* The value at p (the folder argument, or the file of -log), terminated in
   place, into *value_out; returns where reading goes on. A quoted one ends
   at its closing quote; a bare one at the next blank (oneWord), or else at
   FindBareFolderEnd, without the blanks in front of that. It is refused,
   null (never cut or mended into another path), when a quote is left
   unmatched, stands inside it or right behind the closing one, when it is
   empty, or when it does not fit a path buffer. */
static char *TakeValue(char *p, int oneWord, const char **value_out)
{
    char *value = p;
    char *end;
    char *next;
    int refused = 0;
    if (*p == '"') {
        value = p + 1;
        end = value;
        while (*end && *end != '"')
            end++;
        refused = *end != '"' || !(end[1] == 0 || IsBlank(end[1]));
    } else {
        end = oneWord ? SkipWord(value) : FindBareFolderEnd(value);
        while (end > value && IsBlank(end[-1]))
            end--;
        for (char *q = value; q < end; q++)
            refused |= *q == '"';
    }
    refused |= end == value || end - value >= PATH_BUFFER_SIZE;
    next = *end ? end + 1 : end; /* past the blank or quote the terminator takes */
    *end = 0;
    *value_out = refused ? 0 : value;
    return next;
}

static char *TakeFolder(char *p)
{
    p = TakeValue(p, 0, &CommandLine.folder);
    CommandLine.folderRefused = !CommandLine.folder;
    return p;
}

/* Records a word that is refused: the first one is named in the box, as
   no switch, or (needsValue) as a switch without its value. */
SFX_NOINLINE static void NoteUnknown(char *word, char *end, int needsValue)
{
    if (!CommandLine.unknown) {
        CommandLine.unknown = word;
        CommandLine.unknownLength = (i32)(end - word);
        CommandLine.needsValue = needsValue;
    }
}

/* The file of -log, behind its '=' or the blanks after the name (p). A
   word that starts like a switch is none: "-log -silent" lacks its file,
   and -silent is read as the switch it is. */
static char *TakeLogFile(char *word, char *p)
{
    char *nameEnd = p;
    if (*p == '=')
        p++;
    else if (p = SkipBlanks(p), StartsSwitch(*p))
        p = nameEnd;
    p = TakeValue(p, 1, &CommandLine.log);
    if (!CommandLine.log)
        NoteUnknown(word, nameEnd, 1);
    return p;
}

/* One switch word at p; returns where reading goes on. */
static char *TakeSwitch(char *p)
{
    char *end;
    int id = ReadSwitch(p, &end);
    if (id == SWITCH_LOG)
        return TakeLogFile(p, end);
    if (id == SWITCH_UNKNOWN || *end == '=') { /* only -log takes a value */
        end = SkipWord(end);
        NoteUnknown(p, end, 0);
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
