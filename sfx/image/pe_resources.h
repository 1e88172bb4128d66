/*
 * pe_resources.h -- a PE image's resource tree read into a flat list and
 * written back as a new tree: the part of the image layer that lets the
 * builder give a self-extractor the sender's icon, version information and
 * manifest without an outside resource editor.
 *
 * The tree has the usual three levels (type, name, language). Only numeric
 * types, names and languages are handled: the stub's own tree has no
 * others, and every resource the builder writes has numbers.
 */
#ifndef SFX_TOOL_PE_RESOURCES_H
#define SFX_TOOL_PE_RESOURCES_H

#include "platform/bytes.h"

#include <vector>

enum : uint16_t {
    RT_ICON_TYPE = 3,
    RT_GROUP_ICON_TYPE = 14,
    RT_VERSION_TYPE = 16,
    RT_MANIFEST_TYPE = 24,
};

struct PeResource {
    uint16_t type = 0;
    uint16_t name = 0;
    uint16_t language = 0;
    Bytes data;
};

/* The tree's resources in tree order (type, name, language, each rising);
   none when the image has no resource directory. Fails on a tree that
   reaches outside the file, loops, or uses a name that is a string. */
std::vector<PeResource> ReadPeResources(const Bytes &image);

/* The first resource of `type` and `name` in any language, or null. */
const PeResource *FindPeResource(const std::vector<PeResource> &resources, uint16_t type,
                                 uint16_t name);

/* A resource tree for `resources` (any order; two with the same type, name
   and language fail) whose data entries point at the addresses the bytes
   will have when the tree is loaded at `baseRva`. The same list always
   gives the same bytes. */
Bytes WriteResourceTree(std::vector<PeResource> resources, uint32_t baseRva);

#endif
