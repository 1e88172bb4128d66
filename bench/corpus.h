/*
 * corpus.h -- the benchmarks' input: the regular files (links left out)
 * under the given folders, or the files given, in sorted path order,
 * joined until `limit` bytes. Deterministic for a given machine.
 */
#ifndef SFX_BENCH_CORPUS_H
#define SFX_BENCH_CORPUS_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

typedef std::vector<unsigned char> Bytes;

inline Bytes ReadCorpus(const std::vector<std::string> &roots, size_t limit)
{
    std::vector<std::string> paths;
    for (const std::string &root : roots) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(root, ec)) {
            paths.push_back(root);
            continue;
        }
        for (std::filesystem::recursive_directory_iterator
                 it(root, std::filesystem::directory_options::skip_permission_denied, ec),
             end;
             it != end; it.increment(ec)) {
            if (ec)
                break;
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                paths.push_back(it->path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    Bytes corpus;
    for (const std::string &path : paths) {
        if (corpus.size() >= limit)
            break;
        std::ifstream in(path, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        corpus.insert(corpus.end(), data.begin(),
                      data.begin() + (ptrdiff_t)std::min(data.size(), limit - corpus.size()));
    }
    return corpus;
}

#endif
