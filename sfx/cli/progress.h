/*
 * progress.h -- the progress bar of `sfx build`, `sfx test` and `sfx
 * extract` on a terminal: bytes done, per cent, rate, time left and the
 * current file, redrawn in place on stderr.
 *
 * It shows only where someone watches and the wait is worth a bar: stderr
 * is a terminal, --quiet was not given, and the work is at least
 * PROGRESS_MIN_BYTES. Everywhere else every call is a no-op, so piped and
 * logged output never holds carriage returns. One bar at a time, for the
 * whole process, like the rest of the tool's state.
 */
#ifndef SFX_TOOL_PROGRESS_H
#define SFX_TOOL_PROGRESS_H

#include <cstdint>
#include <string>

enum {
    PROGRESS_MIN_BYTES = 4 << 20, /* below this a run is over before a bar helps */
    PROGRESS_REDRAW_MS = 100,     /* at most ten redraws a second */
};

/* Starts a bar for `totalBytes` of work ("packing", "testing",
   "extracting"); `quiet` keeps it hidden. */
void StartProgress(const char *verb, uint64_t totalBytes, bool quiet);

/* Records `bytesDone` so far and the file being worked on (UTF-8), and
   redraws when the last redraw is PROGRESS_REDRAW_MS old. Cheap enough to
   call after every block. */
void AdvanceProgress(uint64_t bytesDone, const std::string &currentName);

/* The same, with the name given by a function that is called only when the
   bar is redrawn (a name that costs a conversion). */
void AdvanceProgress(uint64_t bytesDone, std::string (*currentName)());

/* Clears the bar's line, so that what is printed next starts on a clean
   line; the next redraw brings the bar back. */
void ClearProgressLine();

/* Clears the line and ends the bar. */
void EndProgress();

/* The bar's line for these figures, `columns` wide at most (for the tests
   and for the redraw). */
std::string ProgressLine(const char *verb, uint64_t done, uint64_t total, double seconds,
                         const std::string &name, int columns);

#endif
