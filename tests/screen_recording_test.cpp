/*
 * Writes text screens to a recording file and reads them back, checking the byte layout, the
 * values and the errors for damaged files. The fixture gives each test its own temporary file and
 * two screens of different size. Records go in through AppendScreenRecord() on an open FILE and
 * come out one by one through ScreenRecordingReader::Next(), which answers Record, End or Error.
 * The tests rely on a header of 11 bytes followed by two bytes for each cell.
 */
#include "pc/capture/screen_recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class ScreenRecordingTest : public testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the path, so tests running at the same time do not write to
        // one file.
        path_ =
            (std::filesystem::path(testing::TempDir()) /
             ("screen_recording_test_" +
              std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin"))
                .string();
        first_cells_.resize(40 * 25 * 2);
        // 31 is odd, so any 256 bytes in a row are all different and a shifted or partly read
        // screen would show.
        for (size_t i = 0; i < first_cells_.size(); ++i)
            first_cells_[i] = static_cast<uint8_t>(i * 31 + 5);
        // A nearly uniform larger screen; the 'K' marks where its cells begin.
        second_cells_.assign(80 * 25 * 2, 0x07);
        second_cells_[0] = 'K';
    }
    // Removing a file that is not there is no error, so a test need not have created one.
    void TearDown() override { std::filesystem::remove(path_); }

    // The screen only points at the caller's cells, so the vector must live, and keep its size,
    // for as long as the screen is used.
    static pc::TextScreen Screen(uint8_t mode, uint8_t columns, const std::vector<uint8_t>& cells) {
        pc::TextScreen screen;
        screen.video_mode = mode;
        screen.columns = columns;
        screen.rows = 25;
        screen.cells = cells.data();
        return screen;
    }

    void WriteTwoRecords() {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        // A failure here returns from this helper only; the calling test goes on.
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(pc::AppendScreenRecord(file, kFirstTime, Screen(1, 40, first_cells_)));
        EXPECT_TRUE(pc::AppendScreenRecord(file, kSecondTime, Screen(7, 80, second_cells_)));
        std::fclose(file);
    }

    std::vector<uint8_t> FileBytes() const {
        std::ifstream file(path_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    static constexpr pc::MachineTime kFirstTime = pc::MachineTime::FromNanoseconds(0);
    // Eight different bytes, so the order in which the time is stored can be seen in the file.
    static constexpr pc::MachineTime kSecondTime =
        pc::MachineTime::FromNanoseconds(0x0102030405060708);
    std::string path_;
    std::vector<uint8_t> first_cells_;
    std::vector<uint8_t> second_cells_;
};

TEST_F(ScreenRecordingTest, TwoRecordsReadBackInTheDocumentedLayout) {
    WriteTwoRecords();
    const std::vector<uint8_t> bytes = FileBytes();
    // The first record takes 11 + 2000 = 2011 bytes and the second 11 + 4000 = 4011, 6022
    // together.
    const size_t first_size = 11 + first_cells_.size();
    ASSERT_EQ(bytes.size(), first_size + 11 + second_cells_.size());
    const std::vector<uint8_t> second_header(bytes.begin() + first_size,
                                             bytes.begin() + first_size + 11);
    // Time in eight bytes, lowest first, then mode, columns and rows.
    EXPECT_EQ(second_header, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1, 7, 80, 25}));

    std::string error;
    std::optional<pc::ScreenRecordingReader> reader =
        pc::ScreenRecordingReader::Open(path_, &error);
    ASSERT_TRUE(reader) << error;
    pc::ScreenRecord record;
    ASSERT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::Record) << error;
    EXPECT_EQ(record.time, kFirstTime);
    EXPECT_EQ(record.video_mode, 1);
    EXPECT_EQ(record.columns, 40);
    EXPECT_EQ(record.rows, 25);
    EXPECT_EQ(record.cells, first_cells_);
    EXPECT_FALSE(record.screen().monochrome);

    // The same record object is filled again, so the 4000 bytes of the second screen must replace
    // the first 2000 completely.
    ASSERT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::Record) << error;
    EXPECT_EQ(record.time, kSecondTime);
    EXPECT_EQ(record.video_mode, 7);
    EXPECT_EQ(record.columns, 80);
    EXPECT_EQ(record.cells, second_cells_);
    const pc::TextScreen screen = record.screen();
    // Monochrome follows from video mode 7. The header has no room for cursor or blink, so these
    // two are what screen() supplies for any recording.
    EXPECT_TRUE(screen.monochrome);
    EXPECT_FALSE(screen.cursor_visible());
    EXPECT_TRUE(screen.blink_enabled);
    // The view shares the record's cells instead of copying them; reading another record into it
    // may leave the pointer stale.
    EXPECT_EQ(screen.cells, record.cells.data());

    EXPECT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::End);
}

TEST_F(ScreenRecordingTest, TruncatedRecordIsReportedAfterTheCompleteOnes) {
    WriteTwoRecords();
    const std::vector<uint8_t> whole = FileBytes();
    const size_t second = 11 + first_cells_.size();
    // The cuts leave one byte of the second header, ten of its eleven, the header with no cells,
    // and all but the last cell byte. A cut at exactly 2011 is not listed, since it would leave a
    // complete file of one record.
    for (size_t cut : {second + 1, second + 10, second + 11, whole.size() - 1}) {
        std::filesystem::resize_file(path_, cut);
        std::string error;
        std::optional<pc::ScreenRecordingReader> reader =
            pc::ScreenRecordingReader::Open(path_, &error);
        ASSERT_TRUE(reader) << error;
        pc::ScreenRecord record;
        ASSERT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::Record);
        EXPECT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::Error)
            << "cut at " << cut;
        // Records are counted from 1 in the message.
        EXPECT_NE(error.find("record 2"), std::string::npos) << error;
        EXPECT_NE(error.find("truncated"), std::string::npos) << error;
        // Restores the whole file before the next, longer cut; growing the shortened file with
        // resize_file would fill it with zeros instead.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size()));
    }
}

TEST_F(ScreenRecordingTest, EmptyMissingAndEmptyScreenFiles) {
    std::string error;
    // Nothing has been written yet, so the file is missing and the message must name its path.
    EXPECT_FALSE(pc::ScreenRecordingReader::Open(path_, &error));
    EXPECT_NE(error.find(path_), std::string::npos) << error;

    // A file of no bytes is a valid recording with no records: it opens, and the first Next()
    // reports End.
    std::ofstream(path_, std::ios::binary).close();
    std::optional<pc::ScreenRecordingReader> reader =
        pc::ScreenRecordingReader::Open(path_, &error);
    ASSERT_TRUE(reader) << error;
    pc::ScreenRecord record;
    EXPECT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::End);

    // A complete header with time 1, mode 1, 0 columns and 25 rows. It asks for no cell bytes, so
    // it is not truncated and must be refused for its size.
    const char no_columns[11] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 25};
    std::ofstream(path_, std::ios::binary).write(no_columns, sizeof no_columns);
    reader = pc::ScreenRecordingReader::Open(path_, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->Next(record, &error), pc::ScreenRecordingReader::Status::Error);
    EXPECT_NE(error.find("empty screen"), std::string::npos) << error;
}

} // namespace
