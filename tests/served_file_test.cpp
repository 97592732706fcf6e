// The movie kesview plays while it is made: the bounded buffer between the converter and DOS,
// and DOS reading it as a file whose reads wait for the writer.
#include "machine_fixture.h"
#include "view/growing_movie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

movie::MovieHeader SmallHeader(uint16_t chunk_size) {
    movie::MovieHeader header;
    header.SampleRate = 8000;
    header.ChunkSize = chunk_size;
    return header;
}

// Chunk `n`'s screen and sound bytes, each byte telling where it is.
std::vector<uint8_t> ChunkBytes(int n, uint16_t chunk_size) {
    std::vector<uint8_t> bytes(movie::kFrameSize + chunk_size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(n * 31 + i * 7);
    }
    return bytes;
}

bool AppendChunk(view::GrowingMovie& movie, int n, uint16_t chunk_size) {
    const std::vector<uint8_t> bytes = ChunkBytes(n, chunk_size);
    std::string error;
    return movie.Append(
        std::span<const uint8_t, movie::kFrameSize>(bytes.data(), movie::kFrameSize),
        std::span<const uint8_t>(bytes.data() + movie::kFrameSize, chunk_size), &error);
}

// The file the movie makes: the header, then every chunk.
std::vector<uint8_t> WholeFile(int chunks, uint16_t chunk_size) {
    const movie::HeaderBytes header = movie::EncodeHeader(SmallHeader(chunk_size));
    std::vector<uint8_t> file(header.begin(), header.end());
    for (int n = 0; n < chunks; ++n) {
        const std::vector<uint8_t> bytes = ChunkBytes(n, chunk_size);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

TEST(GrowingMovieTest, AReaderGetsTheWholeFileWhileTheWriterStaysWithinItsBuffer) {
    constexpr uint16_t kChunk = 500;
    constexpr int kChunks = 40;
    constexpr size_t kCapacity = 10000; // four chunks: the writer must wait for the reader
    view::GrowingMovie movie(SmallHeader(kChunk), kCapacity, 3000);
    std::thread writer([&] {
        for (int n = 0; n < kChunks; ++n) {
            ASSERT_TRUE(AppendChunk(movie, n, kChunk));
        }
        std::string error;
        movie.Finish(&error);
    });
    std::vector<uint8_t> read;
    uint8_t piece[777];
    for (;;) {
        const pc::ServedFile::Extent extent = movie.WaitFor(read.size() + sizeof piece, 5s);
        const int64_t got = movie.Copy(read.size(), piece, sizeof piece);
        ASSERT_GE(got, 0);
        read.insert(read.end(), piece, piece + got);
        if (extent.complete && read.size() == extent.written) {
            break;
        }
        std::this_thread::sleep_for(100us);
    }
    writer.join();
    EXPECT_EQ(read, WholeFile(kChunks, kChunk));
    EXPECT_LE(movie.peak_bytes(), kCapacity);
    // Bytes far behind the reader are gone; a read there fails rather than invent them.
    EXPECT_EQ(movie.Copy(0, piece, 1), -1);
}

TEST(GrowingMovieTest, AWriterWaitingForRoomStopsWhenTheReaderGoesOrDetaches) {
    for (bool detach : {false, true}) {
        view::GrowingMovie movie(SmallHeader(1000), 7000, 1000);
        int appended = 0;
        bool last_result = true;
        std::thread writer([&] {
            for (int n = 0; n < 10 && last_result; ++n) {
                last_result = AppendChunk(movie, n, 1000);
                appended += last_result;
            }
        });
        std::this_thread::sleep_for(50ms);
        detach ? movie.Detach() : movie.Close();
        writer.join();
        EXPECT_EQ(last_result, detach) << "detach " << detach;
        EXPECT_EQ(appended, detach ? 10 : 2) << "detach " << detach;
    }
}

class ServedDosFileTest : public testing_support::MachineTest {
  protected:
    pc::Registers Call(uint8_t function, pc::Registers r) {
        r.set_ah(function);
        machine_->SoftwareInterrupt(0x21, r);
        return r;
    }
    // Boots with `file` served as NAME.KSQ in the current directory.
    void BootServing(std::shared_ptr<pc::ServedFile> file) {
        pc::HostFileSystem files;
        files.Serve((std::filesystem::current_path() / "name.ksq").string(), std::move(file));
        Boot("", SimSettings(), std::move(files));
        machine_->CopyIn(kName, "NAME.KSQ", 9);
    }
    pc::Registers Open(uint8_t access) {
        pc::Registers r;
        r.set_al(access);
        r.ds = kName.segment;
        r.dx = kName.offset;
        return Call(0x3D, r);
    }
    // One read of `count` bytes into the buffer at 2000h:0000h; the bytes that came.
    std::vector<uint8_t> Read(uint16_t handle, uint16_t count, bool* failed = nullptr) {
        pc::Registers r;
        r.bx = handle;
        r.cx = count;
        r.ds = kBuffer.segment;
        r.dx = kBuffer.offset;
        r = Call(0x3F, r);
        if (failed) {
            *failed = r.carry();
        }
        std::vector<uint8_t> bytes(r.carry() ? 0 : r.ax);
        machine_->CopyOut(bytes.data(), kBuffer, static_cast<uint32_t>(bytes.size()));
        return bytes;
    }
    // Reads the served file of `chunks` chunks to its end, the writer going at `pace` a chunk;
    // the machine time taken.
    pc::Duration ReadToTheEnd(std::chrono::microseconds pace) {
        constexpr uint16_t kChunk = 3000;
        constexpr int kChunks = 12;
        auto movie = std::make_shared<view::GrowingMovie>(SmallHeader(kChunk), 1 << 20, 1 << 16);
        std::thread writer([&] {
            for (int n = 0; n < kChunks; ++n) {
                std::this_thread::sleep_for(pace);
                AppendChunk(*movie, n, kChunk);
            }
            std::string error;
            movie->Finish(&error);
        });
        BootServing(movie);
        const pc::Registers opened = Open(0);
        EXPECT_FALSE(opened.carry());
        const pc::MachineTime started = machine_->now();
        std::vector<uint8_t> file;
        for (;;) {
            const std::vector<uint8_t> bytes = Read(opened.ax, 4096);
            file.insert(file.end(), bytes.begin(), bytes.end());
            if (bytes.size() < 4096) {
                break;
            }
        }
        writer.join();
        EXPECT_EQ(file, WholeFile(kChunks, kChunk));
        return machine_->now() - started;
    }

    static constexpr pc::FarPtr kName{0x1000, 0};
    static constexpr pc::FarPtr kBuffer{0x2000, 0};
};

// In the sim clock a read that waits for the writer costs what any read costs: the run is the
// same however fast the converter is.
TEST_F(ServedDosFileTest, ReadsWaitForTheWriterAndEndAtTheTrueEndAtNoCostInTheSimClock) {
    const pc::Duration at_once = ReadToTheEnd(0us);
    const pc::Duration slowly = ReadToTheEnd(3ms);
    EXPECT_EQ(at_once, slowly);
}

TEST_F(ServedDosFileTest, TheFileIsTheHostsToWriteAndSeekingFromTheEndWaitsForItsSize) {
    auto movie = std::make_shared<view::GrowingMovie>(SmallHeader(100), 1 << 20, 1 << 16);
    BootServing(movie);
    EXPECT_TRUE(Open(1).carry());
    EXPECT_EQ(Open(1).ax, 5); // access denied
    pc::Registers create;
    create.ds = kName.segment;
    create.dx = kName.offset;
    EXPECT_TRUE(Call(0x3C, create).carry());

    const pc::Registers opened = Open(0);
    ASSERT_FALSE(opened.carry());
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        AppendChunk(*movie, 0, 100);
        AppendChunk(*movie, 1, 100);
        std::string error;
        movie->Finish(&error);
    });
    pc::Registers seek;
    seek.bx = opened.ax;
    seek.set_al(2);
    seek.cx = 0xFFFF; // -100 from the end
    seek.dx = static_cast<uint16_t>(-100);
    seek = Call(0x42, seek);
    writer.join();
    ASSERT_FALSE(seek.carry());
    const uint32_t size = movie::kHeaderSize + 2 * (movie::kFrameSize + 100);
    EXPECT_EQ((uint32_t{seek.dx} << 16) | seek.ax, size - 100);
    const std::vector<uint8_t> tail = Read(opened.ax, 1000);
    const std::vector<uint8_t> whole = WholeFile(2, 100);
    EXPECT_EQ(tail, std::vector<uint8_t>(whole.end() - 100, whole.end()));
}

} // namespace
