/*
 * streamed_build.cpp -- one thread writes the entries in plan order while
 * the others compress the files ahead of it.
 *
 * Files up to DEFLATE_WHOLE_MAX are "items": a compressing thread takes
 * the next one in plan order, reads it whole and deflates it; the writer
 * writes each as soon as it is done and drops it. The items held at once
 * (taken, not yet written) are bounded by PACKING_MEMORY_MAX, so memory
 * does not grow with the tree. Larger files are streamed by the writer
 * itself, the local header patched once the data's CRC-32 and size are
 * known; the entries of a ZIP input are copied a slice at a time. An
 * entry's bytes depend on its file alone, so the output is the same
 * whatever the number of threads and however they take turns.
 *
 * Items are taken in plan order and the writer writes in plan order, so
 * the item the writer waits for is either being packed or the next to be
 * taken, with nothing held before it; while it waits the writer packs
 * items like the other threads, so it takes that one itself at the latest.
 * A failure of an item is reported when the writer reaches it, so the
 * error a build shows is that of the earliest entry, as on one core.
 */
#include "builder/streamed_build.h"
#include "builder/deflate_encoder.h"
#include "builder/lzma_encoder.h"
#include "platform/system.h"
#include "builder/zip_crypt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

enum {
    COPY_SLICE_SIZE = 1 << 20, /* a ZIP input's data copied (or the output read back) at a time */
    ITEM_MEMORY_SLACK = 64 << 10, /* an item's buffers beyond its bytes */
    ITEM_MEMORY_FACTOR = 3,       /* file, deflated copy, encrypted copy */
    NO_ITEM = -1,
};

enum ItemState { ITEM_WAITING, ITEM_TAKEN, ITEM_DONE };

/* The entries and the threads' shared state; the fields below `lock-held`
   change only inside WithWorkerLock. */
struct Packing {
    InputPlan *plan = nullptr;
    const PackingOptions *options = nullptr;
    std::vector<size_t> items;                /* entry of each item, in plan order */
    std::vector<long> itemOfEntry;            /* item of each entry, or NO_ITEM */
    std::vector<bool> encryptNow;             /* per entry: to be encrypted by this build */
    std::vector<uint64_t> memory;             /* per item: what it may hold */
    std::vector<std::exception_ptr> failures; /* per item */
    std::vector<uint8_t> grown;               /* per item: past its plan, left to the writer */
    /* lock-held */
    std::vector<ItemState> states; /* per item */
    size_t nextItem = 0;           /* the next to take */
    uint64_t held = 0;             /* memory of the items taken and not yet written */
    bool stop = false;             /* the writer has finished or failed: take no more */
};

struct OutputCursor {
    PendingOutput *file = nullptr;
    uint64_t end = 0; /* where the next byte goes */
};

static void Put(OutputCursor &out, const uint8_t *data, size_t size)
{
    if (out.end + size > SFX_FILE_SIZE_MAX)
        Fail(FAIL_UNSUPPORTED, SizeLimitText());
    WriteToOutputAt(*out.file, out.end, data, size);
    out.end += size;
}

static void Put(OutputCursor &out, const Bytes &bytes)
{
    Put(out, bytes.data(), bytes.size());
}

/* The progress hook for one entry: the threads report one at a time. */
static SliceHook HookFor(Packing &packing, const ZipEntry &entry)
{
    if (!packing.options->sliceRead)
        return SliceHook();
    return [&packing, &entry](uint64_t bytes) {
        WithWorkerLock([&] {
            packing.plan->current = entry.utf8Name;
            packing.options->sliceRead(bytes);
        });
    };
}

/* Reads, deflates and, when asked, encrypts one item into its entry's
   data; a failure is kept for the writer. */
static void PackItem(Packing &packing, size_t item)
{
    size_t index = packing.items[item];
    ZipEntry &entry = packing.plan->archive.entries[index];
    try {
        /* a file grown since the plan would break the memory reckoned
           from its planned size: the writer streams it instead */
        if (!PackFileWhole(entry, packing.plan->sources[index], entry.uncompressedSize,
                           packing.options->level, HookFor(packing, entry)))
            packing.grown[item] = 1;
        else if (packing.encryptNow[index])
            entry.data = EncryptEntryData(entry, entry.data, packing.options->password,
                                          packing.options->encryption);
    } catch (...) {
        packing.failures[item] = std::current_exception();
    }
    WithWorkerLock([&] {
        packing.states[item] = ITEM_DONE;
        if (packing.failures[item])
            packing.stop = true;
        WakeWorkers();
    });
}

/* Takes the next item when the memory allows (lock held); NO_ITEM when
   it does not or none is left. */
static long TakeNextItem(Packing &packing)
{
    if (packing.stop || packing.nextItem >= packing.items.size())
        return NO_ITEM;
    size_t item = packing.nextItem;
    if (packing.held != 0 && packing.held + packing.memory[item] > PACKING_MEMORY_MAX)
        return NO_ITEM;
    packing.nextItem++;
    packing.held += packing.memory[item];
    packing.states[item] = ITEM_TAKEN;
    return long(item);
}

/* A compressing thread: takes items in order while the memory allows. */
static void RunPacker(Packing &packing)
{
    for (;;) {
        long taken = NO_ITEM;
        bool finished = false;
        WithWorkerLock([&] {
            while ((taken = TakeNextItem(packing)) == NO_ITEM) {
                finished = packing.stop || packing.nextItem >= packing.items.size();
                if (finished)
                    return;
                WaitForWorkers();
            }
        });
        if (finished)
            return;
        PackItem(packing, size_t(taken));
    }
}

/* The writer's side of an item: until it is done, the writer packs items
   too, this one first when no thread has taken it yet (nothing before it
   is held then, so the memory allows it). */
static void AwaitItem(Packing &packing, size_t item)
{
    for (;;) {
        long taken = NO_ITEM;
        WithWorkerLock([&] {
            while (packing.states[item] != ITEM_DONE) {
                if ((taken = TakeNextItem(packing)) != NO_ITEM)
                    return;
                WaitForWorkers();
            }
        });
        if (taken == NO_ITEM)
            break;
        PackItem(packing, size_t(taken));
    }
    if (packing.failures[item])
        std::rethrow_exception(packing.failures[item]);
}

static void ReleaseItem(Packing &packing, size_t item)
{
    Bytes().swap(packing.plan->archive.entries[packing.items[item]].data);
    WithWorkerLock([&] {
        packing.held -= packing.memory[item];
        WakeWorkers();
    });
}

/* A file too large to pack whole: its header first, with the CRC-32 and
   sizes put right once the data is out. */
static uint64_t StreamLargeFile(Packing &packing, OutputCursor &out, size_t index)
{
    ZipEntry &entry = packing.plan->archive.entries[index];
    uint64_t headerAt = out.end;
    Put(out, LocalHeaderOf(entry, 0));
    uint64_t dataAt = out.end;
    EntrySink sink;
    sink.put = [&out](const uint8_t *piece, size_t size) { Put(out, piece, size); };
    sink.restart = [&out, dataAt] { out.end = dataAt; };
    uint64_t size = StreamFileEntry(entry, packing.plan->sources[index], packing.options->level,
                                    packing.options->password, packing.options->encryption,
                                    HookFor(packing, entry), sink);
    Bytes header = LocalHeaderOf(entry, size);
    WriteToOutputAt(*out.file, headerAt, header.data(), header.size());
    return size;
}

/* An entry of the ZIP input: its data copied as it is, or encrypted on
   the way; the data of an entry that is not encrypted in the input is
   checked on the way too. */
static uint64_t CopyZipEntry(Packing &packing, OutputCursor &out, std::FILE *zip, size_t index)
{
    ZipEntry &entry = packing.plan->archive.entries[index];
    const ZipDataRange &range = packing.plan->zipData[index];
    bool encrypt = packing.encryptNow[index];
    bool plainInInput = encrypt || !(entry.flags & ZIP_FLAG_ENCRYPTED_BIT);
    DataCheck check(nullptr, nullptr);
    if (plainInInput)
        check = StartDataCheck(entry, packing.plan->zipInput);
    EncryptionScheme scheme = packing.options->encryption;
    uint64_t size = range.size + (encrypt ? EncryptionOverhead(scheme) : 0);
    EntryCipher cipher;
    Bytes front;
    if (encrypt) {
        front = StartEntryCipher(cipher, scheme, packing.options->password, entry);
        SealEncryptedEntry(entry, scheme); /* its method is the input's: final */
    }
    Put(out, LocalHeaderOf(entry, size));
    Put(out, front);
    if (std::fseek(zip, long(range.at), SEEK_SET) != 0)
        Fail("cannot read " + packing.plan->zipInput + ": " + std::strerror(errno));
    std::vector<uint8_t> slice(size_t(std::min<uint64_t>(range.size, COPY_SLICE_SIZE)));
    for (uint64_t done = 0; done < range.size;) {
        StopWhenInterrupted();
        size_t want = size_t(std::min<uint64_t>(range.size - done, slice.size()));
        if (std::fread(slice.data(), 1, want, zip) != want)
            Fail("cannot read " + packing.plan->zipInput + ": " + std::strerror(errno));
        if (check)
            CheckDataSlice(*check, slice.data(), want);
        if (encrypt)
            EncryptSlice(cipher, slice.data(), want);
        Put(out, slice.data(), want);
        done += want;
    }
    if (check)
        FinishDataCheck(*check);
    if (encrypt)
        Put(out, FinishEntryCipher(cipher));
    return size;
}

/* The first `count` bytes (fewer when it holds fewer) of an entry of the
   ZIP input: an encrypted entry's header, which the password is checked
   against, or an LZMA entry's 9-byte header. */
static Bytes DataHeadOf(std::FILE *zip, const InputPlan &plan, size_t index, size_t count)
{
    Bytes header(std::min<uint64_t>(plan.zipData[index].size, count));
    if (std::fseek(zip, long(plan.zipData[index].at), SEEK_SET) != 0 ||
        std::fread(header.data(), 1, header.size(), zip) != header.size())
        Fail("cannot read " + plan.zipInput + ": " + std::strerror(errno));
    return header;
}

/* The bytes that open an encrypted entry of the ZIP input (12, or an AES
   entry's salt and verifier): what the password is checked against. */
static Bytes EncryptionHeaderOf(std::FILE *zip, const InputPlan &plan, size_t index)
{
    return DataHeadOf(zip, plan, index,
                      IsAesEntry(plan.archive.entries[index])
                          ? EncryptionPrefixSize(ENCRYPTION_AES256)
                          : EncryptionPrefixSize(ENCRYPTION_ZIPCRYPTO));
}

/* An LZMA entry of the ZIP input, repacked as it is: the stub must decode
   its stream, and its window must hold the stream's dictionary. `header`
   is empty when the entry is encrypted: its window is then its size. */
static void NoteRepackedLzmaEntry(ZipEntry &entry, const Bytes &header)
{
    if (!header.empty()) {
        std::string problem = LzmaHeaderProblem(header.data(), header.size());
        if (!problem.empty())
            Fail(FAIL_UNSUPPORTED, EntryLabel(entry) + ": " + problem);
    }
    entry.lzmaWindow = LzmaWindowOf(header.data(), header.size(), entry.uncompressedSize);
}

/* Sorts the entries into items and the rest, and marks what a password
   encrypts (checking it against entries encrypted already). */
static void PlanPacking(Packing &packing, std::FILE *zip)
{
    InputPlan &plan = *packing.plan;
    const std::string &password = packing.options->password;
    size_t count = plan.archive.entries.size();
    packing.itemOfEntry.assign(count, NO_ITEM);
    packing.encryptNow.assign(count, false);
    if (!password.empty())
        CheckPasswordLength(password);
    for (size_t i = 0; i < count; i++) {
        ZipEntry &entry = plan.archive.entries[i];
        bool fromZip = plan.sources[i].empty() && i < plan.zipData.size();
        if (fromZip && entry.method == ZIP_METHOD_LZMA)
            NoteRepackedLzmaEntry(entry, !(entry.flags & ZIP_FLAG_ENCRYPTED_BIT)
                                             ? DataHeadOf(zip, plan, i, ZIP_LZMA_HEADER_SIZE)
                                             : Bytes());
        if (!password.empty())
            packing.encryptNow[i] = MarkEntryForEncryption(
                entry, password,
                fromZip && (entry.flags & ZIP_FLAG_ENCRYPTED_BIT) ? EncryptionHeaderOf(zip, plan, i)
                                                                  : Bytes(),
                packing.options->encryption);
        if (plan.sources[i].empty() || entry.uncompressedSize > DEFLATE_WHOLE_MAX)
            continue;
        packing.itemOfEntry[i] = long(packing.items.size());
        packing.items.push_back(i);
        packing.memory.push_back(entry.uncompressedSize * ITEM_MEMORY_FACTOR + ITEM_MEMORY_SLACK);
    }
    packing.states.assign(packing.items.size(), ITEM_WAITING);
    packing.failures.resize(packing.items.size());
    packing.grown.assign(packing.items.size(), 0);
}

static std::vector<WrittenEntry> WriteEntries(Packing &packing, OutputCursor &out, std::FILE *zip)
{
    InputPlan &plan = *packing.plan;
    std::vector<WrittenEntry> written;
    for (size_t i = 0; i < plan.archive.entries.size(); i++) {
        StopWhenInterrupted();
        ZipEntry &entry = plan.archive.entries[i];
        CheckZipOffset(out.end);
        WrittenEntry place = {out.end, 0};
        long item = packing.itemOfEntry[i];
        if (item != NO_ITEM) {
            AwaitItem(packing, size_t(item));
            if (packing.grown[size_t(item)]) {
                ReleaseItem(packing, size_t(item));
                place.dataSize = StreamLargeFile(packing, out, i);
            } else {
                place.dataSize = entry.data.size();
                Put(out, LocalHeaderOf(entry, place.dataSize));
                Put(out, entry.data);
                ReleaseItem(packing, size_t(item));
            }
        } else if (!plan.sources[i].empty()) {
            place.dataSize = StreamLargeFile(packing, out, i);
        } else if (i < plan.zipData.size()) {
            place.dataSize = CopyZipEntry(packing, out, zip, i);
        } else {
            Put(out, LocalHeaderOf(entry, 0)); /* a folder */
        }
        Put(out, DataTrailerOf(entry, place.dataSize));
        written.push_back(place);
    }
    plan.current.clear();
    return written;
}

/* Every entry, then the central directory and the end record, from
   out.end on. */
static WrittenArchive WriteArchive(Packing &packing, OutputCursor &out, std::FILE *zip)
{
    const ZipArchive &archive = packing.plan->archive;
    WrittenArchive written;
    written.entries = WriteEntries(packing, out, zip);
    written.directoryAt = out.end;
    for (size_t i = 0; i < archive.entries.size(); i++)
        Put(out, CentralHeaderOf(archive.entries[i], written.entries[i].dataSize,
                                 written.entries[i].at));
    written.endRecordAt = out.end;
    Put(out, EndRecordOf(archive.entries.size(), written.directoryAt,
                         written.endRecordAt - written.directoryAt, archive.comment));
    written.size = out.end;
    return written;
}

/* The CRC-32 of `length` bytes of the output from `from` on, read back:
   a large file's header is put right after its data and a file that did
   not deflate is written twice, so only the finished bytes give it. */
static uint32_t CrcOfWritten(const PendingOutput &file, uint64_t from, uint64_t length)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> reader(OpenForReading(file.temporary),
                                                            std::fclose);
    if (!reader || std::fseek(reader.get(), long(from), SEEK_SET) != 0)
        Fail(FAIL_WRITE, "cannot read back " + file.path + " for its archive CRC");
    Bytes block(std::min<uint64_t>(length, uint64_t(COPY_SLICE_SIZE)));
    uint32_t crc = 0;
    while (length > 0) {
        size_t want = size_t(std::min<uint64_t>(length, block.size()));
        if (std::fread(block.data(), 1, want, reader.get()) != want)
            Fail(FAIL_WRITE, "cannot read back " + file.path + " for its archive CRC");
        crc = Crc32(block.data(), want, crc);
        length -= want;
    }
    return crc;
}

/* The writer: the archive, the padding, then the head. */
static void WriteWhole(Packing &packing, const Bytes &stub, const SfxPlan &sfx,
                       const SfxSettings &settings, OutputCursor &out, std::FILE *zip)
{
    out.end = sfx.archiveStart; /* the head is written last */
    SfxHeaderFields fields;
    fields.endRecordOffset = uint32_t(WriteArchive(packing, out, zip).endRecordAt);
    uint64_t archiveSize = out.end - sfx.archiveStart;
    Put(out, Bytes(size_t(SfxPaddingAfter(sfx, archiveSize)), 0));
    /* a file streamed twice (deflate did not pay) may have left bytes
       past the end */
    SetOutputSize(*out.file, out.end);
    fields.totalSize = TotalUncompressedSize(packing.plan->archive);
    fields.flags = HeaderFlags(packing.plan->archive, settings);
    fields.lzmaWindow = LzmaWindowFor(packing.plan->archive);
    if (fields.flags & SFXF_ARCHIVE_CRC)
        fields.archiveCrc =
            CrcOfWritten(*out.file, sfx.archiveStart,
                         ArchiveCrcLength(fields.endRecordOffset - sfx.archiveStart));
    Bytes head = MakeSfxHead(stub, sfx, archiveSize, fields, settings);
    WriteToOutputAt(*out.file, 0, head.data(), head.size());
}

using ZipInput = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

/* Opens the ZIP input, if any, and sorts the entries into items; the
   descriptors are normalised first, as encryption expects. */
static ZipInput StartPacking(Packing &packing, InputPlan &plan, const PackingOptions &options)
{
    ZipInput zip(nullptr, std::fclose);
    if (!plan.zipInput.empty())
        zip.reset(OpenPlannedZip(plan));
    NormaliseDescriptors(plan.archive);
    packing.plan = &plan;
    packing.options = &options;
    PlanPacking(packing, zip.get());
    return zip;
}

/* Runs `write` on the first thread in while the others pack items ahead
   of it; `write` packs whatever they have not taken. Its failure is
   thrown once every thread has stopped. */
static void RunPacking(Packing &packing, const std::function<void()> &write)
{
    unsigned jobs = std::min<unsigned>(packing.options->jobs, PACKING_THREADS_MAX);
    jobs = std::max(1u, std::min<unsigned>(jobs, unsigned(packing.items.size() + 1)));
    std::atomic<bool> writerChosen{false};
    std::exception_ptr failure;
    ReturnLargeBuffersAtOnce();
    RunOnThreads(jobs, [&] {
        if (writerChosen.exchange(true)) {
            RunPacker(packing);
            return;
        }
        try {
            write();
        } catch (...) {
            failure = std::current_exception();
        }
        WithWorkerLock([&] {
            packing.stop = true;
            WakeWorkers();
        });
    });
    if (failure)
        std::rethrow_exception(failure);
    StopWhenInterrupted();
}

void CheckSfxBeforeWriting(const Bytes &stub, const InputPlan &plan, const SfxSettings &settings)
{
    SfxPlan sfx = PlanSfxFile(stub, settings);
    TotalUncompressedSize(plan.archive);
    MakeSfxHead(stub, sfx, 0, SfxHeaderFields(), settings);
}

uint64_t WriteStreamedSfx(const Bytes &stub, InputPlan &plan, const SfxSettings &settings,
                          const PackingOptions &options, const std::string &output)
{
    /* what can be refused before writing is refused now */
    CheckSfxBeforeWriting(stub, plan, settings);
    SfxPlan sfx = PlanSfxFile(stub, settings);
    Packing packing;
    ZipInput zip = StartPacking(packing, plan, options);
    PendingOutput file;
    OutputCursor out;
    out.file = &file;
    try {
        CreateOutput(file, output);
        RunPacking(packing, [&] { WriteWhole(packing, stub, sfx, settings, out, zip.get()); });
        CommitOutput(file);
    } catch (...) {
        /* whatever ends the build (out of memory included) takes the
           temporary file with it */
        DiscardOutput(file);
        throw;
    }
    return out.end;
}

WrittenArchive WriteStreamedZip(InputPlan &plan, const PackingOptions &options, PendingOutput &file)
{
    Packing packing;
    ZipInput zip = StartPacking(packing, plan, options);
    OutputCursor out;
    out.file = &file;
    WrittenArchive written;
    RunPacking(packing, [&] {
        written = WriteArchive(packing, out, zip.get());
        /* a file streamed twice may have left bytes past the end */
        SetOutputSize(file, out.end);
    });
    return written;
}
