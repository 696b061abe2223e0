// Writes the seed corpus of the fuzz targets: archives packed by the library itself, and
// hand-made archives with the edge cases that the reader accepts or must reject.
//
//   make_fuzz_seeds <folder>   fills <folder>/reader, <folder>/unpack and <folder>/dostime
#include "format.h"
#include "parcelkit.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::string;

namespace {

void Put16(Bytes& out, uint32_t value) {
    out += char(value & 0xFF);
    out += char(value >> 8 & 0xFF);
}
void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

Bytes Deflate(const Bytes& data) {
    z_stream stream{};
    deflateInit2(&stream, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

uint32_t Crc(const Bytes& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

Bytes Timestamps(uint8_t flags, std::vector<int32_t> stamps) {
    Bytes block = "UT";
    Put16(block, uint32_t(1 + 4 * stamps.size()));
    block += char(flags);
    for (int32_t stamp : stamps)
        Put32(block, uint32_t(stamp));
    return block;
}

// One entry of a hand-made archive; the defaults make a valid deflated file entry.
struct Entry {
    std::string name;
    Bytes content;
    uint16_t method = 8;
    uint32_t external = 0x81800020;
    Bytes localExtra = Timestamps(7, {600000000, 600000100, 590000000});
    Bytes centralExtra = Timestamps(7, {600000000});
    // Changes made to the local header or the data after the fields are computed.
    bool dataDescriptor = false; // flag bit 3 with CRC and sizes left 0 in the local header
    int localNameLengthDelta = 0;
    uint16_t localMethod = 0xFFFF; // 0xFFFF: the same as the central header's
    uint32_t crcDelta = 0;
    uint32_t uncompressedDelta = 0;
    bool damageData = false;
};

Bytes Archive(const char* code, const std::vector<Entry>& entries, const Bytes& leading = {},
              const Bytes& comment = {}) {
    Bytes body;
    Bytes central;
    for (const Entry& e : entries) {
        Bytes data = e.method == 8 ? Deflate(e.content) : e.content;
        if (e.damageData && !data.empty())
            data[data.size() / 2] = char(data[data.size() / 2] ^ 0x5A);
        const uint32_t crc = Crc(e.content) + e.crcDelta;
        const uint32_t uncompressed = uint32_t(e.content.size()) + e.uncompressedDelta;
        const uint16_t flags = e.method == 8 ? 2 : 0;
        const uint32_t offset = uint32_t(body.size());
        body.append(code, 4);
        Put16(body, 30);
        Put16(body, flags | (e.dataDescriptor ? 8 : 0));
        Put16(body, e.localMethod == 0xFFFF ? e.method : e.localMethod);
        Put16(body, 0x32D1);
        Put16(body, 0x4E82);
        Put32(body, e.dataDescriptor ? 0 : crc);
        Put32(body, e.dataDescriptor ? 0 : uint32_t(data.size()));
        Put32(body, e.dataDescriptor ? 0 : uncompressed);
        Put16(body, uint32_t(int(e.name.size()) + e.localNameLengthDelta));
        Put16(body, uint32_t(e.localExtra.size()));
        body += e.name + e.localExtra + data;

        central.append(code, 4);
        Put16(central, 0x0A10);
        Put16(central, 30);
        Put16(central, flags);
        Put16(central, e.method);
        Put16(central, 0x32D1);
        Put16(central, 0x4E82);
        Put32(central, crc);
        Put32(central, uint32_t(data.size()));
        Put32(central, uncompressed);
        Put16(central, uint32_t(e.name.size()));
        Put16(central, uint32_t(e.centralExtra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.external);
        Put32(central, offset);
        central += e.name + e.centralExtra;
    }
    Bytes end(code, 4);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, uint32_t(entries.size()));
    Put16(end, uint32_t(entries.size()));
    Put32(end, uint32_t(central.size()));
    Put32(end, uint32_t(body.size()));
    Put16(end, uint32_t(comment.size()));
    return leading + body + central + end + comment;
}

Entry Folder(const std::string& name) {
    Entry e{name, {}};
    e.method = 0;
    e.external = 0x41C00010;
    return e;
}

Entry Stored(const std::string& name, const Bytes& content) {
    Entry e{name, content};
    e.method = 0;
    return e;
}

void Save(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

Bytes Load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// A small tree packed by the library into an archive of each kind, by extension.
std::vector<std::pair<std::string, Bytes>> PackedArchives(const fs::path& work) {
    const fs::path tree = work / "tree";
    Save(tree / "a.txt", "Vorlane label text, repeated: label label label label label\n");
    Save(tree / "sub" / "b.bin", Bytes(300, '\x7F') + Bytes("\x00\x01\x02\xFF", 4));
    Save(tree / "sub" / "deeper" / "empty.txt", "");
    Save(tree / "c.zip", "stored because of its suffix");
    Save(tree / ".hidden", "h");
    fs::create_directories(tree / "empty");
    std::vector<std::pair<std::string, Bytes>> archives;
    for (const auto& [kind, extension] :
         std::vector<std::pair<int, std::string>>{{1, "rel"}, {3, "pat"}, {2, "pkg"}}) {
        const fs::path archive = work / ("packed." + extension);
        if (DoZipOrUnZip(PARCELKIT_PACK, kind, tree.c_str(), archive.c_str()) != 0) {
            std::fprintf(stderr, "packing %s failed\n", archive.c_str());
            std::exit(1);
        }
        archives.emplace_back(extension, Load(archive));
    }
    return archives;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path work = fs::temp_directory_path() / "parcelkit-seeds";
    fs::remove_all(work);
    const auto packed = PackedArchives(work);
    fs::remove_all(work);

    const Bytes text = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    Entry dataDescriptor = Stored("descriptor.txt", text);
    dataDescriptor.dataDescriptor = true;
    Entry otherBlockFirst{"other-block.txt", text};
    otherBlockFirst.localExtra = "XY" + Bytes("\x2C\x01", 2) + Bytes(300, 'x') +
                                 Timestamps(7, {600000000, 600000100, 590000000});
    Entry modificationOnly{"mtime-only.txt", text};
    modificationOnly.localExtra = Timestamps(1, {600000000});
    Entry shortBlock{"short-block.txt", text};
    shortBlock.localExtra = Timestamps(7, {600000000});
    Entry negativeStamp{"negative.txt", text};
    negativeStamp.localExtra = Timestamps(7, {-1, -600000000, INT32_MIN});
    Entry noExtra{"no-extra.txt", text};
    noExtra.localExtra.clear();
    noExtra.centralExtra.clear();
    Entry method12{"method12.txt", text};
    method12.method = 12;
    Entry nameMismatch{"name.txt", text};
    nameMismatch.localNameLengthDelta = 1;
    Entry methodMismatch{"method.txt", text};
    methodMismatch.localMethod = 0;
    Entry damaged{"damaged.txt", text + text + text};
    damaged.damageData = true;
    Entry badCrc{"crc.txt", text};
    badCrc.crcDelta = 1;
    Entry longer = Stored("longer.txt", text);
    longer.uncompressedDelta = 100;
    Entry readOnly{"read-only.txt", text};
    readOnly.external = 0x81000021;

    const std::map<std::string, Bytes> handMade = {
        {"empty", Archive("QXRL", {})},
        {"tiny", "QXRL"},
        {"leading", Archive("QXRL", {{"a.txt", text}, Folder("sub/")}, Bytes(512, '\x11'))},
        {"comment-and-trailing-end",
         Archive("QXRL", {{"a.txt", text}}, {}, "comment QXRL" + Bytes(20, '\0'))},
        {"data-descriptor", Archive("QXRL", {dataDescriptor})},
        {"other-block-first", Archive("QXRL", {otherBlockFirst})},
        {"mtime-only", Archive("QXPT", {modificationOnly, shortBlock})},
        {"negative-stamps", Archive("QXRL", {negativeStamp, noExtra})},
        {"method12", Archive("QXRL", {{"ok.txt", text}, method12})},
        {"header-mismatch", Archive("QXRL", {nameMismatch, methodMismatch})},
        {"damaged-data", Archive("QXRL", {damaged, badCrc, longer})},
        {"folders-and-names", Archive("QXBK", {Folder("sub/"),
                                               Folder("sub"),
                                               {"sub/x/y.txt", text},
                                               readOnly,
                                               Stored("sub\\back.txt", text)})},
        {"names-leaving", Archive("QXRL", {{"../up.txt", text},
                                           {"/abs.txt", text},
                                           {"c:drive.txt", text},
                                           {"sub/../../up2.txt", text}})},
        {"long-name", Archive("QXRL", {{std::string(250, 'n') + ".txt", text}})},
    };

    for (const auto& [extension, archive] : packed)
        Save(out / "reader" / ("packed-" + extension), archive);
    for (const auto& [name, archive] : handMade)
        Save(out / "reader" / name, archive);

    // The unpack target's first byte chooses the kind: 0 release, 1 package, 2 pattern.
    const std::string wrapper = Bytes("ZELKOR\0", 7) + Bytes(505, 'w');
    const Bytes& release = packed[0].second;
    Save(out / "unpack" / "packed-rel", '\0' + release);
    Save(out / "unpack" / "packed-pat", '\2' + packed[1].second);
    Save(out / "unpack" / "packed-pkg", '\1' + packed[2].second);
    Save(out / "unpack" / "wrapped-pkg", '\1' + wrapper + release);
    Save(out / "unpack" / "wrapped-lower-case", "\1zelkor" + wrapper.substr(6) + release);
    Save(out / "unpack" / "wrapped-header-only", '\1' + wrapper);
    Save(out / "unpack" / "not-wrapped-tag", "\1ZELKORX" + wrapper.substr(7) + release);
    Save(out / "unpack" / "names-leaving", '\0' + handMade.at("names-leaving"));
    Save(out / "unpack" / "folders-and-names", '\1' + handMade.at("folders-and-names"));
    Save(out / "unpack" / "damaged-data", '\0' + handMade.at("damaged-data"));

    // Time conversions: FILETIME, DOS date and time, seconds, calendar fields.
    struct TimeSeed {
        const char* name;
        uint64_t fileTime;
        uint16_t date, time;
        int64_t seconds;
        int32_t calendar[6];
    };
    const TimeSeed times[] = {
        {"2019-04-02", 132000541540000000ULL, 0x4E82, 0x32D1, 59 * 86400, {0, 0, 0, 1, 2, 101}},
        {"before-2000", 125911583990000000ULL, 0x2821, 0, -1, {59, 59, 23, 31, 11, 99}},
        {"after-2067", 151000000000000000ULL, 0xFF9F, 0xBF7D, 0x7FFFFFFF, {7, 14, 3, 19, 0, 168}},
        {"leap-day", 0, 0x285D, 0, 366 * 86400, {0, 0, 0, 29, 1, 100}},
    };
    for (const TimeSeed& seed : times) {
        Bytes bytes;
        Put32(bytes, uint32_t(seed.fileTime));
        Put32(bytes, uint32_t(seed.fileTime >> 32));
        Put16(bytes, seed.date);
        Put16(bytes, seed.time);
        Put32(bytes, uint32_t(seed.seconds));
        Put32(bytes, uint32_t(uint64_t(seed.seconds) >> 32));
        for (int32_t field : seed.calendar)
            Put32(bytes, uint32_t(field));
        Save(out / "dostime" / seed.name, bytes);
    }
    return 0;
}
