/*
 * pe_resources.cpp -- reading and writing PE resource trees.
 *
 * A tree is a directory (16 bytes and 8 bytes an entry) per node; an
 * entry's second word points at a subdirectory (high bit set) or at a data
 * entry (RVA, size, code page, reserved), all offsets from the tree's start
 * except the data's RVA. The writer puts the directories first, then the
 * data entries, then the data, each piece on an 8-byte boundary, which is
 * what the loader's own resource walk and every reader expect.
 */
#include "image/pe_resources.h"
#include "image/pe_image.h"

#include <algorithm>
#include <tuple>

enum : uint32_t {
    DIRECTORY_SIZE = 16,
    DIRECTORY_ENTRY_SIZE = 8,
    DATA_ENTRY_SIZE = 16,
    SUBDIRECTORY_BIT = 0x80000000u,
    NAMED_COUNT_OFFSET = 12,
    RESOURCE_ALIGNMENT = 8, /* of every directory, data entry and datum */
    /* Far more than any program carries; a hostile tree whose directories
       all point at one another would otherwise fan out without end. */
    RESOURCES_MAX = 4096,
};

static const int TREE_LEVELS = 3; /* type, name, language */

/* ---------------------------------------------------------------- reading */

struct TreeReader {
    const Bytes &image;
    uint64_t treeAt;   /* file offset of the root directory */
    uint32_t treeSize; /* from the data directory: the walk stays inside it */
    std::vector<PeResource> found;
};

static void ReadDirectory(TreeReader &reader, uint32_t offset, int level, PeResource path)
{
    if (uint64_t(offset) + DIRECTORY_SIZE > reader.treeSize)
        Fail("a resource directory lies outside the resource tree");
    uint64_t at = reader.treeAt + offset;
    uint16_t named = GetU16(reader.image, at + NAMED_COUNT_OFFSET, "resource directory");
    uint16_t ids = GetU16(reader.image, at + NAMED_COUNT_OFFSET + 2, "resource directory");
    if (named != 0)
        Fail("the resource tree names a resource by a string");
    for (uint32_t i = 0; i < ids; i++) {
        uint64_t entryAt = at + DIRECTORY_SIZE + uint64_t(i) * DIRECTORY_ENTRY_SIZE;
        uint32_t id = GetU32(reader.image, entryAt, "resource directory");
        uint32_t target = GetU32(reader.image, entryAt + 4, "resource directory");
        (level == 0 ? path.type : level == 1 ? path.name : path.language) = uint16_t(id);
        bool subdirectory = (target & SUBDIRECTORY_BIT) != 0;
        /* a tree is three levels deep: anything else is damage or a loop */
        if (subdirectory != (level < TREE_LEVELS - 1) || id > 0xFFFF)
            Fail("the resource tree is not three levels of numbered entries");
        if (subdirectory) {
            ReadDirectory(reader, target & ~SUBDIRECTORY_BIT, level + 1, path);
            continue;
        }
        if (uint64_t(target) + DATA_ENTRY_SIZE > reader.treeSize)
            Fail("a resource data entry lies outside the resource tree");
        uint32_t rva = GetU32(reader.image, reader.treeAt + target, "resource data entry");
        uint32_t size = GetU32(reader.image, reader.treeAt + target + 4, "resource data entry");
        uint64_t dataAt = FileOffsetOfRva(reader.image, rva, size);
        if (reader.found.size() == RESOURCES_MAX)
            Fail("the resource tree holds more than " + std::to_string(RESOURCES_MAX) +
                 " resources");
        path.data.assign(reader.image.begin() + dataAt, reader.image.begin() + dataAt + size);
        reader.found.push_back(path);
    }
}

std::vector<PeResource> ReadPeResources(const Bytes &image)
{
    PeDirectory directory = ReadDataDirectory(image, PE_RESOURCE_DIRECTORY);
    if (directory.rva == 0 || directory.size == 0)
        return {};
    TreeReader reader{
        image, FileOffsetOfRva(image, directory.rva, directory.size), directory.size, {}};
    ReadDirectory(reader, 0, 0, PeResource());
    return reader.found;
}

const PeResource *FindPeResource(const std::vector<PeResource> &resources, uint16_t type,
                                 uint16_t name)
{
    for (const PeResource &resource : resources)
        if (resource.type == type && resource.name == name)
            return &resource;
    return nullptr;
}

/* ---------------------------------------------------------------- writing */

static bool TreeOrder(const PeResource &a, const PeResource &b)
{
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
}

/* One directory: its entries' ids and, per entry, the first resource of
   the span it stands for. */
struct DirectoryPlan {
    uint32_t offset = 0;
    std::vector<uint16_t> ids;
    std::vector<size_t> firsts;
};

static uint16_t LevelId(const PeResource &resource, int level)
{
    return level == 0 ? resource.type : level == 1 ? resource.name : resource.language;
}

static bool SameUpTo(const PeResource &a, const PeResource &b, int level)
{
    for (int i = 0; i < level; i++)
        if (LevelId(a, i) != LevelId(b, i))
            return false;
    return true;
}

struct TreeWriter {
    const std::vector<PeResource> &resources;
    Bytes tree;
    std::vector<size_t> dataEntryAt; /* per resource: its data entry's offset */
};

/* Lays out the directory for resources [first, end) at `level` and, below
   it, its subdirectories; returns its offset. Entries are written once
   their targets' offsets are known. */
static uint32_t WriteDirectory(TreeWriter &writer, size_t first, size_t end, int level)
{
    DirectoryPlan plan;
    for (size_t i = first; i < end; i++)
        if (i == first || !SameUpTo(writer.resources[i], writer.resources[i - 1], level + 1)) {
            plan.ids.push_back(LevelId(writer.resources[i], level));
            plan.firsts.push_back(i);
        }
    plan.offset = uint32_t(writer.tree.size());
    writer.tree.resize(
        AlignUp(writer.tree.size() + DIRECTORY_SIZE + plan.ids.size() * DIRECTORY_ENTRY_SIZE,
                RESOURCE_ALIGNMENT),
        0);
    SetU16(writer.tree, plan.offset + NAMED_COUNT_OFFSET + 2, uint16_t(plan.ids.size()));
    for (size_t k = 0; k < plan.ids.size(); k++) {
        size_t spanEnd = k + 1 < plan.firsts.size() ? plan.firsts[k + 1] : end;
        uint32_t target;
        if (level < TREE_LEVELS - 1) {
            target = WriteDirectory(writer, plan.firsts[k], spanEnd, level + 1) | SUBDIRECTORY_BIT;
        } else {
            /* the data entries follow all directories: mark, fill in later */
            target = 0;
            writer.dataEntryAt[plan.firsts[k]] =
                plan.offset + DIRECTORY_SIZE + k * DIRECTORY_ENTRY_SIZE + 4;
        }
        uint64_t entryAt = plan.offset + DIRECTORY_SIZE + k * DIRECTORY_ENTRY_SIZE;
        SetU32(writer.tree, entryAt, plan.ids[k]);
        SetU32(writer.tree, entryAt + 4, target);
    }
    return plan.offset;
}

Bytes WriteResourceTree(std::vector<PeResource> resources, uint32_t baseRva)
{
    std::stable_sort(resources.begin(), resources.end(), TreeOrder);
    for (size_t i = 1; i < resources.size(); i++)
        if (!TreeOrder(resources[i - 1], resources[i]))
            Fail("two resources of type " + std::to_string(resources[i].type) + ", name " +
                 std::to_string(resources[i].name) + " and language " +
                 std::to_string(resources[i].language));
    TreeWriter writer{resources, {}, std::vector<size_t>(resources.size())};
    WriteDirectory(writer, 0, resources.size(), 0);
    std::vector<size_t> entries;
    for (size_t i = 0; i < resources.size(); i++) {
        entries.push_back(writer.tree.size());
        SetU32(writer.tree, writer.dataEntryAt[i], uint32_t(writer.tree.size()));
        writer.tree.resize(writer.tree.size() + DATA_ENTRY_SIZE, 0);
    }
    for (size_t i = 0; i < resources.size(); i++) {
        uint64_t rva = uint64_t(baseRva) + writer.tree.size();
        if (rva + resources[i].data.size() > 0xFFFFFFFFu)
            Fail("the resources do not fit the image's address space");
        SetU32(writer.tree, entries[i], uint32_t(rva));
        SetU32(writer.tree, entries[i] + 4, uint32_t(resources[i].data.size()));
        PutBytes(writer.tree, resources[i].data);
        writer.tree.resize(AlignUp(writer.tree.size(), RESOURCE_ALIGNMENT), 0);
    }
    return writer.tree;
}
