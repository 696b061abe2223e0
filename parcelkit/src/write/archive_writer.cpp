/*
 * Carries an archive's bytes from its entries to the file. Append and AppendThrough collect bytes
 * in the writer's buffer, and Fits refuses any growth that would need ZIP64 records. Flush and
 * WriteOut put bytes in the file and keep `written` equal to what reached it. A failed write drops
 * every completed entry whose bytes are not all on disk. CloseArchive then rewinds to the last
 * whole entry and writes the central directory over the remains. Overwrite completes an entry's
 * local header after its data, in the buffer or with a seek.
 */
#include "write/archive_writer.h"

#include "core/operation.h"
#include "write/writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace parcelkit {

bool NeedsZip64(uint64_t end, size_t entries) {
    // Either limit alone triggers: Fits passes 0 entries and BeginEntry passes 0 bytes, so each
    // checks only its own limit.
    return end > kMaxArchiveSize || entries > kMaxEntries;
}

namespace {

// Where an entry's bytes end in the archive.
uint64_t EndOf(const CentralHeader& h) {
    // Local header, name, local extra field, then the compressed data.
    return h.localHeaderOffset + kLocalHeaderSize + h.nameLength + kLocalExtraSize +
           h.compressedSize;
}

} // namespace

ArchiveWriter::ArchiveWriter(os::FileHandle output, Operation& operation, const char* path,
                             const DirectoryLayout& layout)
    : output(std::move(output)), operation(operation), layout(layout), path(path),
      compressor(operation.deflateLevel) {}

bool ArchiveWriter::Flush() {
    const uint32_t count = buffered;
    // `buffered` is cleared before the write, so bytes that fail to go out are dropped rather than
    // retried.
    buffered = 0;
    return WriteOut(buffer, count);
}

bool ArchiveWriter::WriteOut(const void* bytes, uint32_t count) {
    uint32_t done = 0;
    // Once a seek has failed, nothing more is written, since the file position is unknown.
    const bool ok =
        !positionLost && os::WriteFile(output.get(), bytes, count, &done) && done == count;
    // A partial write still counts, so `written` and DropUnwrittenEntries see the file as it is.
    written += done;
    if (!ok) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, path.c_str(), nullptr, os::LastError());
        DropUnwrittenEntries();
    }
    return ok;
}

bool ArchiveWriter::MakeRoom() {
    // The entry starts in the file already, or none is being added, so the whole buffer goes out.
    if (entryStart <= written)
        return Flush();
    // With `written` 1000 and `entryStart` 1200, the first 200 buffered bytes go to the file and
    // the entry's bytes move to the front.
    const uint32_t before = uint32_t(entryStart - written);
    const uint32_t keep = buffered - before;
    buffered = before;
    if (!Flush())
        return false;
    std::memmove(buffer, buffer + before, keep);
    buffered = keep;
    return true;
}

void ArchiveWriter::DropUnwrittenEntries() {
    // Entries are popped from the back while they end past `written`. The name pool is cut to each
    // entry's offset so the remaining names stay back to back.
    while (!entries.empty() && EndOf(entries.back().header) > written) {
        names.resize(entries.back().nameOffset);
        entries.pop_back();
    }
}

bool ArchiveWriter::Fits(uint32_t count) {
    if (!NeedsZip64(Position() + count, 0))
        return true;
    RecordFailure(operation, PARCELKIT_REASON_ARCHIVE_TOO_LARGE, path.c_str(), entryName);
    return false;
}

bool ArchiveWriter::Append(const void* bytes, uint32_t count) {
    if (!Fits(count))
        return false;
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        // Fills up to the buffer's end; a full buffer is emptied before more is copied.
        const uint32_t n = std::min(count, kBufferSize - buffered);
        std::memcpy(buffer + buffered, in, n);
        buffered += n;
        in += n;
        count -= n;
        if (buffered == kBufferSize && !MakeRoom())
            return false;
    }
    return true;
}

bool ArchiveWriter::AppendThrough(const void* bytes, uint32_t count) {
    if (count < kBufferSize)
        return Append(bytes, count);
    // Buffered bytes are flushed first so the file keeps the order of the bytes.
    return Fits(count) && Flush() && WriteOut(bytes, count);
}

void ArchiveWriter::Discard(uint64_t offset) {
    // When the entry begins in the file, the whole buffer goes and its part on disk stays; an
    // offset past the buffer's end drops nothing.
    if (offset < written)
        buffered = 0;
    else if (offset - written < buffered)
        buffered = uint32_t(offset - written);
}

bool ArchiveWriter::RewindToLastEntry() {
    const uint64_t end = entries.empty() ? 0 : EndOf(entries.back().header);
    // The failed bytes lie only in the buffer: it is cut to the last entry's end, and nothing
    // needs truncating.
    if (end >= written) {
        buffered = uint32_t(std::min<uint64_t>(end - written, buffered));
        return false;
    }
    buffered = 0;
    written = end;
    // The last entry ending at 5000 with `written` 8000 gives an empty buffer, `written` 5000 and
    // a seek to 5000. A failed seek stops all later writes.
    positionLost = !os::SeekFile(output.get(), end);
    return true;
}

bool ArchiveWriter::Overwrite(uint64_t offset, const uint8_t* bytes, uint32_t count) {
    if (offset >= written) {
        // The bytes are expected to lie wholly within the buffered range.
        std::memcpy(buffer + (offset - written), bytes, count);
        return true;
    }
    // The buffer goes out first so the file is complete before the seek back. Returning to
    // `written` restores the end.
    if (!Flush())
        return false;
    uint32_t done = 0;
    const bool ok = os::SeekFile(output.get(), offset) &&
                    os::WriteFile(output.get(), bytes, count, &done) && done == count;
    if (!os::SeekFile(output.get(), written))
        positionLost = true;
    return ok && !positionLost;
}

ArchiveWriter* NewArchiveWriter(const char* path, Operation& operation, bool createNew,
                                const DirectoryLayout& layout) {
    if (!path)
        return nullptr;
    os::FileHandle output =
        os::OpenOwnedFile(path, os::kWrite, os::kShareNone,
                          createNew ? os::kCreateNew : os::kCreateAlways, os::kAttrNormal);
    if (!output) {
        // A name that is taken is no failure yet: the caller tries another.
        if (!(createNew && os::LastError() == os::Error::AlreadyExists))
            RecordFailure(operation, PARCELKIT_REASON_SYSTEM, path, nullptr, os::LastError());
        return nullptr;
    }
    try {
        return new ArchiveWriter(std::move(output), operation, path, layout);
    } catch (const std::bad_alloc&) {
        // A file this call made goes again; one it replaced is gone either way.
        output.reset();
        // The handle is released before the delete, because the file was opened without sharing.
        if (createNew)
            os::DeleteFile(path);
        RecordFailure(operation, PARCELKIT_REASON_OUT_OF_MEMORY, path, nullptr);
        return nullptr;
    }
}

ArchiveResult BeginEntry(ArchiveWriter& w, const char* storedName) {
    // The cancel check comes first, so the observer never hears of an entry that does not begin.
    if (CheckCancelled(w.operation))
        return kArchiveIoFailed;
    if (ProgressObserver* observer = w.operation.observer)
        observer->EntryStarted(storedName);
    // `+ 1` counts the entry about to begin.
    if (NeedsZip64(0, w.entries.size() + 1)) {
        RecordFailure(w.operation, PARCELKIT_REASON_ENTRY_COUNT, w.path.c_str(), storedName, 0,
                      kMaxEntries);
        return kArchiveIoFailed;
    }
    return kArchiveOk;
}

uint32_t EncodeLocalRecord(const SignatureSet& signatures, const CentralHeader& header,
                           const char* name, const uint8_t* localExtra, uint8_t* out) {
    if (!EncodeLocalHeader(LocalHeaderOf(signatures, header), out))
        return 0;
    std::memcpy(out + kLocalHeaderSize, name, header.nameLength);
    std::memcpy(out + kLocalHeaderSize + header.nameLength, localExtra, kLocalExtraSize);
    return kLocalHeaderSize + header.nameLength + kLocalExtraSize;
}

bool KeepEntry(ArchiveWriter& w, const EntryRecord& record, const char* storedName) {
    try {
        EntryRecord kept = record;
        kept.nameOffset = uint32_t(w.names.size());
        // The name is stored without a terminator; its length lives in the header.
        w.names.insert(w.names.end(), storedName, storedName + record.header.nameLength);
        w.entries.push_back(kept);
    } catch (const std::bad_alloc&) {
        RecordFailure(w.operation, PARCELKIT_REASON_OUT_OF_MEMORY, w.path.c_str(), storedName);
        return false;
    }
    return true;
}

ArchiveResult CloseArchive(ArchiveWriter* w) {
    if (!w)
        return kArchiveBadArgument;

    // The entries' own bytes go out first: should that fail, the entries cut short leave
    // the list, and the directory still describes what is whole on disk.
    const bool entriesWritten = w->Flush();
    const bool cut = w->RewindToLastEntry();
    // The directory starts where the rewind left the end.
    w->layout.start = w->Position();
    const bool ok =
        WriteCentralDirectory(
            w->layout, w->entries.size(),
            [w](size_t i) {
                const EntryRecord& record = w->entries[i];
                return DirectoryEntry{record.header, w->names.data() + record.nameOffset,
                                      record.centralExtra};
            },
            [w](const void* bytes, uint32_t count) { return w->Append(bytes, count); }) &&
        w->Flush() && (!cut || os::TruncateFile(w->output.get()));

    // The writer goes whatever the result, so `w` must not be used after this call.
    delete w;
    return ok && entriesWritten ? kArchiveOk : kArchiveIoFailed;
}

} // namespace parcelkit
