/*
 * builder.cpp -- input handling for `sfx build`.
 */
#include "builder.h"
#include "sfx_file.h"
#include "system.h"
#include "zip_crypt.h"

#include <algorithm>
#include <map>

static const char DEFAULT_STUB_NAME[] = "sfxstub32.exe";

enum {
    ZIP_END_RECORD_SIZE = 22,
    ZIP_COMMENT_MAX = 0xFFFF, /* an end record stands this far from the end at most */
};

static PathFacts FactsOfInput(const std::string &input)
{
    PathFacts facts;
    std::string error;
    if (!GetPathFacts(input, &facts, &error))
        Fail("cannot find input " + input + ": " + error);
    return facts;
}

static bool EndsWith(const std::string &text, const std::string &ending)
{
    if (text.size() < ending.size())
        return false;
    return std::equal(ending.rbegin(), ending.rend(), text.rbegin(),
                      [](char a, char b) { return a == char(std::tolower((unsigned char)b)); });
}

/* True when the file's tail holds an end-of-central-directory signature. */
static bool HoldsZipEndRecord(const std::string &path, uint64_t size)
{
    std::FILE *in = OpenForReading(path);
    if (!in)
        return false;
    uint64_t tail = std::min<uint64_t>(size, ZIP_END_RECORD_SIZE + ZIP_COMMENT_MAX);
    std::string bytes(size_t(tail), '\0');
    bool read = std::fseek(in, long(size - tail), SEEK_SET) == 0 &&
                std::fread(&bytes[0], 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    return read && bytes.find(std::string("PK\5\6", 4)) != std::string::npos;
}

/* The entries of a ZIP input; their data stays in the file until the
   build copies it. */
static void PlanZipInput(InputPlan &plan, const std::string &input, const PathFacts &facts,
                         const ExcludePatterns &excludes)
{
    if (facts.size > SFX_FILE_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED,
             input + " has " + std::to_string(facts.size) + " bytes: " + SizeLimitText());
    std::vector<ZipDataRange> ranges;
    ZipArchive archive;
    try {
        archive = ReadZipFileEntries(input, facts.size, &ranges);
    } catch (const BuildError &error) {
        throw BuildError(error.kind, input + ": " + error.what());
    }
    AddPlannedArchive(plan, input, std::move(archive), ranges, excludes);
}

/* ASCII letters folded: what Windows' file systems take for one name. */
static std::string FoldCase(const std::string &name)
{
    std::string folded = name;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded;
}

static void CheckStoredNamesDiffer(const InputPlan &plan)
{
    std::map<std::string, size_t> seen; /* folded name -> entry */
    for (size_t i = 0; i < plan.archive.entries.size(); i++) {
        const ZipEntry &entry = plan.archive.entries[i];
        std::string name = entry.utf8Name.empty() ? entry.name : entry.utf8Name;
        auto found = seen.emplace(FoldCase(name), i);
        if (found.second)
            continue;
        const ZipEntry &first = plan.archive.entries[found.first->second];
        std::string firstName = first.utf8Name.empty() ? first.name : first.utf8Name;
        std::string sources;
        if (!plan.sources[found.first->second].empty() && !plan.sources[i].empty())
            sources = " (" + plan.sources[found.first->second] + " and " + plan.sources[i] + ")";
        Fail(FAIL_NAME, firstName == name
                            ? "two entries would be stored as \"" + name + "\"" + sources +
                                  ": rename one or put it in a folder of its own"
                            : "\"" + firstName + "\" and \"" + name +
                                  "\" differ only in case: they would be one file on Windows");
    }
}

InputPlan PlanInputs(const std::vector<std::string> &inputs, const ExcludePatterns &excludes)
{
    InputPlan plan;
    plan.sourceDate = ReadSourceDateEpoch();
    if (inputs.size() == 1) {
        const std::string &input = inputs[0];
        PathFacts facts = FactsOfInput(input);
        if (facts.isFolder)
            PlanFolderContents(plan, input, excludes);
        else if (facts.isFile && (EndsWith(input, ".zip") || EndsWith(input, ".jar") ||
                                  HoldsZipEndRecord(input, facts.size)))
            PlanZipInput(plan, input, facts, excludes);
        else
            PlanFileOrFolder(plan, input, LastPathLevel(input), excludes);
    } else {
        for (const std::string &input : inputs) {
            FactsOfInput(input);
            std::string name = LastPathLevel(input);
            if (name.empty())
                Fail(input + " has no name of its own to store it under: give a folder below it");
            PlanFileOrFolder(plan, input, name, excludes);
        }
    }
    if (plan.archive.entries.empty())
        Fail(excludes.empty() ? "nothing to pack: the input is empty"
                              : "nothing to pack: --exclude left every entry out");
    CheckStoredNamesDiffer(plan);
    return plan;
}

void CheckPlanForStub(InputPlan &plan, unsigned codePage)
{
    StoreNamesInCodePage(plan.archive, codePage);
    CheckArchiveForStub(plan.archive, codePage, plan.zipData);
}

void FinishArchive(ZipArchive &archive, const std::string &password)
{
    NormaliseDescriptors(archive);
    if (!password.empty())
        EncryptArchive(archive, password);
}

void PrepareArchive(ZipArchive &archive, const std::string &password, unsigned codePage)
{
    StoreNamesInCodePage(archive, codePage);
    CheckArchiveForStub(archive, codePage);
    FinishArchive(archive, password);
}

#ifdef SFX_EMBEDDED_STUB
#include <windows.h>

/* The product stub, carried by sfx.exe as resource SFX_EMBEDDED_STUB. */
static bool EmbeddedStub(Bytes *stub_out)
{
    HRSRC found = FindResourceA(nullptr, "SFXSTUB", MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const uint8_t *bytes = loaded ? (const uint8_t *)LockResource(loaded) : nullptr;
    if (!bytes)
        return false;
    stub_out->assign(bytes, bytes + SizeofResource(nullptr, found));
    return true;
}
#endif

static bool FileExists(const std::string &path)
{
    PathFacts facts;
    std::string error;
    return GetPathFacts(path, &facts, &error) && facts.isFile;
}

Bytes DefaultStub(std::string *where_out)
{
#ifdef SFX_EMBEDDED_STUB
    Bytes embedded;
    *where_out = "the stub built into sfx.exe";
    if (EmbeddedStub(&embedded))
        return embedded;
    Fail(FAIL_STUB, "sfx.exe carries no stub: give one with --stub");
#endif
    std::string folder = OwnFolder();
    if (folder.empty())
        Fail(FAIL_STUB, "cannot find the sfx program's folder: give the stub with --stub");
    std::string beside = folder + DEFAULT_STUB_NAME;
    std::string where = beside;
    bool found = FileExists(beside);
    std::string tried = beside;
#ifdef SFX_PROJECT_NAME
    /* installed: PREFIX/bin/sfx and PREFIX/share/<project>/, wherever
       PREFIX has been moved to */
    std::string installed = folder + "../share/" SFX_PROJECT_NAME "/" + DEFAULT_STUB_NAME;
    if (!found && FileExists(installed)) {
        where = installed;
        found = true;
    }
    tried += " nor at " + installed;
#endif
#ifdef SFX_DEFAULT_STUB_DIR
    /* a tool run from its build tree finds the stub in the output folder */
    std::string configured = std::string(SFX_DEFAULT_STUB_DIR) + "/" + DEFAULT_STUB_NAME;
    if (!found && FileExists(configured)) {
        where = configured;
        found = true;
    }
#endif
    if (!found)
        Fail(FAIL_STUB, "no stub at " + tried + ": give one with --stub");
    *where_out = where;
    return ReadWholeFile(where);
}
