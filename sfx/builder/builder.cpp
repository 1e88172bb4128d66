/*
 * builder.cpp -- input handling for `sfx build`.
 */
#include "zip/zip_layout.h"
#include "builder/builder.h"
#include "builder/unicode_capitals.h"
#include "image/sfx_file.h"
#include "platform/system.h"
#include "builder/zip_crypt.h"

#include <algorithm>
#include <map>

static const char DEFAULT_STUB_NAME[] = "sfxstub32.exe";
static const char TWIN_STUB_NAME[] = "sfxstub64.exe"; /* installed beside it */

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
    uint64_t tail = std::min<uint64_t>(size, END_FIXED_SIZE + END_COMMENT_MAX);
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
    plan.zipInputSize = facts.size;
}

/* ---------------------------------------------------------------------
 * Names Windows takes for one
 * --------------------------------------------------------------------- */

uint32_t CapitalOf(uint32_t c)
{
    const CapitalRun *end = CapitalRuns + sizeof CapitalRuns / sizeof CapitalRuns[0];
    const CapitalRun *run = std::upper_bound(
        CapitalRuns, end, c, [](uint32_t code, const CapitalRun &r) { return code < r.first; });
    if (run == CapitalRuns)
        return c;
    run--;
    if (c > run->last || (c - run->first) % run->step != 0)
        return c;
    return uint32_t(int32_t(c) + run->delta);
}

static void AppendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string FoldNameCase(const std::string &utf8)
{
    std::string folded;
    for (size_t at = 0; at < utf8.size();) {
        unsigned char lead = (unsigned char)utf8[at];
        size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 0;
        uint32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        bool whole = length != 0 && at + length <= utf8.size();
        for (size_t i = 1; whole && i < length; i++) {
            whole = ((unsigned char)utf8[at + i] & 0xC0) == 0x80;
            c = c << 6 | ((unsigned char)utf8[at + i] & 0x3F);
        }
        if (!whole) { /* broken sequences: no letters to fold there */
            folded += utf8[at++];
            continue;
        }
        AppendUtf8(folded, CapitalOf(c));
        at += length;
    }
    return folded;
}

static std::string NameOf(const ZipEntry &entry)
{
    return entry.utf8Name.empty() ? entry.name : entry.utf8Name;
}

static bool IsFolderName(const std::string &name)
{
    return !name.empty() && name.back() == '/';
}

/* Refuses two entries that Windows would take for one file, or one for a
   file and the other for a folder of that name; says which inputs they
   came from when both came from disk. */
[[noreturn]] static void FailClash(const InputPlan &plan, size_t first, size_t second,
                                   const std::string &why)
{
    std::string sources;
    if (!plan.sources[first].empty() && !plan.sources[second].empty())
        sources = " (" + plan.sources[first] + " and " + plan.sources[second] + ")";
    std::string one = NameOf(plan.archive.entries[first]);
    std::string other = NameOf(plan.archive.entries[second]);
    if (one == other)
        Fail(FAIL_NAME, "two entries would be stored as \"" + one + "\"" + sources +
                            ": rename one or put it in a folder of its own");
    Fail(FAIL_NAME, "\"" + one + "\" and \"" + other + "\"" + why + sources);
}

/* Names are compared as Windows compares them, in capitals; a folder
   entry "a/" stands for the name "a", which a file "a" takes too, and a
   name "a/b" needs a folder "a", which a file "a" does not give: the
   self-extractor would stop at such an entry. */
static void CheckStoredNamesDiffer(const InputPlan &plan)
{
    const std::vector<ZipEntry> &entries = plan.archive.entries;
    std::map<std::string, size_t> seen; /* folded name, a folder's "/" dropped -> entry */
    std::vector<std::string> folded(entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        std::string name = NameOf(entries[i]);
        folded[i] = FoldNameCase(name);
        if (IsFolderName(name))
            folded[i].pop_back();
        auto found = seen.emplace(folded[i], i);
        if (found.second)
            continue;
        size_t first = found.first->second;
        bool sameKind = IsFolderName(NameOf(entries[first])) == IsFolderName(name);
        FailClash(plan, first, i,
                  sameKind ? " differ only in case: they would be one file on Windows"
                           : ": a file and a folder of the same name on Windows, which cannot "
                             "hold both");
    }
    for (size_t i = 0; i < entries.size(); i++)
        for (size_t slash = folded[i].find('/'); slash != std::string::npos;
             slash = folded[i].find('/', slash + 1)) {
            auto found = seen.find(folded[i].substr(0, slash));
            if (found != seen.end() && !IsFolderName(NameOf(entries[found->second])))
                FailClash(plan, found->second, i,
                          ": the first is a file, the second needs a folder of that name, and "
                          "Windows cannot hold both");
        }
}

/* Every link the plan refuses, in one message: a tree with many is mended
   in one go, not one run per link. */
static void RefuseLinks(const InputPlan &plan)
{
    if (plan.linkProblems.empty())
        return;
    std::string message = std::to_string(plan.linkProblems.size()) +
                          (plan.linkProblems.size() == 1 ? " link" : " links") +
                          " in the input cannot be packed:";
    for (const std::string &problem : plan.linkProblems)
        message += "\n  " + problem;
    Fail(message);
}

InputPlan PlanInputs(const std::vector<std::string> &inputs, const ExcludePatterns &excludes,
                     LinkPolicy links)
{
    InputPlan plan;
    plan.links = links;
    plan.sourceDate = ReadSourceDateEpoch();
    ForgetExcludeMatches();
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
    RefuseLinks(plan);
    plan.unmatchedExcludes = UnmatchedPatterns(excludes);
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

void FinishArchive(ZipArchive &archive, const std::string &password, EncryptionScheme scheme)
{
    NormaliseDescriptors(archive);
    if (!password.empty())
        EncryptArchive(archive, password, scheme);
}

void PrepareArchive(ZipArchive &archive, const std::string &password, unsigned codePage,
                    EncryptionScheme scheme)
{
    StoreNamesInCodePage(archive, codePage);
    CheckArchiveForStub(archive, codePage);
    FinishArchive(archive, password, scheme);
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

std::vector<CarriedStub> CarriedStubs(std::string *problem_out)
{
    std::vector<CarriedStub> stubs;
    try {
        CarriedStub product;
        product.image = DefaultStub(&product.where);
        stubs.push_back(product);
#ifndef SFX_EMBEDDED_STUB
        std::string twin =
            product.where.substr(0, product.where.find_last_of("/\\") + 1) + TWIN_STUB_NAME;
        if (FileExists(twin))
            stubs.push_back(CarriedStub{twin, ReadWholeFile(twin)});
#endif
    } catch (const BuildError &error) {
        *problem_out = error.what();
    }
    return stubs;
}
