/*
 * extract_progress.h -- the progress bar and Ctrl-C during a run of the
 * stub's code on the host, and the current entry's name for the user.
 */
#ifndef SFX_TOOL_EXTRACT_PROGRESS_H
#define SFX_TOOL_EXTRACT_PROGRESS_H

#include <cstdint>
#include <string>

/* The current entry's name for the user: the destination folder (the
   stub's form of it) left out, "/" between levels, UTF-8. */
std::string CurrentEntryName(const char *destination, unsigned codePage);

/* Starts the bar of a run into `destination` (the stub's form of it) for
   `totalBytes` ("testing", "extracting"); `quiet` keeps it hidden. */
void StartRunProgress(const char *verb, const char *destination, unsigned codePage,
                      uint64_t totalBytes, bool quiet);

/* The host layer's pump hook for a run: moves the bar; after Ctrl-C ends
   the run at the abort point. */
void OnPump();

/* After Ctrl-C: the name, for the user, of the file the run was writing
   when it stopped (which the stub has deleted), or "" when there was none. */
std::string PartialFileName();

#endif
