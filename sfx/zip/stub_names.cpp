/*
 * stub_names.cpp -- StubNameProblem over the walker's IsSafeEntryName.
 *
 * The walker reads a name of `nameLength` bytes and then treats it as a
 * NUL-terminated string, so a NUL inside it would cut the name short: such
 * a name is refused here, for every entry kind, whatever the check sees of
 * the part before the NUL. The check may step through double-byte
 * characters, so it runs with the host layer set to the code page in
 * question.
 */
#include "zip/stub_names.h"

#include "extract/names.h"
#include "extract/paths.h"
#include "extract/zip_records.h"
#include "host_control.h"

#include <vector>

std::string StubNameProblem(const std::string &stored, unsigned codePage, bool utf8)
{
    if (stored.empty())
        return "it is empty: the self-extractor cannot place a nameless entry";
    if (stored.size() > MAX_ENTRY_NAME)
        return "its " + std::to_string(stored.size()) +
               " bytes are more than the self-extractor takes (" + std::to_string(MAX_ENTRY_NAME) +
               ")";
    if (stored.find('\0') != std::string::npos)
        return "it holds a NUL byte";
    if (utf8) {
        std::vector<WCHAR> wide(stored.size() + 1);
        if (DecodeUtf8(stored.c_str(), wide.data(), int(wide.size())) < 0)
            return "it is not strict UTF-8: the self-extractor refuses overlong forms, encoded "
                   "surrogates, code points past U+10FFFF and cut sequences";
    }
    UINT previous = GetACP();
    HostSetCodePage(codePage);
    int safe = utf8 ? IsSafeUtf8EntryName(stored.c_str()) : IsSafeEntryName(stored.c_str());
    HostSetCodePage(previous);
    if (!safe)
        return "the self-extractor refuses it as unsafe: it would leave the destination "
               "folder or is no name Windows can create (drive, device or stream names, "
               "levels ending in a dot or blank, characters Windows forbids)";
    return "";
}
