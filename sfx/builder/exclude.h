/*
 * exclude.h -- `sfx build --exclude PATTERN`: globs on the stored path.
 *
 * A pattern holding "/" is matched against the whole stored path
 * ("docs/" then "*.tmp"); one without against each level's own name, so "*.bak"
 * or ".git" leaves such files and folders out at any depth. "*" matches
 * any run of characters and "?" any one character, neither of them "/";
 * "[abc]", "[a-z]" and "[!abc]" match one character of a set. A folder that
 * is left out takes everything in it along. Characters are UTF-8; case
 * does not count, as on Windows, where the files will land.
 */
#ifndef SFX_TOOL_EXCLUDE_H
#define SFX_TOOL_EXCLUDE_H

#include <string>
#include <vector>

typedef std::vector<std::string> ExcludePatterns;

/* The capital of a character by Unicode's case mapping where that is one
   character (the table of capitals of Windows' file systems follows it),
   for every script: names stored as UTF-8 (--utf8) may hold any. Every
   other character as it is. Windows takes names that differ only so for
   one, and --exclude matches that way too. */
uint32_t CapitalOf(uint32_t c);

/* True when `text` matches the glob `pattern` whole, case aside. */
bool MatchesGlob(const std::string &pattern, const std::string &text);

/* True when one of the patterns leaves `storedPath` out ("a/b/c.txt" for a
   file, "a/b" or "a/b/" for a folder). A "\\" in a pattern is a "/", as a
   Windows user types it. Each pattern that leaves something out is
   remembered until ForgetExcludeMatches. */
bool IsExcluded(const ExcludePatterns &patterns, const std::string &storedPath);

/* Starts a new record of the patterns that left something out (one
   planning of the inputs, on one thread). */
void ForgetExcludeMatches();

/* The patterns of `patterns` that have left nothing out since
   ForgetExcludeMatches: a typing mistake, most likely. */
std::vector<std::string> UnmatchedPatterns(const ExcludePatterns &patterns);

#endif
