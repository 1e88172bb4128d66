/*
 * span_run.h -- `sfx extract` and `sfx test` on a spanned set: the disk
 * folders of --disks go into drive A: of the host layer one at a time, the
 * way a user holding the disks puts them into the drive when the
 * self-extractor asks. The self-extractor runs as it would from a floppy:
 * started as A:\SETUP.EXE, it reads each disk's label and asks for the next.
 *
 * The tool never answers Ignore and inserts only the disk asked for, so a
 * run asks for each disk at most a few times and always ends: a disk that
 * is not among the folders ends the run with that reason.
 */
#ifndef SFX_TOOL_SPAN_RUN_H
#define SFX_TOOL_SPAN_RUN_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/* Takes the folders as the set and puts disk 1 into drive A: (the host
   layer must be reset before). `programPath` is the program on disk 1:
   found there when empty (the one .EXE file), else it must lie in disk 1's
   folder. Returns why the set cannot be used, or "". */
std::string UseDiskSet(const std::vector<std::string> &folders, std::string *programPath);

/* Once the header is read: a spanned program needs its disks (--disks),
   --disks needs a spanned program, and every disk must hold the file the
   self-extractor will open on it. Returns the problem, or "". */
std::string CheckSpannedUse(const std::string &programPath, uint32_t flags);

/* A destination inside a disk folder would move with the disks. */
std::string CheckDestinationOffDisks(const std::filesystem::path &destination);

/* A message box of the run: when it is one of the disk prompts, inserts the
   disk asked for and answers to go on, or, when the set has no such disk,
   says so on stderr and answers to stop; true then, with the answer. False
   for every other box, and when no set is in use. */
bool AnswerDiskPrompt(const char *text, unsigned type, int *answer_out);

/* Ends the use of the set. */
void ForgetDiskSet();

/* True when the run stopped at a disk prompt that --disks cannot answer:
   the set is damaged (a disk missing), not a cancel of the user's. */
bool DiskGivenUp();

#endif
