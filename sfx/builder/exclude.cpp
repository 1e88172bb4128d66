/*
 * exclude.cpp -- the glob matcher of --exclude, on characters (UTF-8
 * decoded), with the usual backtracking over the last "*" only: linear
 * enough for names of at most a few hundred characters.
 */
#include "builder/exclude.h"

#include <algorithm>
#include <set>

namespace
{

std::set<std::string> MatchedPatterns; /* as given, since ForgetExcludeMatches */

/* Code points of UTF-8 text, each as its capital (case does not count); a
   byte that starts no valid sequence stands for itself, so that every text
   can be matched. */
std::u32string Characters(const std::string &utf8)
{
    std::u32string out;
    for (size_t at = 0; at < utf8.size();) {
        unsigned char lead = (unsigned char)utf8[at];
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (at + length > utf8.size())
            length = 1;
        char32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t i = 1; i < length; i++)
            value = value << 6 | ((unsigned char)utf8[at + i] & 0x3F);
        out.push_back(CapitalOf(value));
        at += length;
    }
    return out;
}

/* Matches the set at pattern[at] ("[" already seen) against `c`; `end_out`
   gets the index after its "]". An unclosed "[" is an ordinary character. */
bool MatchesSet(const std::u32string &pattern, size_t at, char32_t c, size_t *end_out)
{
    size_t i = at + 1;
    bool negated = i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^');
    if (negated)
        i++;
    bool found = false;
    size_t first = i;
    for (; i < pattern.size() && (pattern[i] != U']' || i == first); i++) {
        char32_t low = pattern[i], high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            high = pattern[i + 2];
            i += 2;
        }
        if (low <= c && c <= high)
            found = true;
    }
    if (i >= pattern.size()) {
        *end_out = at + 1;
        return c == U'[';
    }
    *end_out = i + 1;
    return found != negated && c != U'/';
}

bool Matches(const std::u32string &pattern, const std::u32string &text)
{
    size_t p = 0, t = 0;
    size_t starAt = std::u32string::npos, resumeAt = 0;
    while (t < text.size()) {
        size_t next = p + 1;
        if (p < pattern.size() && pattern[p] == U'*') {
            starAt = p++;
            resumeAt = t;
            continue;
        }
        bool step = false;
        if (p < pattern.size()) {
            if (pattern[p] == U'?')
                step = text[t] != U'/';
            else if (pattern[p] == U'[')
                step = MatchesSet(pattern, p, text[t], &next);
            else
                step = pattern[p] == text[t];
        }
        if (step) {
            p = next;
            t++;
        } else if (starAt != std::u32string::npos && text[resumeAt] != U'/') {
            /* let the last "*" take one more character, never a "/" */
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        p++;
    return p == pattern.size();
}

} // namespace

bool MatchesGlob(const std::string &pattern, const std::string &text)
{
    return Matches(Characters(pattern), Characters(text));
}

bool IsExcluded(const ExcludePatterns &patterns, const std::string &storedPath)
{
    std::string path = storedPath;
    bool isFolder = !path.empty() && path.back() == '/';
    if (isFolder)
        path.pop_back();
    for (const std::string &given : patterns) {
        std::string pattern = given;
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
        bool foldersOnly = !pattern.empty() && pattern.back() == '/';
        if (foldersOnly)
            pattern.pop_back();
        bool anchored = pattern.find('/') != std::string::npos;
        if (!pattern.empty() && pattern[0] == '/')
            pattern.erase(0, 1);
        /* every level of the path: a folder left out takes its contents */
        for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
            bool last = end == std::string::npos;
            std::string upTo = last ? path : path.substr(0, end);
            bool levelIsFolder = !last || isFolder;
            std::string level = upTo.substr(upTo.rfind('/') + 1);
            if ((levelIsFolder || !foldersOnly) && MatchesGlob(pattern, anchored ? upTo : level)) {
                MatchedPatterns.insert(given);
                return true;
            }
            if (last)
                break;
        }
    }
    return false;
}

void ForgetExcludeMatches()
{
    MatchedPatterns.clear();
}

std::vector<std::string> UnmatchedPatterns(const ExcludePatterns &patterns)
{
    std::vector<std::string> unmatched;
    for (const std::string &pattern : patterns)
        if (!MatchedPatterns.count(pattern) &&
            std::find(unmatched.begin(), unmatched.end(), pattern) == unmatched.end())
            unmatched.push_back(pattern);
    return unmatched;
}
