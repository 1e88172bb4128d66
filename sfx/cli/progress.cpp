/*
 * progress.cpp -- the progress bar: one line on stderr, rewritten after a
 * carriage return. The line is cleared with blanks rather than a terminal
 * escape, which Windows consoles do not all understand.
 */
#include "cli/progress.h"
#include "platform/system.h"

#include <chrono>
#include <cstdio>

namespace
{

enum {
    BAR_CELLS = 20,
    NAME_MIN_COLUMNS = 8, /* a name squeezed below this is left out */
};

using Clock = std::chrono::steady_clock;

struct ProgressState {
    bool shown = false; /* a bar is being drawn */
    const char *verb = "";
    uint64_t total = 0;
    uint64_t done = 0;
    Clock::time_point started, lastDrawn;
    int columns = 80;
    size_t lastWidth = 0; /* columns of the line on the screen */
} Progress;

/* Columns a UTF-8 text takes, one per character (no wide letters here). */
size_t Columns(const std::string &text)
{
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            count++;
    return count;
}

/* The text's last `columns` characters, "..." in front when cut. */
std::string Tail(const std::string &text, size_t columns)
{
    if (Columns(text) <= columns)
        return text;
    size_t keep = columns > 3 ? columns - 3 : 0, at = text.size();
    for (size_t seen = 0; at > 0 && seen < keep;) {
        at--;
        if (((unsigned char)text[at] & 0xC0) != 0x80)
            seen++;
    }
    return "..." + text.substr(at);
}

std::string Megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string Duration(double seconds)
{
    unsigned long whole = (unsigned long)(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
    return text;
}

void Draw(const std::string &name)
{
    double seconds = std::chrono::duration<double>(Clock::now() - Progress.started).count();
    std::string line =
        ProgressLine(Progress.verb, Progress.done, Progress.total, seconds, name, Progress.columns);
    size_t width = Columns(line);
    std::string padding(Progress.lastWidth > width ? Progress.lastWidth - width : 0, ' ');
    std::fprintf(stderr, "\r%s%s", line.c_str(), padding.c_str());
    std::fflush(stderr);
    Progress.lastWidth = width;
}

bool DueForRedraw()
{
    if (!Progress.shown)
        return false;
    Clock::time_point now = Clock::now();
    if (now - Progress.lastDrawn < std::chrono::milliseconds(PROGRESS_REDRAW_MS) &&
        Progress.done < Progress.total)
        return false;
    Progress.lastDrawn = now;
    return true;
}

} // namespace

std::string ProgressLine(const char *verb, uint64_t done, uint64_t total, double seconds,
                         const std::string &name, int columns)
{
    if (done > total)
        done = total;
    unsigned percent = total ? unsigned(done * 100 / total) : 100;
    size_t filled = total ? size_t(done * BAR_CELLS / total) : size_t(BAR_CELLS);
    std::string line = std::string(verb) + " [" + std::string(filled, '#') +
                       std::string(BAR_CELLS - filled, '.') + "] ";
    char figures[32];
    std::snprintf(figures, sizeof figures, "%3u%%", percent);
    line += figures;
    line += "  " + Megabytes(done) + " of " + Megabytes(total);
    if (seconds >= 1 && done > 0) {
        double rate = double(done) / seconds;
        line += "  " + Megabytes(uint64_t(rate)) + "/s";
        line += "  " + Duration(double(total - done) / rate) + " left";
    }
    /* one column stays free: a line that fills the width wraps on some
       terminals, and the carriage return would then come back to the
       wrong line */
    long room = long(columns) - 1 - long(Columns(line)) - 2;
    if (!name.empty() && room >= NAME_MIN_COLUMNS)
        line += "  " + Tail(name, size_t(room));
    else if (long(Columns(line)) > columns - 1)
        line = Tail(line, size_t(columns > 1 ? columns - 1 : 1));
    return line;
}

void StartProgress(const char *verb, uint64_t totalBytes, bool quiet)
{
    Progress = ProgressState();
    Progress.shown = !quiet && totalBytes >= PROGRESS_MIN_BYTES && IsTerminal(stderr);
    Progress.verb = verb;
    Progress.total = totalBytes;
    Progress.started = Progress.lastDrawn = Clock::now();
    Progress.columns = Progress.shown ? TerminalColumns(stderr) : 80;
}

void AdvanceProgress(uint64_t bytesDone, const std::string &currentName)
{
    Progress.done = bytesDone;
    if (DueForRedraw())
        Draw(currentName);
}

void AdvanceProgress(uint64_t bytesDone, std::string (*currentName)())
{
    Progress.done = bytesDone;
    if (DueForRedraw())
        Draw(currentName());
}

void ClearProgressLine()
{
    if (Progress.shown && Progress.lastWidth > 0) {
        std::fprintf(stderr, "\r%s\r", std::string(Progress.lastWidth, ' ').c_str());
        std::fflush(stderr);
    }
    Progress.lastWidth = 0;
}

void EndProgress()
{
    ClearProgressLine();
    Progress.shown = false;
}
