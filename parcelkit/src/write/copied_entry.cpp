/*
 * Copies an already compressed entry from another archive into one being written, without
 * recompressing it. AddCopiedEntry keeps the source's central header and extra fields, changing
 * only the local header offset. It writes the local record and streams the stored data through the
 * writer's copy buffer. On a failure the entry's bytes are discarded, and the archive goes on
 * after the entries before it. Only a fully copied entry is kept for the central directory.
 * CreateCopyArchive replaces any existing file of that name.
 */
#include "write/copied_entry.h"

#include "core/operation.h"
#include "write/archive_writer.h"

#include <algorithm>
#include <new>
#include <string>

namespace parcelkit {

namespace {

// Copied data passes through blocks of this size.
constexpr uint32_t kCopyBlock = 256 * 1024;

// Copies the entry's data from the source into the archive. The progress counts the file's
// bytes, as an unpack of the entry would: each block copied stands for its share of them.
bool CopyData(ArchiveWriter& w, const CentralHeader& header, ArchiveFile& source, uint64_t dataAt,
              const char* sourcePath) {
    // The buffer is grown once and stays with the writer for later copied entries.
    if (w.copyBuffer.size() < kCopyBlock) {
        try {
            w.copyBuffer.resize(kCopyBlock);
        } catch (const std::bad_alloc&) {
            RecordFailure(w.operation, PARCELKIT_REASON_OUT_OF_MEMORY, w.path.c_str(), nullptr);
            return false;
        }
    }
    ProgressObserver* const observer = w.operation.observer;
    uint64_t at = dataAt;
    uint64_t told = 0;
    for (uint64_t left = header.compressedSize; left > 0;) {
        if (CheckCancelled(w.operation))
            return false;
        const uint32_t piece = uint32_t(std::min<uint64_t>(left, kCopyBlock));
        uint32_t done = 0;
        // A short read fails the entry just as a failed read does.
        if (!source.ReadAt(at, w.copyBuffer.data(), piece, &done) || done != piece) {
            RecordFailure(w.operation, PARCELKIT_REASON_SYSTEM, sourcePath, nullptr,
                          os::LastError());
            return false;
        }
        // The local record is already complete, since the copied header carries the final sizes,
        // so the flush that AppendThrough may do ahead of a large block is allowed.
        if (!w.AppendThrough(w.copyBuffer.data(), piece))
            return false;
        at += piece;
        left -= piece;
        if (observer) {
            const uint64_t copied = header.compressedSize - left;
            // With 614400 compressed and 1200000 uncompressed bytes, the first 262144 copied give
            // 512000, the second 1024000, and the last 1200000. An empty entry never enters the
            // loop, so the division never sees zero.
            const uint64_t reached = header.uncompressedSize * copied / header.compressedSize;
            if (reached > told)
                observer->DataProcessed(uint32_t(reached - told));
            told = reached;
        }
    }
    return true;
}

} // namespace

ArchiveWriter* CreateCopyArchive(const char* path, Operation& operation,
                                 const DirectoryLayout& layout) {
    return NewArchiveWriter(path, operation, false, layout);
}

ArchiveResult AddCopiedEntry(ArchiveWriter* w, const CopiedEntry& entry, ArchiveFile& source,
                             uint64_t dataAt, const char* sourcePath) {
    // An over-long name is refused before the observer or a failure record hears of it.
    if (!w || !entry.name || entry.header.nameLength > kMaxNameLength)
        return kArchiveBadArgument;
    // The observer and the failure records take the name as a string of its own.
    const std::string name(entry.name, entry.header.nameLength);
    if (const ArchiveResult begun = BeginEntry(*w, name.c_str()); begun != kArchiveOk)
        return begun;
    EntryRecord record{};
    record.header = entry.header;
    // Only the offset changes; sizes, CRC and the other fields stay as the source recorded them.
    record.header.localHeaderOffset = w->Position();
    std::copy(entry.centralExtra, entry.centralExtra + kCentralExtraSize, record.centralExtra);
    const uint64_t headerOffset = w->Position();
    // Room for the header, a name of up to kMaxPath bytes and the local extra field.
    uint8_t localRecord[kLocalHeaderSize + kMaxPath + kLocalExtraSize];
    const uint32_t localSize = EncodeLocalRecord(w->layout.signatures, record.header, name.c_str(),
                                                 entry.localExtra, localRecord);
    // Set while the entry's bytes go in so that a refusal by Fits names it, and cleared before
    // `name` goes out of scope.
    w->entryName = name.c_str();
    const bool ok = localSize != 0 && w->Append(localRecord, localSize) &&
                    CopyData(*w, record.header, source, dataAt, sourcePath);
    w->entryName = nullptr;
    if (!ok) {
        // The buffered bytes from the local record on are dropped; the writer continues after the
        // previous entries.
        w->Discard(headerOffset);
        return kArchiveIoFailed;
    }
    return KeepEntry(*w, record, name.c_str()) ? kArchiveOk : kArchiveIoFailed;
}

} // namespace parcelkit
