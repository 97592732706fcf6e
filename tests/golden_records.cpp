/*
 * Cuts a run's output into records, reduces each to a two-digit digest and finds where a run first
 * departs from its baseline. Records picks the way to cut by the end of the label; DigestLines
 * writes the digests as indented text, ReadDigests reads that text back, and FirstDifference holds
 * it against digests taken afresh from the run's records. The records cover the input from first
 * byte to last, leftovers included, so a changed byte always lies in some record.
 */
#include "golden_records.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace golden {
namespace {

// One byte of 64-bit FNV-1a, folded: a record that differs shows a different digest but for
// one time in 256.
std::string Digest(const std::string& bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    // The three steps fold all eight bytes of the hash into the lowest one, so the digest does not
    // rest on the low bits alone.
    hash ^= hash >> 32;
    hash ^= hash >> 16;
    hash ^= hash >> 8;
    char text[3];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(hash & 0xFF));
    return text;
}

// The size is compared first, as the subtraction would wrap round for a text shorter than its
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads up to four bytes, lowest first, by starting from the highest: 11 2B gives 0x2B11, or
// 11025. The caller makes sure the bytes are there.
uint32_t Little(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (unsigned char c : text)
        shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    return shown;
}

std::vector<Record> Lines(const std::string& bytes) {
    std::vector<Record> records;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        // The newline stays in the record's bytes, though not in what is shown, so losing only the
        // final newline changes the digest.
        end = end == std::string::npos ? bytes.size() : end + 1;
        std::string line = bytes.substr(at, end - at);
        std::string shown = Printable(line.substr(0, line.size() - (line.back() == '\n')));
        records.push_back(
            {"line " + std::to_string(records.size() + 1), std::move(shown), std::move(line)});
        at = end;
    }
    return records;
}

// Screen records: time (8 bytes), mode, columns, rows, then the cells.
std::vector<Record> Screens(const std::string& bytes) {
    std::vector<Record> records;
    size_t at = 0;
    // Eight bytes of time and three of mode and size must be there before they can be read.
    while (at + 11 <= bytes.size()) {
        const uint64_t ns =
            static_cast<uint64_t>(Little(bytes, at + 4, 4)) << 32 | Little(bytes, at, 4);
        const int columns = static_cast<unsigned char>(bytes[at + 9]);
        const int rows = static_cast<unsigned char>(bytes[at + 10]);
        // Two bytes a cell: a 40x25 screen takes 11 + 2000 = 2011 bytes.
        const size_t length = 11 + static_cast<size_t>(columns) * rows * 2;
        // A screen cut short is not shown as one; its bytes become the last record below.
        if (at + length > bytes.size())
            break;
        char name[64];
        std::snprintf(name, sizeof name, "screen %zu at %.6f s", records.size() + 1, ns / 1e9);
        std::string shown;
        // Draws the character bytes only. A screen that differs just in its attributes is still
        // named, but its picture looks the same.
        for (int row = 0; row < rows; ++row) {
            shown += "|";
            for (int column = 0; column < columns; ++column) {
                unsigned char c =
                    static_cast<unsigned char>(bytes[at + 11 + 2 * (row * columns + column)]);
                shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            }
            shown += "|\n";
        }
        records.push_back({name, shown, bytes.substr(at, length)});
        at += length;
    }
    if (at < bytes.size())
        records.push_back({"the bytes after the last whole screen", "", bytes.substr(at)});
    return records;
}

// A WAV file: its header, then blocks of its sound data.
std::vector<Record> Sound(const std::string& bytes) {
    constexpr size_t kBlockBytes = 256;
    std::vector<Record> records;
    size_t data = std::string::npos;
    uint32_t rate = 0;
    uint32_t frame_bytes = 1;
    uint32_t bits = 8;
    // Walks the chunks, starting after the 12 bytes of "RIFF", size and "WAVE". Each has a
    // four-letter name and a length before its contents.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t length = Little(bytes, at + 4, 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            rate = Little(bytes, at + 12, 4);
            // At least 1, because the frame number below is a division by it.
            frame_bytes = std::max<uint32_t>(1, Little(bytes, at + 20, 2));
            bits = Little(bytes, at + 22, 2);
        }
        if (id == "data") {
            data = at + 8;
            break;
        }
        // Chunks of odd length are padded to an even one.
        at += 8 + length + (length & 1);
    }
    // Without a data chunk there are no samples to number, so the bytes are cut at newlines like
    // text.
    if (data == std::string::npos)
        return Lines(bytes);
    records.push_back({"the WAV header", "", bytes.substr(0, data)});
    for (size_t at = data; at < bytes.size(); at += kBlockBytes) {
        const std::string block = bytes.substr(at, kBlockBytes);
        // Counts frames, not bytes: with 4-byte frames the block at byte 256 starts at frame 64.
        const size_t frame = (at - data) / frame_bytes;
        char name[80];
        std::snprintf(name, sizeof name, "samples from offset %zu (%.6f s)", frame,
                      rate ? static_cast<double>(frame) / rate : 0.0);
        std::string shown;
        // Samples of up to 8 bits are read as unsigned bytes, wider ones as signed 16-bit values.
        // The first 16 of a block are shown, whatever their channel.
        const size_t sample_bytes = bits > 8 ? 2 : 1;
        for (size_t i = 0; i + sample_bytes <= block.size() && i < 16 * sample_bytes;
             i += sample_bytes) {
            const int value = sample_bytes == 2
                                  ? static_cast<int16_t>(Little(block, i, 2))
                                  : static_cast<int>(static_cast<unsigned char>(block[i]));
            shown += (i ? " " : "") + std::to_string(value);
        }
        records.push_back({name, shown + (block.size() > 16 * sample_bytes ? " ..." : ""), block});
    }
    return records;
}

} // namespace

std::vector<Record> Records(const std::string& label, const std::string& bytes) {
    if (EndsWith(label, "screen.bin"))
        return Screens(bytes);
    if (EndsWith(label, ".wav"))
        return Sound(bytes);
    return Lines(bytes);
}

std::string DigestLines(const std::vector<Record>& records) {
    std::string lines = "  records " + std::to_string(records.size()) + "\n";
    // 150 records make lines of 64, 64 and 22 digests. The two spaces in front are what
    // ReadDigests knows them by.
    for (size_t i = 0; i < records.size(); i += 64) {
        lines += "  ";
        for (size_t k = i; k < records.size() && k < i + 64; ++k)
            lines += Digest(records[k].bytes);
        lines += "\n";
    }
    return lines;
}

std::vector<std::string> ReadDigests(const std::string& lines) {
    std::vector<std::string> digests;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        // The count line is indented like the digests, so it has to be ruled out by name; lines
        // without the indent are not digests.
        if (line.rfind("  records ", 0) == 0 || line.rfind("  ", 0) != 0)
            continue;
        for (size_t i = 2; i + 2 <= line.size(); i += 2)
            digests.push_back(line.substr(i, 2));
    }
    return digests;
}

std::string FirstDifference(const std::string& label, const std::vector<Record>& records,
                            const std::vector<std::string>& digests) {
    // Runs to the end of the longer list, so a missing or extra record at the end counts as a
    // difference.
    for (size_t i = 0; i < records.size() || i < digests.size(); ++i) {
        if (i >= records.size())
            return label + ": the run ends after " + std::to_string(records.size()) +
                   " records; the baseline has " + std::to_string(digests.size()) + "\n";
        // The length is tested first, which keeps digests[i] within the list.
        if (i >= digests.size() || Digest(records[i].bytes) != digests[i]) {
            std::string paragraph = label + ": " + records[i].name + " is the first to differ";
            if (i >= digests.size())
                paragraph +=
                    " (the baseline has only " + std::to_string(digests.size()) + " records)";
            paragraph += "; this run has:\n";
            std::string shown = records[i].shown;
            if (!shown.empty() && shown.back() != '\n')
                shown += '\n';
            return paragraph + shown;
        }
    }
    // Empty means that the digests agree. With one byte each, two records can differ and still
    // share a digest.
    return {};
}

} // namespace golden
