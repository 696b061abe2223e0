#include "write/writer.h"

#include "core/operation.h"
#include "format/dostime.h"
#include "format/format.h"
#include "format/records.h"
#include "os/os.h"
#include "write/archive_writer.h"
#include "write/split_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace parcelkit {

namespace {

const char* const kStoredSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};

bool HasSuffixIgnoringCase(const char* name, const char* suffix) {
    const char* dot = std::strrchr(name, '.');
    return dot && EqualsIgnoringCase(dot, suffix);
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
    facts->size = info.size;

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
        if (NeedsZip64(w_.Position() + room, 0))
            room = uint32_t(kMaxArchiveSize - w_.Position());
        *size = room;
        if (room == 0) {
            RecordFailure(w_.operation, PARCELKIT_REASON_ARCHIVE_TOO_LARGE, w_.path.c_str(),
                          w_.entryName);
            return nullptr;
        }
        return w_.buffer + w_.buffered;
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
    DirectoryLayout layout;
    layout.signatures = operation.signatures;
    ArchiveWriter* writer = NewArchiveWriter(path, operation, createNew, layout);
    if (writer) {
        writer->localShift = LocalShift();
        writer->biasMinutes = os::TimeZoneBiasMinutes();
    }
    return writer;
}

namespace {

// The name an entry is stored under, into `storedName` (kMaxPath bytes): "/" between
// components, and a folder's trailing "/". kArchiveBadArgument, with the reason recorded for
// a name too long, when the arguments or the name cannot make an entry.
ArchiveResult StoredNameOf(ArchiveWriter& w, const char* name, const char* sourcePath,
                           int32_t sourceKind, char* storedName, size_t* storedLength) {
    const size_t nameLength = name ? std::strlen(name) : 0;
    if (nameLength == 0 || (sourceKind == kSourceFile && !sourcePath) ||
        (sourceKind != kSourceFile && sourceKind != kSourceFolder))
        return kArchiveBadArgument;
    const bool addSlash =
        sourceKind == kSourceFolder && name[nameLength - 1] != '/' && name[nameLength - 1] != '\\';
    const size_t length = nameLength + (addSlash ? 1 : 0);
    // The name and a folder's trailing "/" must fit the format's name limit.
    if (length > kMaxNameLength) {
        RecordFailure(w.operation, PARCELKIT_REASON_NAME_TOO_LONG, sourcePath, name, 0,
                      uint32_t(length));
        return kArchiveBadArgument;
    }
    std::replace_copy(name, name + nameLength, storedName, '\\', '/');
    if (addSlash)
        storedName[nameLength] = '/';
    storedName[length] = '\0';
    *storedLength = length;
    return kArchiveOk;
}

// The facts of an entry's source: a folder's, a prepared file's, or those of the file opened
// into `source`. kArchiveOpenFailed, with the reason recorded, when the file cannot be opened
// or described.
ArchiveResult SourceFactsOf(ArchiveWriter& w, const char* sourcePath, const char* storedName,
                            bool folder, const PreparedFile* prepared, os::FileHandle* source,
                            SourceFacts* facts) {
    if (folder) {
        *facts = FolderFacts(w);
        return kArchiveOk;
    }
    if (prepared) {
        *facts = prepared->facts;
        return kArchiveOk;
    }
    *source = OpenSource(sourcePath);
    if (!*source) {
        const os::SystemError error = os::LastError();
        RecordFailure(w.operation,
                      error == os::Error::SpecialFile ? PARCELKIT_REASON_SPECIAL_FILE
                                                      : PARCELKIT_REASON_SYSTEM,
                      sourcePath, storedName, error);
        return kArchiveOpenFailed;
    }
    return FileFacts(w, source->get(), sourcePath, storedName, facts) ? kArchiveOk
                                                                      : kArchiveOpenFailed;
}

// The header as it stands before the data is known: sizes announced, CRC open, the data
// descriptor flag set until the local header is completed. Fills the timestamp blocks.
CentralHeader OpeningHeader(const ArchiveWriter& w, uint16_t method, const SourceFacts& facts,
                            size_t nameLength, uint8_t* localExtra, uint8_t* centralExtra) {
    CentralHeader h{};
    h.versionMadeBy = kVersionMadeBy;
    h.versionNeeded = kVersionNeeded;
    h.flags = kFlagDataDescriptor |
              (method == kMethodDeflated ? DeflateLevelFlags(w.operation.deflateLevel) : 0);
    h.method = method;
    h.dosTime = facts.dosTime;
    h.dosDate = facts.dosDate;
    h.compressedSize = method == kMethodStored ? facts.size : 0;
    h.uncompressedSize = facts.size;
    h.nameLength = uint16_t(nameLength);
    h.extraLength = kCentralExtraSize;
    h.externalAttributes = facts.attributes;
    h.localHeaderOffset = w.Position();
    EncodeLocalTimestamps(int32_t(facts.modificationStamp), int32_t(facts.accessStamp),
                          int32_t(facts.creationStamp), localExtra);
    EncodeCentralTimestamps(int32_t(facts.modificationStamp), centralExtra);
    return h;
}

// What an entry's data came to.
struct DataOutcome {
    uint32_t crc = 0;
    uint64_t bytesRead = 0;
};

// Appends a file's data: its prepared bytes, or the opened source stored or deflated (in
// blocks, when large). False when reading, compressing or writing fails.
bool WriteFileData(ArchiveWriter& w, const char* sourcePath, const char* storedName,
                   uint16_t method, uint32_t size, const PreparedFile* prepared, os::File* source,
                   DataOutcome* outcome) {
    if (prepared) {
        outcome->crc = prepared->crc;
        outcome->bytesRead = prepared->bytesRead;
        const bool ok = w.Append(prepared->data.get(), prepared->size);
        if (ProgressObserver* observer = w.operation.observer)
            observer->DataProcessed(uint32_t(prepared->bytesRead));
        return ok;
    }
    SourceReader reader{source, w.compressor.input, w.operation.observer, w.operation};
    ArchiveSink sink(w);
    bool ok;
    if (method == kMethodStored) {
        ok = StoreData(reader, sink);
    } else if (!w.compressor.Start()) {
        // Setting the compressor up fails only for want of memory.
        RecordFailure(w.operation, PARCELKIT_REASON_OUT_OF_MEMORY, w.path.c_str(), nullptr);
        ok = false;
    } else if (IsSplit(size)) {
        const SplitOutcome split =
            DeflateSplit(w.compressor, source, sink, w.helpers, w.operation, w.operation.observer,
                         &reader.bytesRead, &reader.crc);
        if (split == SplitOutcome::OutOfMemory)
            RecordFailure(w.operation, PARCELKIT_REASON_OUT_OF_MEMORY, sourcePath, storedName);
        ok = split == SplitOutcome::Done;
    } else {
        ok = DeflateData(w.compressor, reader, sink);
    }
    outcome->crc = reader.crc;
    outcome->bytesRead = reader.bytesRead;
    return ok;
}

// Completes the local header at `headerOffset` with the CRC-32 and sizes of the data that
// ends at the archive's position: the data descriptor flag goes.
bool CompleteLocalHeader(ArchiveWriter& w, uint64_t headerOffset, const char* storedName,
                         const uint8_t* localExtra, const DataOutcome& data, CentralHeader* h) {
    const uint64_t dataStart = headerOffset + kLocalHeaderSize + h->nameLength + kLocalExtraSize;
    h->flags &= uint16_t(~kFlagDataDescriptor);
    h->crc32 = data.crc;
    h->compressedSize = w.Position() - dataStart;
    h->uncompressedSize = data.bytesRead;
    uint8_t localRecord[kLocalHeaderSize + kMaxPath + kLocalExtraSize];
    const uint32_t size =
        EncodeLocalRecord(w.layout.signatures, *h, storedName, localExtra, localRecord);
    return size != 0 && w.Overwrite(headerOffset, localRecord, size);
}

// Notes what an entry stores otherwise than found: a date the format cannot hold, a file
// that changed size while it was read.
void NoteDifferences(ArchiveWriter& w, const char* storedName, const SourceFacts& facts,
                     bool folder, uint64_t bytesRead) {
    if (facts.modificationRange != DateRange::Within)
        RecordNote(w.operation,
                   facts.modificationRange == DateRange::Before2000 ? EntryNote::DatedBefore2000
                                                                    : EntryNote::DatedAfter2067,
                   storedName);
    if (!folder && bytesRead != facts.size)
        RecordNote(w.operation, EntryNote::SizeChanged, storedName);
}

// Adds an entry whose file data is read from the source now, or, with `prepared`, was read
// and compressed beforehand: both give the same bytes.
ArchiveResult AddEntryFrom(ArchiveWriter* w, const char* name, const char* sourcePath,
                           int32_t sourceKind, const PreparedFile* prepared) {
    if (!w)
        return kArchiveBadArgument;
    char storedName[kMaxPath];
    size_t length = 0;
    ArchiveResult result = StoredNameOf(*w, name, sourcePath, sourceKind, storedName, &length);
    if (result == kArchiveOk)
        result = BeginEntry(*w, storedName);
    const bool folder = sourceKind == kSourceFolder;
    SourceFacts facts{};
    os::FileHandle source;
    if (result == kArchiveOk)
        result = SourceFactsOf(*w, sourcePath, storedName, folder, prepared, &source, &facts);
    if (result != kArchiveOk)
        return result;

    const uint16_t method = MethodOf(storedName, folder);
    EntryRecord record{};
    uint8_t localExtra[kLocalExtraSize];
    CentralHeader& h = record.header;
    h = OpeningHeader(*w, method, facts, length, localExtra, record.centralExtra);
    const uint64_t headerOffset = w->Position();
    w->entryStart = headerOffset;
    w->entryName = storedName;
    uint8_t localRecord[kLocalHeaderSize + kMaxPath + kLocalExtraSize];
    const uint32_t localSize =
        EncodeLocalRecord(w->layout.signatures, h, storedName, localExtra, localRecord);
    DataOutcome data;
    bool ok = localSize != 0 && w->Append(localRecord, localSize) &&
              (folder || WriteFileData(*w, sourcePath, storedName, method, facts.size, prepared,
                                       source.get(), &data));
    source.reset();
    ok = ok && CompleteLocalHeader(*w, headerOffset, storedName, localExtra, data, &h);
    w->entryStart = 0;
    w->entryName = nullptr;
    if (!ok) {
        CheckCancelled(w->operation); // the reason, when the source reader stopped for it
        w->Discard(headerOffset);
        return kArchiveIoFailed;
    }
    if (!KeepEntry(*w, record, storedName))
        return kArchiveIoFailed;
    NoteDifferences(*w, storedName, facts, folder, data.bytesRead);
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

} // namespace parcelkit
