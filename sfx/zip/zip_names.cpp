/*
 * zip_names.cpp -- entry names between the ZIP rules and the stub's code
 * page, and the extra fields that carry a name's UTF-8 form.
 */
#include "zip/zip_archive.h"
#include "platform/codepage.h"
#include "zip/stub_names.h"
#include "zip/zip_layout.h"

#include "platform/system.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

/* ---------------------------------------------------------------------
 * Extra fields
 * --------------------------------------------------------------------- */

/* Calls `visit(id, payload offset, payload size)` for each block; false
   when the field does not split into whole blocks. */
template <typename Visit> static bool ForEachExtraBlock(const Bytes &extra, Visit visit)
{
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = uint16_t(extra[at] | extra[at + 1] << 8);
        size_t size = size_t(extra[at + 2] | extra[at + 3] << 8);
        if (at + 4 + size > extra.size())
            return false;
        if (!visit(id, at + 4, size))
            return true;
        at += 4 + size;
    }
    return at == extra.size();
}

Bytes DropExtraBlocks(const Bytes &extra, uint16_t id)
{
    Bytes kept;
    bool whole = ForEachExtraBlock(extra, [&](uint16_t blockId, size_t at, size_t size) {
        if (blockId != id)
            kept.insert(kept.end(), extra.begin() + at - 4, extra.begin() + at + size);
        return true;
    });
    return whole ? kept : extra;
}

Bytes DropZip64Blocks(const Bytes &extra)
{
    return DropExtraBlocks(extra, EXTRA_ZIP64_ID);
}

bool FindExtraBlock(const Bytes &extra, uint16_t id, Bytes *payload_out)
{
    bool found = false;
    ForEachExtraBlock(extra, [&](uint16_t blockId, size_t at, size_t size) {
        if (blockId != id)
            return true;
        payload_out->assign(extra.begin() + at, extra.begin() + at + size);
        found = true;
        return false;
    });
    return found;
}

std::string EntryLabel(const ZipEntry &entry)
{
    /* control bytes escaped: a NUL would end the message where it stands */
    std::string label = "entry \"";
    for (char c : entry.utf8Name.empty() ? entry.name : entry.utf8Name) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", (unsigned char)c);
        label += (unsigned char)c < 0x20 ? escaped : std::string(1, c);
    }
    return label + "\"";
}

/* ---------------------------------------------------------------------
 * Names
 * --------------------------------------------------------------------- */

enum {
    UNICODE_PATH_VERSION = 1, /* version byte, then the CRC-32 of the stored name */
    UNICODE_PATH_HEADER = 5,
    EXTRA_FIELD_MAX = 0xFFFF,
};

/* The UTF-8 name of a Unicode path block whose CRC-32 matches `stored`. */
static bool UnicodePathName(const Bytes &extra, const std::string &stored, std::string *name_out)
{
    Bytes block;
    if (!FindExtraBlock(extra, EXTRA_UNICODE_PATH_ID, &block) ||
        block.size() < UNICODE_PATH_HEADER || block[0] != UNICODE_PATH_VERSION)
        return false;
    uint32_t crc = GetU32(block, 1, "Unicode path field");
    if (crc != Crc32(reinterpret_cast<const uint8_t *>(stored.data()), stored.size()))
        return false; /* written for another name: a tool renamed the entry since */
    name_out->assign(block.begin() + UNICODE_PATH_HEADER, block.end());
    return true;
}

std::string ZipNameInUtf8(uint16_t flags, const std::string &stored, const Bytes &centralExtra,
                          const Bytes &localExtra)
{
    if (flags & ZIP_FLAG_UTF8_BIT)
        return stored;
    std::string name;
    if (UnicodePathName(centralExtra, stored, &name) || UnicodePathName(localExtra, stored, &name))
        return name;
    if (IsUtf8(stored))
        return stored;
    if (!DecodeText(ZIP_LEGACY_CODE_PAGE, stored, &name))
        return stored;
    return name;
}

static Bytes UnicodePathBlock(const std::string &stored, const std::string &utf8)
{
    Bytes block;
    PutU16(block, EXTRA_UNICODE_PATH_ID);
    PutU16(block, uint16_t(UNICODE_PATH_HEADER + utf8.size()));
    block.push_back(UNICODE_PATH_VERSION);
    PutU32(block, Crc32(reinterpret_cast<const uint8_t *>(stored.data()), stored.size()));
    PutText(block, utf8);
    return block;
}

/* Puts the Unicode path block into one extra field, replacing an old one. */
static void SetUnicodePath(Bytes &extra, const Bytes &block, const ZipEntry &entry)
{
    extra = DropExtraBlocks(extra, EXTRA_UNICODE_PATH_ID);
    if (extra.size() + block.size() > EXTRA_FIELD_MAX)
        Fail(FAIL_NAME, EntryLabel(entry) + ": its extra field has no room for the name in UTF-8");
    PutBytes(extra, block);
}

/* The stored bytes of one name, or a failure naming what does not fit. */
static std::string NameInCodePage(const ZipEntry &entry, unsigned codePage)
{
    std::vector<EncodedCharacter> characters;
    std::string unmappable;
    if (!EncodeCharacters(codePage, entry.utf8Name, &characters, &unmappable)) {
        if (unmappable.empty())
            Fail(FAIL_NAME, EntryLabel(entry) + ": the name is not valid UTF-8");
        Fail(FAIL_NAME, EntryLabel(entry) + ": code page " + std::to_string(codePage) +
                            " has no character \"" + unmappable +
                            "\" (choose another with --codepage, or store names as UTF-8 "
                            "with --utf8)");
    }
    std::string hiding = CharacterHidingSeparator(characters);
    if (!hiding.empty())
        Fail(FAIL_NAME, EntryLabel(entry) + ": in code page " + std::to_string(codePage) +
                            " the character \"" + hiding +
                            "\" holds the byte of a path separator, which the "
                            "self-extractor would split the name at");
    std::string stored;
    for (const EncodedCharacter &character : characters)
        stored += character.bytes;
    return stored;
}

void StoreNamesInCodePage(ZipArchive &archive, unsigned codePage)
{
    for (ZipEntry &entry : archive.entries) {
        if (entry.utf8Name.empty())
            entry.utf8Name = entry.name;
        entry.name = archive.utf8Names ? entry.utf8Name : NameInCodePage(entry, codePage);
        entry.flags &= uint16_t(~ZIP_FLAG_UTF8_BIT);
        bool ascii = std::all_of(entry.name.begin(), entry.name.end(),
                                 [](char c) { return (unsigned char)c < 0x80; });
        if (archive.utf8Names && !ascii)
            entry.flags |= ZIP_FLAG_UTF8_BIT;
        if (ascii || archive.utf8Names) {
            entry.localExtra = DropExtraBlocks(entry.localExtra, EXTRA_UNICODE_PATH_ID);
            entry.centralExtra = DropExtraBlocks(entry.centralExtra, EXTRA_UNICODE_PATH_ID);
            continue;
        }
        Bytes block = UnicodePathBlock(entry.name, entry.utf8Name);
        SetUnicodePath(entry.localExtra, block, entry);
        SetUnicodePath(entry.centralExtra, block, entry);
    }
}

bool IsAesEntry(const ZipEntry &entry)
{
    return (entry.flags & ZIP_FLAG_ENCRYPTED_BIT) && entry.method == ZIP_METHOD_AES;
}

bool AesExtraOf(const ZipEntry &entry, AesExtraRecord *extra_out)
{
    Bytes payload;
    if (!FindExtraBlock(entry.localExtra, AES_EXTRA_ID, &payload) &&
        !FindExtraBlock(entry.centralExtra, AES_EXTRA_ID, &payload))
        return false;
    if (payload.size() != AES_EXTRA_SIZE)
        return false;
    std::memcpy(extra_out, payload.data(), AES_EXTRA_SIZE);
    return true;
}
