/*
 * stub_names.h -- the stub's own entry-name rules, for the tool.
 *
 * Whatever the builder stores and whatever `sfx info` predicts must pass the
 * very check the walker runs on each name, so this asks the stub's code
 * (linked from sfxcore) rather than keeping a second copy of its rules:
 * when the walker's check changes, the tool follows.
 */
#ifndef SFX_TOOL_STUB_NAMES_H
#define SFX_TOOL_STUB_NAMES_H

#include <string>

/* Why the walker refuses the entry name `stored` (its bytes as the archive
   holds them, in the ANSI code page `codePage` of the Windows that runs
   the stub), or "" when the walker takes it: empty, longer than
   MAX_ENTRY_NAME bytes, or refused by the walker's name check. With
   `utf8` (the header allows UTF-8 names and the entry sets flag bit 11)
   the name is UTF-8, and the check is the walker's one for such names. */
std::string StubNameProblem(const std::string &stored, unsigned codePage, bool utf8 = false);

#endif
