/*
 * extract_answers.h -- the stub's message boxes during `sfx extract` and
 * `sfx test`, answered as a user at a console would: every box becomes a
 * line on stderr, the overwrite question is answered from the command line
 * (or asked on the terminal), a disk prompt by the drive of a spanned set;
 * and the last message read back afterwards to tell what went wrong.
 */
#ifndef SFX_TOOL_EXTRACT_ANSWERS_H
#define SFX_TOOL_EXTRACT_ANSWERS_H

#include "host_control.h"

#include <string>

/* How the overwrite question is answered. */
enum OverwritePolicy { ASK_OR_KEEP, ALWAYS_YES, ALWAYS_NO };

extern std::string LastMessage; /* text of the last error box */
extern OverwritePolicy Overwrite;
extern int KeptFiles; /* existing files the overwrite question kept */

/* How the stub's messages name the run's paths on the terminal: the
   folder the stub was given, `stubFolder` (a Windows path in the code
   page), is shown as `shownFolder` (a host path; "" shows the entry's
   stored name alone, for sfx test's scratch folder), the rest of the path
   with "/". */
void ShowStubPathsAs(const std::string &stubFolder, const std::string &shownFolder,
                     unsigned codePage);

/* A message of the stub as the terminal shows it: in UTF-8, its path in
   the form ShowStubPathsAs chose; `path_out` gets that path ("" when the
   message names none). */
std::string ShownMessage(const std::string &text, std::string *path_out);

/* The message box handler of the host layer for a run. */
int AnswerBox(HWND, const char *text, const char *, UINT type);

/* The host layer's hook for a write that failed after _lwrite took it. */
void FailLateWrite(HFILE);

/* True when `text` is what `format` gives for some argument: the part
   before the first conversion matches. */
bool IsFormattedFrom(const std::string &text, const char *format);

/* True when the last message says an encrypted entry's data did not check
   after its password passed the check byte. */
bool WrongPasswordPassedTheCheck();

/* What went wrong inside the current entry, in the tool's words, for the
   failures whose own message does not name the entry; "" for the others. */
std::string EntryFailure();

#endif
