#include "write/writer.h"

#include "core/operation.h"
#include "format/dostime.h"
#include "format/format.h"
#include "format/records.h"
#include "os/os.h"
#include "write/split_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace parcelkit {

namespace {

const char* const kStoredSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

// One completed entry, kept until the central directory is written.
struct EntryRecord {
    CentralHeader header; // every header value; the local header repeats its fields
    uint32_t nameOffset;  // where the stored name begins in the writer's name pool
    uint8_t centralExtra[kCentralExtraSize];
};

} // namespace

// The state of one archive being written. Bytes go to the archive through `buffer`, which
// holds what has not been written yet, so that the records of small entries reach the file
// in few large writes; `written` bytes are in the file, and the next record starts at
// written + buffered.
struct ArchiveWriter {
    ArchiveWriter(os::FileHandle output, Operation& operation, const char* path)
        : output(std::move(output)), operation(operation), signatures(operation.signatures),
          path(path), compressor(operation.deflateLevel) {}
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    os::FileHandle output; // held without sharing until the writer goes
    Operation& operation;
    const SignatureSet signatures; // those of the operation when the archive was created
    const std::string path;
    uint64_t written = 0;
    uint32_t buffered = 0;
    bool positionLost = false; // a seek failed: the file position is unknown
    // Where the entry being added begins: its local header is completed once its data is
    // written. 0 when no entry is being added (or the first one is).
    uint64_t entryStart = 0;
    // The time zone at the moment of packing: the shift from UTC to local time (daylight
    // saving included) applied to every file time, and the standard bias that moves stamps
    // back towards UTC.
    int64_t localShift = 0;
    int32_t biasMinutes = 0;
    std::vector<EntryRecord> entries;
    std::vector<char> names; // the stored names of the entries, back to back
    Compressor compressor;
    BlockHelpers* helpers = nullptr; // threads that compress blocks of large files with it
    uint8_t buffer[kBufferSize];

    uint64_t Position() const { return written + buffered; }

    // Writes the buffered bytes to the file. On failure the file keeps what did get written,
    // the rest is dropped, and so are the completed entries whose bytes did not all reach
    // the file: the central directory lists only entries that are whole on disk.
    bool Flush() {
        uint32_t done = 0;
        const bool ok = !positionLost && os::WriteFile(output.get(), buffer, buffered, &done) &&
                        done == buffered;
        written += done;
        buffered = 0;
        if (!ok) {
            RecordFailure(operation, PARCELKIT_REASON_SYSTEM, path.c_str(), nullptr,
                          os::LastError());
            DropUnwrittenEntries();
        }
        return ok;
    }

    // Empties the full buffer. When the entry being added begins inside the buffer after
    // other bytes, only those go to the file and the entry's bytes move to the front: its
    // local header is then completed in the buffer, without a seek back in the file.
    bool MakeRoom() {
        if (entryStart <= written)
            return Flush();
        const uint32_t before = uint32_t(entryStart - written);
        const uint32_t keep = buffered - before;
        buffered = before;
        if (!Flush())
            return false;
        std::memmove(buffer, buffer + before, keep);
        buffered = keep;
        return true;
    }

    void DropUnwrittenEntries() {
        while (!entries.empty()) {
            const CentralHeader& h = entries.back().header;
            const uint64_t end = uint64_t(h.localHeaderOffset) + kLocalHeaderSize + h.nameLength +
                                 kLocalExtraSize + h.compressedSize;
            if (end <= written)
                break;
            names.resize(entries.back().nameOffset);
            entries.pop_back();
        }
    }

    // Appends bytes to the archive. Refuses, writing nothing, when the archive would reach
    // 4 GiB: no offset or size of the format could then describe it.
    bool Append(const void* bytes, uint32_t count) {
        if (Position() + count > kMaxArchiveSize) {
            RecordFailure(operation, PARCELKIT_REASON_ARCHIVE_TOO_LARGE, path.c_str(), nullptr);
            return false;
        }
        const auto* in = static_cast<const uint8_t*>(bytes);
        while (count > 0) {
            const uint32_t n = count < kBufferSize - buffered ? count : kBufferSize - buffered;
            std::memcpy(buffer + buffered, in, n);
            buffered += n;
            in += n;
            count -= n;
            if (buffered == kBufferSize && !MakeRoom())
                return false;
        }
        return true;
    }

    // Drops the buffered bytes of a failed entry that begins at `offset`: the archive goes on
    // after the entries before it, or where the file ends when part of the entry is there.
    void Discard(uint64_t offset) {
        if (offset < written)
            buffered = 0;
        else if (offset - written < buffered)
            buffered = uint32_t(offset - written);
    }

    // Moves the end of the archive back to the end of the last entry in the list, over the
    // bytes of a failed entry after it, so that the central directory takes their place in
    // space the file already holds: on a full disk there is no other. True when the file
    // holds bytes beyond the new end, which must be cut off once the archive is complete.
    bool RewindToLastEntry() {
        uint64_t end = 0;
        if (!entries.empty()) {
            const CentralHeader& h = entries.back().header;
            end = uint64_t(h.localHeaderOffset) + kLocalHeaderSize + h.nameLength +
                  kLocalExtraSize + h.compressedSize;
        }
        if (end >= written) {
            buffered = uint32_t(std::min<uint64_t>(end - written, buffered));
            return false;
        }
        buffered = 0;
        written = end;
        positionLost = !os::SeekFile(output.get(), end);
        return true;
    }

    // Writes bytes at an earlier offset, in the buffer while they are still there, else in
    // the file, and returns to the end.
    bool Overwrite(uint64_t offset, const uint8_t* bytes, uint32_t count) {
        if (offset >= written) {
            std::memcpy(buffer + (offset - written), bytes, count);
            return true;
        }
        if (!Flush())
            return false;
        uint32_t done = 0;
        const bool ok = os::SeekFile(output.get(), offset) &&
                        os::WriteFile(output.get(), bytes, count, &done) && done == count;
        if (!os::SeekFile(output.get(), written))
            positionLost = true;
        return ok && !positionLost;
    }
};

namespace {

bool HasSuffixIgnoringCase(const char* name, const char* suffix) {
    const char* dot = std::strrchr(name, '.');
    return dot && EqualsIgnoringCase(dot, suffix);
}

// The local header with its name and extra field, as it goes into the archive.
uint32_t EncodeLocalRecord(const SignatureSet& signatures, const CentralHeader& header,
                           const char* name, const uint8_t* localExtra, uint8_t* out) {
    EncodeLocalHeader(LocalHeaderOf(signatures, header), out);
    std::memcpy(out + kLocalHeaderSize, name, header.nameLength);
    std::memcpy(out + kLocalHeaderSize + header.nameLength, localExtra, kLocalExtraSize);
    return kLocalHeaderSize + header.nameLength + kLocalExtraSize;
}

// The shift from UTC to local time now, daylight saving included, in whole seconds (the
// two clock readings may straddle a millisecond).
int64_t LocalShift() {
    const int64_t utc = int64_t(os::SystemTimeAsFileTime());
    const int64_t local = int64_t(os::LocalTimeAsFileTime());
    const int64_t units = int64_t(kFileTimeUnitsPerSecond);
    const int64_t difference = local - utc;
    const int64_t rounded = (difference >= 0 ? difference + units / 2 : difference - units / 2);
    return rounded / units * units;
}

uint64_t Shifted(uint64_t fileTime, int64_t shift) {
    if (shift < 0 && fileTime < uint64_t(-shift))
        return 0;
    return fileTime + uint64_t(shift);
}

// A stamp of a local file time: its date held to 2000-01-01 ... 2067-12-31, counted from
// 2000 and moved by the time zone's standard bias towards UTC.
int64_t StampOf(uint64_t localFileTime, int32_t biasMinutes) {
    return CalendarToEpochSeconds(FileTimeToClampedCalendar(localFileTime)) +
           int64_t(biasMinutes) * 60;
}

void SetDosDateTime(uint64_t localFileTime, SourceFacts* facts) {
    const FileTimeParts parts = FileTimeOf(localFileTime);
    ConvertFileTimeToDosDateTime(&parts, &facts->dosDate, &facts->dosTime);
}

// A folder entry carries the moment it is added, in local time.
SourceFacts FolderFacts(const ArchiveWriter& w) {
    SourceFacts facts{};
    const uint64_t now = Shifted(os::SystemTimeAsFileTime(), w.localShift);
    facts.attributes = kExternalFolderEntry;
    SetDosDateTime(now, &facts);
    facts.modificationStamp = StampOf(now, w.biasMinutes);
    facts.accessStamp = facts.modificationStamp;
    facts.creationStamp = facts.modificationStamp;
    return facts;
}

enum class FactsOutcome { Read, Unreadable, TooLarge };

// The facts of a source file, from its information.
FactsOutcome ReadFileFacts(const ArchiveWriter& w, os::File* file, SourceFacts* facts) {
    os::FileInfo info{};
    if (!os::GetFileInfo(file, &info))
        return FactsOutcome::Unreadable;
    if (info.size > kMaxEntrySize)
        return FactsOutcome::TooLarge;
    const uint32_t dosBits = info.attributes & (os::kAttrReadOnly | os::kAttrHidden |
                                                os::kAttrSystem | os::kAttrArchive);
    facts->attributes = dosBits | kExternalUnixRegular | kExternalOwnerRead;
    if (!(info.attributes & os::kAttrReadOnly))
        facts->attributes |= kExternalOwnerWrite;
    if (info.executable)
        facts->attributes |= kExternalOwnerExecute;
    facts->size = uint32_t(info.size);

    const uint64_t writeTime = Shifted(info.writeTime, w.localShift);
    facts->modificationRange = DateRangeOf(writeTime);
    SetDosDateTime(writeTime, facts);
    facts->modificationStamp = StampOf(writeTime, w.biasMinutes);
    facts->accessStamp = StampOf(Shifted(info.accessTime, w.localShift), w.biasMinutes);
    facts->creationStamp = StampOf(Shifted(info.creationTime, w.localShift), w.biasMinutes);
    return FactsOutcome::Read;
}

// The facts of a source file; false, with the reason recorded, when its information cannot be
// read or it is too large for the format.
bool FileFacts(ArchiveWriter& w, os::File* file, const char* path, const char* name,
               SourceFacts* facts) {
    switch (ReadFileFacts(w, file, facts)) {
    case FactsOutcome::Read:
        return true;
    case FactsOutcome::Unreadable:
        RecordFailure(w.operation, PARCELKIT_REASON_SYSTEM, path, name, os::LastError());
        return false;
    case FactsOutcome::TooLarge:
        RecordFailure(w.operation, PARCELKIT_REASON_FILE_TOO_LARGE, path, name);
        return false;
    }
    return false;
}

// Opens an entry's source file as every reader of it does: others may read it, not write it.
// Sources come from the pack's walk, which lists them as files.
os::FileHandle OpenSource(const char* sourcePath) {
    return os::OpenOwnedFile(sourcePath, os::kRead, os::kShareRead, os::kOpenExisting,
                             os::kAttrNormal | os::kFlagListedFile);
}

// Reads a source file block by block into a compressor's input buffer, keeping the CRC-32
// and the count of the bytes read, and telling the observer, when there is one, of each block.
// Before each block it looks at the operation's cancel flag.
struct SourceReader {
    os::File* file;
    uint8_t* input;
    ProgressObserver* observer;
    const Operation& operation;
    uint32_t crc = 0;
    uint64_t bytesRead = 0;

    // The next block; *end is set when it reaches the end of the file (a read fills the
    // buffer unless the file ends). A read error fails the entry rather than cutting its data
    // short unnoticed, and so does a cancel.
    bool Next(uint32_t* n, bool* end) {
        if (CancelRequested(operation))
            return false;
        if (!os::ReadFile(file, input, kBufferSize, n))
            return false;
        *end = *n < kBufferSize;
        bytesRead += *n;
        if (observer)
            observer->DataProcessed(*n);
        if (bytesRead > kMaxEntrySize)
            return false;
        crc = uint32_t(crc32(crc, input, *n));
        return true;
    }
};

// The archive's buffer: a full buffer goes to the file. The archive may not reach 4 GiB.
class ArchiveSink final : public DataSink {
  public:
    explicit ArchiveSink(ArchiveWriter& writer) : w_(writer) {}
    uint8_t* Room(uint32_t* size) override {
        uint32_t room = kBufferSize - w_.buffered;
        if (w_.Position() + room > kMaxArchiveSize)
            room = uint32_t(kMaxArchiveSize - w_.Position());
        *size = room;
        return room ? w_.buffer + w_.buffered : nullptr;
    }
    bool Commit(uint32_t count) override {
        w_.buffered += count;
        return w_.buffered < kBufferSize || w_.MakeRoom();
    }

  private:
    ArchiveWriter& w_;
};

bool StoreData(SourceReader& source, DataSink& sink) {
    for (bool end = false; !end;) {
        uint32_t n = 0;
        if (!source.Next(&n, &end))
            return false;
        for (uint32_t done = 0; done < n;) {
            uint32_t room = 0;
            uint8_t* at = sink.Room(&room);
            if (!at)
                return false;
            const uint32_t piece = std::min(room, n - done);
            std::memcpy(at, source.input + done, piece);
            if (!sink.Commit(piece))
                return false;
            done += piece;
        }
    }
    return true;
}

// Runs the started compressor over the whole source: one raw deflate stream, fed block by
// block and finished with the last block, written straight into the sink's room.
bool DeflateData(Compressor& compressor, SourceReader& source, DataSink& sink) {
    z_stream& s = compressor.stream;
    for (;;) {
        uint32_t n = 0;
        bool end = false;
        if (!source.Next(&n, &end))
            return false;
        const int flush = end ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = source.input;
        s.avail_in = n;
        int status;
        bool full;
        do {
            uint32_t room = 0;
            s.next_out = sink.Room(&room);
            if (!s.next_out)
                return false;
            s.avail_out = room;
            status = deflate(&s, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            full = s.avail_out == 0;
            if (!sink.Commit(room - s.avail_out))
                return false;
        } while (full && status != Z_STREAM_END);
        if (flush == Z_FINISH)
            return status == Z_STREAM_END;
    }
}

uint16_t MethodOf(const char* name, bool folder) {
    return (folder || HasStoredSuffix(name)) ? kMethodStored : kMethodDeflated;
}

} // namespace

bool HasStoredSuffix(const char* name) {
    for (const char* suffix : kStoredSuffixes)
        if (HasSuffixIgnoringCase(name, suffix))
            return true;
    return false;
}

ArchiveWriter* CreateArchive(const char* path, Operation& operation, bool createNew) {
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
    ArchiveWriter* writer = nullptr;
    try {
        writer = new ArchiveWriter(std::move(output), operation, path);
    } catch (const std::bad_alloc&) {
        // A file this call made goes again (one it replaced is gone either way) before the
        // want of memory goes on to the caller.
        output.reset();
        if (createNew)
            os::DeleteFile(path);
        throw;
    }
    writer->localShift = LocalShift();
    writer->biasMinutes = os::TimeZoneBiasMinutes();
    return writer;
}

namespace {

// Adds an entry whose file data is read from the source now, or, with `prepared`, was read
// and compressed beforehand: both give the same bytes.
ArchiveResult AddEntryFrom(ArchiveWriter* w, const char* name, const char* sourcePath,
                           int32_t sourceKind, const PreparedFile* prepared) {
    if (!w)
        return kArchiveBadArgument;

    EntryRecord record{};
    char storedName[kMaxPath];
    uint8_t localExtra[kLocalExtraSize];
    const size_t nameLength = name ? std::strlen(name) : 0;
    if (nameLength == 0 || (sourceKind == kSourceFile && !sourcePath) ||
        (sourceKind != kSourceFile && sourceKind != kSourceFolder))
        return kArchiveBadArgument;
    // The name and a folder's trailing "/" must fit the format's name limit.
    if (nameLength > kMaxNameLength) {
        RecordFailure(w->operation, PARCELKIT_REASON_NAME_TOO_LONG, sourcePath, name, 0,
                      uint32_t(nameLength));
        return kArchiveBadArgument;
    }
    std::memcpy(storedName, name, nameLength + 1);
    size_t length = nameLength;
    for (size_t i = 0; i < length; ++i)
        if (storedName[i] == '\\')
            storedName[i] = '/';
    if (sourceKind == kSourceFolder && storedName[length - 1] != '/') {
        if (length + 1 > kMaxNameLength) {
            RecordFailure(w->operation, PARCELKIT_REASON_NAME_TOO_LONG, sourcePath, name, 0,
                          uint32_t(length + 1));
            return kArchiveBadArgument;
        }
        storedName[length++] = '/';
        storedName[length] = '\0';
    }
    if (CheckCancelled(w->operation))
        return kArchiveIoFailed;
    if (ProgressObserver* observer = w->operation.observer)
        observer->EntryStarted(storedName);
    if (w->entries.size() >= kMaxEntries) {
        RecordFailure(w->operation, PARCELKIT_REASON_ENTRY_COUNT, w->path.c_str(), storedName, 0,
                      kMaxEntries);
        return kArchiveIoFailed;
    }

    const bool folder = sourceKind == kSourceFolder;
    const uint16_t method = MethodOf(storedName, folder);

    SourceFacts facts{};
    os::FileHandle source;
    if (folder) {
        facts = FolderFacts(*w);
    } else if (prepared) {
        facts = prepared->facts;
    } else {
        source = OpenSource(sourcePath);
        if (!source) {
            const os::SystemError error = os::LastError();
            RecordFailure(w->operation,
                          error == os::Error::SpecialFile ? PARCELKIT_REASON_SPECIAL_FILE
                                                          : PARCELKIT_REASON_SYSTEM,
                          sourcePath, storedName, error);
            return kArchiveOpenFailed;
        }
        if (!FileFacts(*w, source.get(), sourcePath, storedName, &facts))
            return kArchiveOpenFailed;
    }

    // The header as it stands before the data is known: sizes announced, CRC open.
    CentralHeader& h = record.header;
    h.versionMadeBy = kVersionMadeBy;
    h.versionNeeded = kVersionNeeded;
    h.flags = kFlagDataDescriptor |
              (method == kMethodDeflated ? DeflateLevelFlags(w->operation.deflateLevel) : 0);
    h.method = method;
    h.dosTime = facts.dosTime;
    h.dosDate = facts.dosDate;
    h.compressedSize = method == kMethodStored ? facts.size : 0;
    h.uncompressedSize = facts.size;
    h.nameLength = uint16_t(length);
    h.extraLength = kCentralExtraSize;
    h.externalAttributes = facts.attributes;
    h.localHeaderOffset = uint32_t(w->Position());
    EncodeLocalTimestamps(int32_t(facts.modificationStamp), int32_t(facts.accessStamp),
                          int32_t(facts.creationStamp), localExtra);
    EncodeCentralTimestamps(int32_t(facts.modificationStamp), record.centralExtra);

    const uint64_t headerOffset = w->Position();
    w->entryStart = headerOffset;
    uint8_t localRecord[kLocalHeaderSize + kMaxPath + kLocalExtraSize];
    uint32_t localSize = EncodeLocalRecord(w->signatures, h, storedName, localExtra, localRecord);
    bool ok = w->Append(localRecord, localSize);

    uint32_t crc = 0;
    uint64_t bytesRead = 0;
    const uint64_t dataStart = w->Position();
    if (ok && prepared) {
        ok = w->Append(prepared->data.get(), prepared->size);
        crc = prepared->crc;
        bytesRead = prepared->bytesRead;
        if (ProgressObserver* observer = w->operation.observer)
            observer->DataProcessed(uint32_t(bytesRead));
    } else if (ok && !folder) {
        SourceReader reader{source.get(), w->compressor.input, w->operation.observer, w->operation};
        ArchiveSink sink(*w);
        if (method == kMethodStored) {
            ok = StoreData(reader, sink);
        } else if (!w->compressor.Start()) {
            // Setting the compressor up fails only for want of memory.
            RecordFailure(w->operation, PARCELKIT_REASON_OUT_OF_MEMORY, w->path.c_str(), nullptr);
            ok = false;
        } else if (IsSplit(facts.size)) {
            const SplitOutcome outcome =
                DeflateSplit(w->compressor, source.get(), sink, w->helpers, w->operation,
                             w->operation.observer, &reader.bytesRead, &reader.crc);
            if (outcome == SplitOutcome::OutOfMemory)
                RecordFailure(w->operation, PARCELKIT_REASON_OUT_OF_MEMORY, sourcePath, storedName);
            ok = outcome == SplitOutcome::Done;
        } else {
            ok = DeflateData(w->compressor, reader, sink);
        }
        crc = reader.crc;
        bytesRead = reader.bytesRead;
    }
    source.reset();

    if (ok) {
        h.flags &= uint16_t(~kFlagDataDescriptor);
        h.crc32 = crc;
        h.compressedSize = uint32_t(w->Position() - dataStart);
        h.uncompressedSize = uint32_t(bytesRead);
        localSize = EncodeLocalRecord(w->signatures, h, storedName, localExtra, localRecord);
        ok = w->Overwrite(headerOffset, localRecord, localSize);
    }
    w->entryStart = 0;
    if (!ok) {
        CheckCancelled(w->operation); // the reason, when the source reader stopped for it
        w->Discard(headerOffset);
        return kArchiveIoFailed;
    }
    // Without memory for its directory record the entry cannot be listed: the want of memory
    // goes on to the caller, as from the rest of the entry's work.
    record.nameOffset = uint32_t(w->names.size());
    w->names.insert(w->names.end(), storedName, storedName + length);
    w->entries.push_back(record);
    // Stored otherwise than found: a date the format cannot hold, a file that changed size.
    if (facts.modificationRange != DateRange::Within)
        RecordNote(w->operation,
                   facts.modificationRange == DateRange::Before2000 ? EntryNote::DatedBefore2000
                                                                    : EntryNote::DatedAfter2067,
                   storedName);
    if (!folder && bytesRead != facts.size)
        RecordNote(w->operation, EntryNote::SizeChanged, storedName);
    return kArchiveOk;
}

} // namespace

void SetBlockHelpers(ArchiveWriter* w, BlockHelpers* helpers) {
    w->helpers = helpers;
}

ArchiveResult AddEntry(ArchiveWriter* w, const char* name, const char* sourcePath,
                       int32_t sourceKind) {
    return AddEntryFrom(w, name, sourcePath, sourceKind, nullptr);
}

ArchiveResult AddPreparedEntry(ArchiveWriter* w, const char* name, const char* sourcePath,
                               const PreparedFile& prepared) {
    return AddEntryFrom(w, name, sourcePath, kSourceFile, &prepared);
}

struct FilePreparer::State {
    explicit State(const ArchiveWriter& w) : writer(w), compressor(w.operation.deflateLevel) {}
    const ArchiveWriter& writer;
    Compressor compressor;
    os::FileHandle source;
    uint16_t method = kMethodStored;
    uint64_t capacity = 0;
    SourceFacts facts{};
};

FilePreparer::FilePreparer(const ArchiveWriter* writer) : state_(new State(*writer)) {}

FilePreparer::~FilePreparer() {
    Close();
}

bool FilePreparer::Open(const char* sourcePath, const char* name, uint64_t* memory) {
    Close();
    State& s = *state_;
    s.source = OpenSource(sourcePath);
    if (!s.source || ReadFileFacts(s.writer, s.source.get(), &s.facts) != FactsOutcome::Read ||
        !s.compressor.Start()) {
        Close();
        return false;
    }
    s.method = MethodOf(name, false);
    // One byte more than the data can take: a file that grew while it was read fills it, and
    // is left to the writer.
    const uint64_t bound =
        s.method == kMethodStored ? s.facts.size : DeflatedBound(s.compressor, s.facts.size);
    s.capacity = bound + 1;
    // A file deflated in blocks also holds one block while it is read.
    const bool split = s.method == kMethodDeflated && IsSplit(s.facts.size);
    *memory = s.capacity + (split ? SplitBlockMemory(s.compressor) : 0);
    return true;
}

bool FilePreparer::Prepare(PreparedFile* out) {
    State& s = *state_;
    if (!s.source)
        return false;
    const uint64_t capacity = s.capacity;
    if (capacity > kMaxArchiveSize)
        return false;
    if (out->data.size() < capacity && !out->data.Allocate(capacity))
        return false;
    SourceReader reader{s.source.get(), s.compressor.input, nullptr, s.writer.operation};
    MemorySink sink(out->data.get(), uint32_t(capacity));
    bool ok;
    if (s.method == kMethodStored)
        ok = StoreData(reader, sink);
    else if (IsSplit(s.facts.size))
        ok = DeflateSplit(s.compressor, s.source.get(), sink, nullptr, s.writer.operation, nullptr,
                          &reader.bytesRead, &reader.crc) == SplitOutcome::Done;
    else // the compressor may have compressed blocks for the writer since the open
        ok = s.compressor.Start() && DeflateData(s.compressor, reader, sink);
    Close();
    if (!ok || sink.used() == capacity)
        return false;
    out->facts = s.facts;
    out->crc = reader.crc;
    out->bytesRead = reader.bytesRead;
    out->size = sink.used();
    return true;
}

bool FilePreparer::CompressBlock(DeflateBlock& block) {
    return parcelkit::CompressBlock(state_->compressor, block);
}

void FilePreparer::Close() {
    state_->source.reset();
}

ArchiveResult CloseArchive(ArchiveWriter* w) {
    if (!w)
        return kArchiveBadArgument;

    // The entries' own bytes go out first: should that fail, the entries cut short leave
    // the list, and the directory still describes what is whole on disk.
    const bool entriesWritten = w->Flush();
    const bool cut = w->RewindToLastEntry();
    DirectoryLayout layout;
    layout.signatures = w->signatures;
    layout.start = w->Position();
    const bool ok =
        WriteCentralDirectory(
            layout, w->entries.size(),
            [w](size_t i) {
                const EntryRecord& record = w->entries[i];
                return DirectoryEntry{record.header, w->names.data() + record.nameOffset,
                                      record.centralExtra};
            },
            [w](const void* bytes, uint32_t count) { return w->Append(bytes, count); }) &&
        w->Flush() && (!cut || os::TruncateFile(w->output.get()));

    delete w;
    return ok && entriesWritten ? kArchiveOk : kArchiveIoFailed;
}

} // namespace parcelkit
