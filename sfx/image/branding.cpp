/*
 * branding.cpp -- the sender's icon, version information and execution
 * level, put into the stub's resources, and read back for `sfx info`.
 *
 * Formats (Win32 documentation): an .ico file is ICONDIR (reserved 0, type
 * 1, count) with a 16-byte ICONDIRENTRY per image (width, height, colours,
 * reserved, planes, bit count, size, file offset); in a program each image
 * is an RT_ICON resource and the directory an RT_GROUP_ICON whose 14-byte
 * entries end in the image's resource id instead of the offset. A version
 * resource is a tree of nodes (length, value length, type, UTF-16 key,
 * value, children, each on a 4-byte boundary): VS_VERSION_INFO with the
 * VS_FIXEDFILEINFO, StringFileInfo with one string table, VarFileInfo with
 * the translation that names it.
 */
#include "image/branding.h"
#include "image/pe_resources.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstdio>

#ifndef SFX_TOOL_VERSION
#define SFX_TOOL_VERSION "0"
#endif

const char *const VERSION_KEYS[6] = {"CompanyName",    "FileDescription", "FileVersion",
                                     "LegalCopyright", "ProductName",     "ProductVersion"};

enum : uint32_t {
    ICON_DIRECTORY_SIZE = 6,
    ICON_ENTRY_SIZE = 16,      /* in the .ico file */
    GROUP_ENTRY_SIZE = 14,     /* in RT_GROUP_ICON */
    ICON_ENTRY_FIELDS = 12,    /* width .. bytes in resource: the same in both */
    ICON_TYPE = 1,             /* ICONDIR.idType of an icon (2 is a cursor) */
    ICON_IMAGES_MAX = 64,      /* more than any icon carries; keeps the ids small */
    BITMAP_HEADER_SIZE = 40,   /* BITMAPINFOHEADER.biSize */
    VERSION_LANGUAGE = 0x0409, /* the string table's language: U.S. English */
    VERSION_CODE_PAGE = 1200,  /* and its code page: Unicode */
    NEUTRAL_LANGUAGE = 0,      /* of the version resource itself */
    FIXED_INFO_SIGNATURE = 0xFEEF04BD,
    FIXED_INFO_SIZE = 52,
    VOS_WINDOWS32 = 0x00000004, /* any Win32: the stub runs on 95 and NT */
    VFT_APPLICATION = 1,
    VERSION_VALUE_MAX = 256, /* characters of one string */
};

static const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

/* The manifest's execution levels, as the stub carries one and as --admin
   asks for the other. */
static const char AS_INVOKER[] = "level=\"asInvoker\"";
static const char REQUIRE_ADMINISTRATOR[] = "level=\"requireAdministrator\"";

/* ---------------------------------------------------------------- icons */

struct IconImage {
    Bytes fields; /* the ICON_ENTRY_FIELDS bytes shared by both directories */
    Bytes data;
};

static bool IsPng(const Bytes &data)
{
    return data.size() >= sizeof PNG_SIGNATURE &&
           std::equal(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE, data.begin());
}

/* Reads the images of an .ico file, or says why it is none. */
static std::string ReadIconFile(const Bytes &ico, std::vector<IconImage> &images)
{
    if (ico.size() < ICON_DIRECTORY_SIZE || GetU16(ico, 0, "icon") != 0)
        return "it is no icon file (no icon directory at its start)";
    if (GetU16(ico, 2, "icon") != ICON_TYPE)
        return "it is no icon file (its directory is not of type 1, an icon)";
    uint16_t count = GetU16(ico, 4, "icon");
    if (count == 0 || count > ICON_IMAGES_MAX)
        return "it holds " + std::to_string(count) + " images; an icon holds 1 to " +
               std::to_string(ICON_IMAGES_MAX);
    if (ICON_DIRECTORY_SIZE + uint64_t(count) * ICON_ENTRY_SIZE > ico.size())
        return "it is truncated inside its directory";
    for (uint32_t i = 0; i < count; i++) {
        uint64_t at = ICON_DIRECTORY_SIZE + uint64_t(i) * ICON_ENTRY_SIZE;
        uint32_t size = GetU32(ico, at + 8, "icon");
        uint32_t offset = GetU32(ico, at + 12, "icon");
        std::string which = "image " + std::to_string(i + 1);
        if (size == 0 || uint64_t(offset) + size > ico.size())
            return which + " lies outside the file";
        IconImage image;
        image.fields.assign(ico.begin() + at, ico.begin() + at + ICON_ENTRY_FIELDS);
        image.data.assign(ico.begin() + offset, ico.begin() + offset + size);
        bool bitmap =
            size >= BITMAP_HEADER_SIZE && GetU32(image.data, 0, "icon") == BITMAP_HEADER_SIZE;
        if (!bitmap && !IsPng(image.data))
            return which + " is neither a bitmap nor a PNG image";
        images.push_back(image);
    }
    return "";
}

std::string IconProblem(const Bytes &ico)
{
    std::vector<IconImage> images;
    return ReadIconFile(ico, images);
}

/* The stub's icon group and its images give way to the file's: the group
   keeps the stub's name and language, the images take ids 1 to N. */
static void ReplaceIcon(std::vector<PeResource> &resources, const Bytes &ico)
{
    std::vector<IconImage> images;
    std::string problem = ReadIconFile(ico, images);
    if (!problem.empty())
        Fail(FAIL_OPTION, "--icon: " + problem);
    PeResource group;
    group.type = RT_GROUP_ICON_TYPE;
    group.name = 1;
    for (const PeResource &resource : resources)
        if (resource.type == RT_GROUP_ICON_TYPE) {
            group.name = resource.name;
            group.language = resource.language;
            break;
        }
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const PeResource &r) {
                                       return r.type == RT_ICON_TYPE ||
                                              r.type == RT_GROUP_ICON_TYPE;
                                   }),
                    resources.end());
    group.data.assign(ico.begin(), ico.begin() + ICON_DIRECTORY_SIZE);
    for (size_t i = 0; i < images.size(); i++) {
        PeResource image;
        image.type = RT_ICON_TYPE;
        image.name = uint16_t(i + 1);
        image.language = group.language;
        image.data = images[i].data;
        resources.push_back(image);
        PutBytes(group.data, images[i].fields);
        PutU16(group.data, image.name);
    }
    resources.push_back(group);
}

/* ---------------------------------------------------------------- version information */

/* "a.b.c.d" (one to four numbers of 0 to 65535) as the two words of the
   fixed part; false when `text` is none. */
static bool ParseVersionNumbers(const std::string &text, uint32_t &high, uint32_t &low)
{
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t count = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++count == 4)
                return false;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 5) {
            parts[count] = parts[count] * 10 + uint32_t(c - '0');
            if (parts[count] > 0xFFFF)
                return false;
            digits++;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
    return true;
}

std::string AddVersionString(VersionStrings &strings, const std::string &keyValue)
{
    size_t equals = keyValue.find('=');
    if (equals == std::string::npos)
        return "\"" + keyValue + "\" is not KEY=VALUE";
    std::string key = keyValue.substr(0, equals), value = keyValue.substr(equals + 1);
    if (std::find(VERSION_KEYS, VERSION_KEYS + 6, key) == VERSION_KEYS + 6) {
        std::string known;
        for (const char *name : VERSION_KEYS)
            known += std::string(known.empty() ? "" : ", ") + name;
        return "unknown key \"" + key + "\" (the keys are " + known + ")";
    }
    for (const auto &string : strings)
        if (string.first == key)
            return key + " is given twice";
    if (value.empty())
        return key + " has no value";
    if (!IsUtf8(value))
        return key + ": the value is not valid UTF-8";
    uint32_t high, low;
    if (key == "FileVersion" && !ParseVersionNumbers(value, high, low))
        return "FileVersion \"" + value + "\" is not a.b.c.d (one to four numbers of 0 to 65535)";
    strings.emplace_back(key, value);
    return "";
}

/* UTF-8 (checked) to UTF-16LE code units with a terminator. */
static std::u16string Utf16(const std::string &utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        uint8_t lead = uint8_t(utf8[i]);
        int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < utf8.size(); k++)
            code = code << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        i += size_t(length);
        if (code >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
    }
    out.push_back(0);
    return out;
}

static void PutUtf16(Bytes &out, const std::u16string &text)
{
    for (char16_t unit : text)
        PutU16(out, uint16_t(unit));
}

/* One node of the version tree: header, key, value, children, each piece
   on a 4-byte boundary; the node's length leaves out its last padding. */
static Bytes VersionNode(const char *key, uint16_t type, uint16_t valueLength, const Bytes &value,
                         const std::vector<Bytes> &children)
{
    Bytes node(6, 0);
    PutUtf16(node, Utf16(key));
    node.resize(AlignUp(node.size(), 4), 0);
    PutBytes(node, value);
    for (const Bytes &child : children) {
        node.resize(AlignUp(node.size(), 4), 0);
        PutBytes(node, child);
    }
    SetU16(node, 0, uint16_t(node.size()));
    SetU16(node, 2, valueLength);
    SetU16(node, 4, type);
    return node;
}

static Bytes FixedFileInfo(const VersionStrings &strings)
{
    uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    bool product = false;
    for (const auto &string : strings) {
        if (string.first == "FileVersion")
            ParseVersionNumbers(string.second, fileHigh, fileLow);
        if (string.first == "ProductVersion")
            product = ParseVersionNumbers(string.second, productHigh, productLow);
    }
    if (!product) { /* a product version in words: the file's numbers stand for it */
        productHigh = fileHigh;
        productLow = fileLow;
    }
    Bytes info;
    for (uint32_t value :
         {uint32_t(FIXED_INFO_SIGNATURE), 0x00010000u, fileHigh, fileLow, productHigh, productLow,
          0x3Fu, 0u, uint32_t(VOS_WINDOWS32), uint32_t(VFT_APPLICATION), 0u, 0u, 0u})
        PutU32(info, value);
    return info;
}

static Bytes VersionResource(const VersionStrings &given)
{
    VersionStrings strings = given;
    if (strings.empty())
        strings = {{"FileDescription", "Self-extracting archive"},
                   {"FileVersion", SFX_TOOL_VERSION},
                   {"ProductName", "Ombrex Self-Extractor (sfx " SFX_TOOL_VERSION ")"},
                   {"ProductVersion", SFX_TOOL_VERSION}};
    std::vector<Bytes> table;
    for (const char *key : VERSION_KEYS)
        for (const auto &string : strings)
            if (string.first == key) {
                std::u16string value = Utf16(string.second);
                if (value.size() > VERSION_VALUE_MAX)
                    Fail(FAIL_OPTION, "--version-info: the value of " + string.first +
                                          " is longer than " +
                                          std::to_string(VERSION_VALUE_MAX - 1) + " characters");
                Bytes bytes;
                PutUtf16(bytes, value);
                table.push_back(VersionNode(key, 1, uint16_t(value.size()), bytes, {}));
            }
    char tableKey[9];
    std::snprintf(tableKey, sizeof tableKey, "%04X%04X", unsigned(VERSION_LANGUAGE),
                  unsigned(VERSION_CODE_PAGE));
    Bytes translation;
    PutU16(translation, VERSION_LANGUAGE);
    PutU16(translation, VERSION_CODE_PAGE);
    Bytes strings16 =
        VersionNode("StringFileInfo", 1, 0, {}, {VersionNode(tableKey, 1, 0, {}, table)});
    Bytes variables =
        VersionNode("VarFileInfo", 1, 0, {}, {VersionNode("Translation", 0, 4, translation, {})});
    return VersionNode("VS_VERSION_INFO", 0, FIXED_INFO_SIZE, FixedFileInfo(strings),
                       {strings16, variables});
}

static void ReplaceVersion(std::vector<PeResource> &resources, const VersionStrings &strings)
{
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [](const PeResource &r) { return r.type == RT_VERSION_TYPE; }),
                    resources.end());
    PeResource version;
    version.type = RT_VERSION_TYPE;
    version.name = 1;
    version.language = NEUTRAL_LANGUAGE;
    version.data = VersionResource(strings);
    resources.push_back(version);
}

/* ---------------------------------------------------------------- manifest */

static void AskForAdministrator(std::vector<PeResource> &resources)
{
    for (PeResource &resource : resources) {
        if (resource.type != RT_MANIFEST_TYPE)
            continue;
        std::string text(resource.data.begin(), resource.data.end());
        size_t at = text.find(AS_INVOKER);
        if (at == std::string::npos)
            break;
        text.replace(at, sizeof AS_INVOKER - 1, REQUIRE_ADMINISTRATOR);
        resource.data.assign(text.begin(), text.end());
        return;
    }
    Fail(FAIL_STUB, "--admin: the stub's manifest asks for no execution level \"asInvoker\"");
}

Bytes MakeBrandedResources(const Bytes &stub, const SfxBranding &branding, uint32_t baseRva)
{
    std::vector<PeResource> resources;
    try {
        resources = ReadPeResources(stub);
    } catch (const BuildError &error) {
        Fail(FAIL_STUB, std::string("the stub's resources: ") + error.what());
    }
    if (!branding.icon.empty())
        ReplaceIcon(resources, branding.icon);
    ReplaceVersion(resources, branding.version);
    if (branding.admin)
        AskForAdministrator(resources);
    return WriteResourceTree(resources, baseRva);
}

/* ---------------------------------------------------------------- reading back */

static std::string Utf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

/* UTF-16 text at `at` up to its terminator or `end`. */
static std::u16string ReadUtf16(const Bytes &data, uint64_t at, uint64_t end, uint64_t *after)
{
    std::u16string text;
    for (; at + 2 <= end; at += 2) {
        uint16_t unit = GetU16(data, at, "version resource");
        if (unit == 0) {
            at += 2;
            break;
        }
        text.push_back(char16_t(unit));
    }
    if (after)
        *after = at;
    return text;
}

struct VersionNodeView {
    uint64_t end = 0;
    uint16_t valueLength = 0, type = 0;
    std::u16string key;
    uint64_t valueAt = 0, childrenAt = 0;
};

static VersionNodeView ReadVersionNode(const Bytes &data, uint64_t at, uint64_t limit)
{
    VersionNodeView node;
    uint16_t length = GetU16(data, at, "version resource");
    node.end = at + length;
    if (length < 6 || node.end > limit)
        Fail("a version resource node runs past its parent");
    node.valueLength = GetU16(data, at + 2, "version resource");
    node.type = GetU16(data, at + 4, "version resource");
    uint64_t keyEnd;
    node.key = ReadUtf16(data, at + 6, node.end, &keyEnd);
    node.valueAt = AlignUp(keyEnd, 4);
    uint64_t valueBytes = node.type == 1 ? 2 * uint64_t(node.valueLength) : node.valueLength;
    node.childrenAt = std::min(AlignUp(node.valueAt + valueBytes, 4), node.end);
    return node;
}

/* The children of `node`, each read as it comes. */
template <typename Visit>
static void ForEachChild(const Bytes &data, const VersionNodeView &node, Visit visit)
{
    for (uint64_t at = node.childrenAt; at + 6 <= node.end;) {
        VersionNodeView child = ReadVersionNode(data, at, node.end);
        visit(child);
        at = AlignUp(child.end, 4);
    }
}

static void SummariseVersion(const Bytes &data, ResourceSummary &summary)
{
    VersionNodeView root = ReadVersionNode(data, 0, data.size());
    if (root.valueLength == FIXED_INFO_SIZE && root.valueAt + FIXED_INFO_SIZE <= root.end &&
        GetU32(data, root.valueAt, "version resource") == FIXED_INFO_SIGNATURE) {
        uint32_t high = GetU32(data, root.valueAt + 8, "version resource");
        uint32_t low = GetU32(data, root.valueAt + 12, "version resource");
        summary.fileVersion = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) +
                              "." + std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
    }
    ForEachChild(data, root, [&](const VersionNodeView &block) {
        if (block.key != u"StringFileInfo")
            return;
        ForEachChild(data, block, [&](const VersionNodeView &table) {
            ForEachChild(data, table, [&](const VersionNodeView &string) {
                summary.version.emplace_back(
                    Utf8(string.key), Utf8(ReadUtf16(data, string.valueAt, string.end, nullptr)));
            });
        });
    });
}

static void SummariseIcons(const std::vector<PeResource> &resources, ResourceSummary &summary)
{
    const PeResource *group = nullptr;
    for (const PeResource &resource : resources)
        if (resource.type == RT_GROUP_ICON_TYPE) {
            group = &resource;
            break;
        }
    if (!group)
        return;
    uint16_t count = GetU16(group->data, 4, "icon group");
    for (uint32_t i = 0; i < count; i++) {
        uint64_t at = ICON_DIRECTORY_SIZE + uint64_t(i) * GROUP_ENTRY_SIZE;
        unsigned width = group->data.at(at);
        unsigned height = group->data.at(at + 1);
        uint16_t bits = GetU16(group->data, at + 6, "icon group");
        uint16_t id = GetU16(group->data, at + 12, "icon group");
        const PeResource *image = FindPeResource(resources, RT_ICON_TYPE, id);
        std::string text =
            std::to_string(width ? width : 256) + "x" + std::to_string(height ? height : 256);
        if (!image)
            text += ", missing";
        else if (IsPng(image->data))
            text += ", PNG";
        else
            text += ", " + std::to_string(bits) + " bits";
        summary.icons.push_back(text);
    }
}

static std::string ManifestLevel(const std::vector<PeResource> &resources)
{
    const PeResource *manifest = FindPeResource(resources, RT_MANIFEST_TYPE, 1);
    if (!manifest)
        return "";
    std::string text(manifest->data.begin(), manifest->data.end());
    static const char LEVEL[] = "level=\"";
    size_t at = text.find(LEVEL);
    if (at == std::string::npos)
        return "(none named)";
    at += sizeof LEVEL - 1;
    return text.substr(at, text.find('"', at) - at);
}

ResourceSummary SummariseResources(const Bytes &file)
{
    ResourceSummary summary;
    try {
        std::vector<PeResource> resources = ReadPeResources(file);
        SummariseIcons(resources, summary);
        if (const PeResource *version = FindPeResource(resources, RT_VERSION_TYPE, 1))
            SummariseVersion(version->data, summary);
        summary.manifestLevel = ManifestLevel(resources);
    } catch (const BuildError &error) {
        summary.problem = error.what();
    } catch (const std::out_of_range &) {
        summary.problem = "an icon group is truncated";
    }
    return summary;
}
