/*
 * branding.h -- what makes a self-extractor look like the sender's own
 * program: its icon, its version information and the rights its manifest
 * asks for. The builder applies these to the stub's own resources and
 * writes the result as a new resource tree (pe_resources.h) at the start of
 * the payload section; `sfx info` reads them back from any file.
 */
#ifndef SFX_TOOL_BRANDING_H
#define SFX_TOOL_BRANDING_H

#include "platform/bytes.h"

#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> VersionStrings; /* key, UTF-8 value */

struct SfxBranding {
    Bytes icon;             /* a whole .ico file; empty keeps the stub's icon */
    VersionStrings version; /* empty: the strings that name this tool */
    bool admin = false;     /* the manifest asks for requireAdministrator */
};

/* The keys --version-info takes, in the order they are written. */
extern const char *const VERSION_KEYS[6];

/* Why `ico` is no icon file the builder can use, or "" when it is. */
std::string IconProblem(const Bytes &ico);

/* Why KEY=VALUE cannot go into `strings` (an unknown or repeated key, no
   "=", an empty value, a FileVersion that is no a.b.c.d), or "" when it
   can; then it is added. */
std::string AddVersionString(VersionStrings &strings, const std::string &keyValue);

/* The stub's resources with `branding` applied, as a tree whose data lie at
   `baseRva` and on. Fails (FAIL_STUB) when the stub's resources cannot be
   read or its manifest names no execution level. */
Bytes MakeBrandedResources(const Bytes &stub, const SfxBranding &branding, uint32_t baseRva);

/* What `sfx info` shows of a file's resources. */
struct ResourceSummary {
    std::vector<std::string> icons; /* "32x32, 4 bits", "256x256, PNG", per image */
    VersionStrings version;
    std::string fileVersion;   /* the numeric fixed part, "a.b.c.d"; "" without one */
    std::string manifestLevel; /* "asInvoker", ...; "" without a manifest */
    std::string problem;       /* why the tree could not be read, or "" */
};
ResourceSummary SummariseResources(const Bytes &file);

#endif
