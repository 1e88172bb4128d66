/*
 * exclude.h -- `sfx build --exclude PATTERN`: globs on the stored path.
 *
 * A pattern holding "/" is matched against the whole stored path
 * ("docs/" then "*.tmp"); one without against each level's own name, so "*.bak"
 * or ".git" leaves such files and folders out at any depth. "*" matches
 * any run of characters and "?" any one character, neither of them "/";
 * "[abc]", "[a-z]" and "[!abc]" match one character of a set. A folder that
 * is left out takes everything in it along. Characters are UTF-8.
 */
#ifndef SFX_TOOL_EXCLUDE_H
#define SFX_TOOL_EXCLUDE_H

#include <string>
#include <vector>

typedef std::vector<std::string> ExcludePatterns;

/* True when `text` matches the glob `pattern` whole. */
bool MatchesGlob(const std::string &pattern, const std::string &text);

/* True when one of the patterns leaves `storedPath` out ("a/b/c.txt" for a
   file, "a/b" or "a/b/" for a folder). */
bool IsExcluded(const ExcludePatterns &patterns, const std::string &storedPath);

#endif
