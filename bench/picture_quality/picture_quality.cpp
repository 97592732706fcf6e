// The picture-quality harness's tool: source frames out for other converters, and every
// converter's pictures scored against the same source frames, drawn by the project's own
// rasterizer (ROM font, CGA palette, blinking off so backgrounds may be bright).
//
//   picture_quality frames SOURCE DIR [--seconds S]
//       writes the source frames as DIR/000000.png, 000001.png, ...
//   picture_quality score SOURCE --video NAME --rows FILE [--seconds S] [--look DIR] METHOD...
//       appends one row of figures a method to FILE (tab-separated). METHOD is one of
//         --movie LABEL=FILE   the chunks of a movie file, frame i for source frame i
//         --ansi LABEL=DIR     DIR/000000.txt, ... text-art output, one file a source frame
//         --engine LABEL[=OPTIONS]  the picture engine run here on the source frames, with
//                              OPTIONS "name=value,..." (dither, threads, CellWeights' fields);
//                              its flicker split by the kind of change goes to stderr
//         --nearest LABEL      every pixel the nearest CGA colour (not text: a bound)
//         --source LABEL       the source itself: its flicker is the source's own change over
//                              the still cells, what any drawing that follows a smooth drift
//                              changes by at least
//       --look DIR writes the middle frame of the source and of each method as PNG, and prints
//       its figures.
//   picture_quality table ROWS [--out FILE]
//       prints the rows as markdown, each video and the mean over videos, and writes it to FILE
//   picture_quality cp437-symbols
//       prints a symbol selector of every character code page 437 has, as ranges of code points
//
// SOURCE is any video file; its pictures are decoded and scaled to 320x200 by the converter's own
// video source, as kesconvert takes them (at the source's frame rate, letterboxed), and only its
// first S seconds are used when --seconds is given.
#include "bench/picture_quality/ansi_cells.h"
#include "convert/cell_view.h"
#include "convert/picture_encoder.h"
#include "convert/picture_metrics.h"
#include "convert/video_source.h"
#include "pc/capture/png_writer.h"
#include "pc/capture/rom_font.h"
#include "pc/capture/text_rasterizer.h"
#include "pc/chips/text_screen.h"
#include "pc/colour/colour.h"
#include "pc/host/cp437.h"

#include "bench/picture_quality/score_table.h"
#include "movie/movie_format.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Frames = std::vector<pc::RgbImage>;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "picture_quality: %s\n", message.c_str());
    std::exit(1);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        Fail("cannot read " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string FrameName(size_t index, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "%06zu%s", index, extension);
    return name;
}

// The source's pictures as kesconvert takes them: the same decoding and scaling, the first
// `seconds` of the file (all of it when negative).
Frames ReadSourceFrames(const std::string& path, double seconds) {
    convert::VideoSourceOptions options;
    options.duration = seconds;
    std::string error;
    std::unique_ptr<convert::VideoSource> video = convert::VideoSource::Open(path, options, &error);
    if (!video)
        Fail(error);
    Frames frames;
    pc::RgbImage frame;
    while (video->Next(frame))
        frames.push_back(frame);
    if (!video->error().empty())
        Fail(video->error());
    if (frames.empty())
        Fail("no pictures in " + path);
    return frames;
}

pc::RgbImage Render(const pc::RomFont& font, const quality::Cells& cells) {
    pc::TextScreen screen;
    screen.video_mode = 1;
    screen.columns = quality::kColumns;
    screen.rows = quality::kRows;
    screen.cells = cells.data();
    screen.cursor_start = 0x20; // hidden
    screen.blink_enabled = false;
    pc::RgbImage image;
    pc::RasterizeText(font, screen, pc::BlinkPhase{}, image);
    return image;
}

pc::RgbImage NearestColours(const pc::RgbImage& source) {
    pc::RgbImage out = source;
    for (size_t i = 0; i < out.pixels.size(); i += 3) {
        const uint32_t rgb = static_cast<uint32_t>(
            source.pixels[i] << 16 | source.pixels[i + 1] << 8 | source.pixels[i + 2]);
        const uint32_t nearest = pc::kCgaPalette[pc::NearestCgaColour(rgb)];
        for (int k = 0; k < 3; ++k)
            out.pixels[i + k] = static_cast<uint8_t>(nearest >> (16 - 8 * k));
    }
    return out;
}

Frames MovieFrames(const pc::RomFont& font, const std::string& path, size_t count) {
    const std::string bytes = ReadWholeFile(path);
    movie::HeaderBytes header_bytes{};
    if (bytes.size() < header_bytes.size())
        Fail(path + " is not a movie");
    std::memcpy(header_bytes.data(), bytes.data(), header_bytes.size());
    const movie::MovieHeader header = movie::DecodeHeader(header_bytes);
    const uint32_t chunks =
        movie::ChunkCount(static_cast<uint32_t>(bytes.size()), header.ChunkSize, header.Flags);
    if (chunks < count)
        Fail(path + " has " + std::to_string(chunks) + " frames, the source " +
             std::to_string(count));
    Frames frames;
    for (uint32_t i = 0; i < count; ++i) {
        quality::Cells cells;
        std::memcpy(cells.data(), &bytes[movie::ChunkOffset(i, header.ChunkSize, header.Flags)],
                    cells.size());
        frames.push_back(Render(font, cells));
    }
    return frames;
}

Frames AnsiFrames(const pc::RomFont& font, const std::string& label,
                  const std::filesystem::path& directory, size_t count) {
    Frames frames;
    int odd_shapes = 0, unmapped = 0, unknown = 0;
    for (size_t i = 0; i < count; ++i) {
        const quality::AnsiReadResult read =
            quality::ReadAnsiCells(ReadWholeFile(directory / FrameName(i, ".txt")));
        if (read.rows_seen != quality::kRows || read.widest_row != quality::kColumns)
            ++odd_shapes;
        unmapped += read.unmapped_characters;
        unknown += read.unknown_sequences;
        frames.push_back(Render(font, read.cells));
    }
    if (odd_shapes > 0 || unmapped > 0)
        std::fprintf(stderr,
                     "picture_quality: %s: %d frames not 40x25, %d characters outside code "
                     "page 437\n",
                     label.c_str(), odd_shapes, unmapped);
    (void)unknown; // cursor and mode sequences carry no picture
    return frames;
}

std::pair<std::string, std::string> LabelAndValue(const std::string& argument);

// "name=value,..." of the engine's options: dither=none|pattern, threads, and any field of
// convert::CellWeights, so a harness can sweep the weights.
convert::PictureEncoderOptions EngineOptions(const std::string& settings) {
    convert::PictureEncoderOptions options;
    convert::CellWeights& w = options.weights;
    std::istringstream items(settings);
    for (std::string item; std::getline(items, item, ',');) {
        if (item.empty())
            continue;
        const auto [name, value] = LabelAndValue(item);
        const double number = std::atof(value.c_str());
        if (name == "dither") {
            if (value != "none" && value != "pattern")
                Fail("dither=" + value + ": none or pattern");
            options.dither = value == "none" ? convert::Dither::None : convert::Dither::Pattern;
        } else if (name == "threads") {
            options.threads = static_cast<int>(number);
        } else if (name == "candidates") {
            w.candidates = static_cast<int>(number);
        } else if (name == "refine") {
            w.refine = static_cast<int>(number);
        } else if (name == "mixes") {
            w.mixes = static_cast<int>(number);
        } else if (name == "refine_passes") {
            w.refine_passes = static_cast<int>(number);
        } else if (name == "refine_mixes") {
            w.refine_mixes = static_cast<int>(number);
        } else {
            float* field = name == "plain_weight"           ? &w.plain_weight
                           : name == "view_weight"          ? &w.view_weight
                           : name == "seen_similarity"      ? &w.seen_similarity
                           : name == "tone_weight"          ? &w.tone_weight
                           : name == "sharp_share"          ? &w.sharp_share
                           : name == "still_change"         ? &w.still_change
                           : name == "keep_margin"          ? &w.keep_margin
                           : name == "drift_weight"         ? &w.drift_weight
                           : name == "drift_allowance"      ? &w.drift_allowance
                           : name == "seen_drift_allowance" ? &w.seen_drift_allowance
                           : name == "own_colour_drift"     ? &w.own_colour_drift
                           : name == "own_tone_share"       ? &w.own_tone_share
                           : name == "tone_hold"            ? &w.tone_hold
                           : name == "hue_drift_moved"      ? &w.hue_drift_moved
                           : name == "hue_drift_allowance"  ? &w.hue_drift_allowance
                           : name == "reshuffle_weight"     ? &w.reshuffle_weight
                           : name == "refine_margin"        ? &w.refine_margin
                           : name == "refine_error"         ? &w.refine_error
                           : name == "refine_drift_margin"  ? &w.refine_drift_margin
                                                            : nullptr;
            if (!field)
                Fail("no engine option " + name);
            *field = static_cast<float>(number);
        }
    }
    return options;
}

Frames EngineFrames(const pc::RomFont& font, const Frames& source,
                    const convert::PictureEncoderOptions& options,
                    std::vector<quality::Cells>* screens = nullptr) {
    convert::PictureEncoder encoder(font.cga, options);
    Frames frames;
    for (const pc::RgbImage& picture : source) {
        const convert::TextCells cells = encoder.EncodeNext(picture);
        quality::Cells copy;
        std::copy(cells.begin(), cells.end(), copy.begin());
        frames.push_back(Render(font, copy));
        if (screens)
            screens->push_back(copy);
    }
    return frames;
}

double LumaOf(const uint8_t* pixel) {
    return 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
}

// The mean absolute luma change over a cell, and (through `tone`) the change of its mean luma.
double CellChange(const pc::RgbImage& before, const pc::RgbImage& after, int cx, int cy,
                  double* tone = nullptr) {
    double sum = 0, signed_sum = 0;
    for (int y = cy * 8; y < cy * 8 + 8; ++y)
        for (int x = cx * 8; x < cx * 8 + 8; ++x) {
            const size_t i = (static_cast<size_t>(y) * before.width + x) * 3;
            const double d = LumaOf(&after.pixels[i]) - LumaOf(&before.pixels[i]);
            sum += std::abs(d);
            signed_sum += d;
        }
    if (tone)
        *tone = std::abs(signed_sum) / 64;
    return sum / 64;
}

// The flicker split by the kind of change a still cell's drawing made (printed to stderr, each
// part's share of the figure, so the parts add up to it):
//   one-way  every changed pixel goes from one colour to the same other one (patterns that nest,
//            as an ordered-dither matrix's do, a flat cell turning into a mix of its colour)
//   reshuffle  the same two colours, pixels moved both ways (patterns that do not nest)
//   colours  the drawing's colours changed
//   shape    either drawing a structure shape (not a mixing drawing)
// and, across them, `back`: changes to the drawing the cell showed two pictures before.
void PrintFlickerParts(const pc::RomFont& font, const std::string& label, const Frames& source,
                       const Frames& rendered, const std::vector<quality::Cells>& screens) {
    const convert::CellSearch search(font.cga);
    const convert::CellView view(search);
    std::array<int, 256> shape_of{};
    shape_of.fill(-1);
    for (size_t s = 0; s < search.shapes().size(); ++s)
        shape_of[search.shapes()[s].character] = static_cast<int>(s);
    auto colour_at = [&](const quality::Cells& cells, int cell, int x, int y) {
        const uint8_t ch = cells[cell * 2], attr = cells[cell * 2 + 1];
        return (font.cga.Row(ch, y) & (0x80 >> x)) ? (attr & 15) : (attr >> 4);
    };
    auto is_mix = [&](const quality::Cells& cells, int cell) {
        const int s = shape_of[cells[cell * 2]];
        return s < 0 ? false : view.IsMix({static_cast<int16_t>(s), 0, 0});
    };
    double one_way = 0, reshuffle = 0, colours = 0, shape = 0, back = 0;
    // The part of each that is a change of the cell's mean (tone), the rest pixels moved.
    double one_way_tone = 0, reshuffle_tone = 0, colours_tone = 0, shape_tone = 0;
    long still = 0, changed = 0;
    double moving_rgb = 0; // changes where R, G and B moved by 2 or more though luma did not
    const int columns = quality::kColumns;
    for (size_t f = 1; f < source.size(); ++f) {
        for (int cell = 0; cell < quality::kColumns * quality::kRows; ++cell) {
            const int cx = cell % columns, cy = cell / columns;
            if (CellChange(source[f - 1], source[f], cx, cy) >= 2)
                continue;
            ++still;
            double rgb = 0;
            for (int y = cy * 8; y < cy * 8 + 8; ++y)
                for (int x = cx * 8; x < cx * 8 + 8; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const size_t i = (static_cast<size_t>(y) * 320 + x) * 3 + c;
                        rgb += std::abs(source[f].pixels[i] - source[f - 1].pixels[i]);
                    }
            const bool rgb_moving = rgb / 192 >= 2;
            const quality::Cells &a = screens[f - 1], &b = screens[f];
            double tone = 0;
            const double change = CellChange(rendered[f - 1], rendered[f], cx, cy, &tone);
            if (change == 0)
                continue;
            ++changed;
            if (rgb_moving)
                moving_rgb += change;
            if (f >= 2 && screens[f - 2][cell * 2] == b[cell * 2] &&
                screens[f - 2][cell * 2 + 1] == b[cell * 2 + 1])
                back += change;
            if (!is_mix(a, cell) || !is_mix(b, cell)) {
                shape += change;
                shape_tone += tone;
                continue;
            }
            std::set<int> set_a, set_b;
            std::set<std::pair<int, int>> moves;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int ca = colour_at(a, cell, x, y), cb = colour_at(b, cell, x, y);
                    set_a.insert(ca);
                    set_b.insert(cb);
                    if (ca != cb)
                        moves.insert({ca, cb});
                }
            if (moves.size() == 1) {
                one_way += change;
                one_way_tone += tone;
            } else if (set_a == set_b) {
                reshuffle += change;
                reshuffle_tone += tone;
            } else {
                colours += change;
                colours_tone += tone;
            }
        }
    }
    const double n = std::max(1L, still);
    std::fprintf(stderr,
                 "%s flicker parts: one-way %.3f reshuffle %.3f colours %.3f shape %.3f "
                 "(back %.3f); changed cells %.3f of still; of which tone: %.3f %.3f %.3f %.3f\n",
                 label.c_str(), one_way / n, reshuffle / n, colours / n, shape / n, back / n,
                 static_cast<double>(changed) / n, one_way_tone / n, reshuffle_tone / n,
                 colours_tone / n, shape_tone / n);
    std::fprintf(stderr, "%s flicker where R, G, B moved by 2 or more: %.3f\n", label.c_str(),
                 moving_rgb / n);
}

quality::ScoreRow Score(const std::string& video, const std::string& method, const Frames& source,
                        const Frames& rendered) {
    std::vector<convert::PictureScores> scores(source.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < source.size(); i = next++)
                scores[i] = convert::ScorePicture(source[i], rendered[i]);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    convert::FlickerMeter flicker;
    for (size_t i = 0; i < source.size(); ++i)
        flicker.Add(source[i], rendered[i]);

    quality::ScoreRow row;
    row.video = video;
    row.method = method;
    row.frames = static_cast<int>(source.size());
    for (const convert::PictureScores& s : scores) {
        row.ssim_view += s.ssim_view / static_cast<double>(scores.size());
        row.ssim_rgb += s.ssim_rgb / static_cast<double>(scores.size());
        row.psnr += std::min(s.psnr, quality::kPsnrCeiling) / static_cast<double>(scores.size());
        row.psnr_view +=
            std::min(s.psnr_view, quality::kPsnrCeiling) / static_cast<double>(scores.size());
        row.cell_de += s.cell_de / static_cast<double>(scores.size());
    }
    row.flicker = flicker.Mean();
    row.still_share = flicker.cells_seen() == 0 ? 0.0
                                                : static_cast<double>(flicker.still_cells()) /
                                                      static_cast<double>(flicker.cells_seen());
    return row;
}

void WritePngOrFail(const std::filesystem::path& path, const pc::RgbImage& image) {
    std::string error;
    if (!pc::WritePng(path.string(), image, &error))
        Fail(error);
}

pc::RomFont LoadFontOrFail() {
    std::string error;
    std::optional<pc::RomFont> font = pc::LoadRomFont(&error);
    if (!font)
        Fail(error);
    return std::move(*font);
}

// "LABEL=VALUE" split at the first '='.
std::pair<std::string, std::string> LabelAndValue(const std::string& argument) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
        Fail("expected LABEL=VALUE, got " + argument);
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

double SecondsOrFail(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(seconds > 0))
        Fail("--seconds needs a positive number, got " + text);
    return seconds;
}

int CommandFrames(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--seconds") == 0))
        Fail("usage: picture_quality frames SOURCE DIR [--seconds S]");
    const Frames frames = ReadSourceFrames(argv[2], argc == 6 ? SecondsOrFail(argv[5]) : -1);
    const std::filesystem::path directory = argv[3];
    std::filesystem::create_directories(directory);
    for (size_t i = 0; i < frames.size(); ++i)
        WritePngOrFail(directory / FrameName(i, ".png"), frames[i]);
    std::printf("%zu\n", frames.size());
    return 0;
}

int CommandScore(int argc, char** argv) {
    if (argc < 3)
        Fail("usage: picture_quality score SOURCE --video NAME --rows FILE METHOD...");
    std::string video, rows_path;
    double seconds = -1;
    std::optional<std::filesystem::path> look;
    std::vector<std::pair<std::string, std::string>> methods;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            Fail(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--video")
            video = value;
        else if (option == "--rows")
            rows_path = value;
        else if (option == "--seconds")
            seconds = SecondsOrFail(value);
        else if (option == "--look")
            look = value;
        else
            methods.emplace_back(option, value);
    }
    if (video.empty() || rows_path.empty())
        Fail("--video and --rows are needed");
    const Frames source = ReadSourceFrames(argv[2], seconds);
    const pc::RomFont font = LoadFontOrFail();
    if (look) {
        std::filesystem::create_directories(*look);
        WritePngOrFail(*look / (video + "-source.png"), source[source.size() / 2]);
    }
    std::vector<quality::ScoreRow> rows;
    for (const auto& [option, value] : methods) {
        Frames rendered;
        std::string label = value;
        if (option == "--movie") {
            const auto [name, path] = LabelAndValue(value);
            label = name;
            rendered = MovieFrames(font, path, source.size());
        } else if (option == "--ansi") {
            const auto [name, directory] = LabelAndValue(value);
            label = name;
            rendered = AnsiFrames(font, name, directory, source.size());
        } else if (option == "--engine") {
            // LABEL or LABEL=OPTIONS (EngineOptions)
            const size_t equals = value.find('=');
            label = value.substr(0, equals);
            std::vector<quality::Cells> screens;
            rendered = EngineFrames(
                font, source,
                EngineOptions(equals == std::string::npos ? "" : value.substr(equals + 1)),
                &screens);
            PrintFlickerParts(font, label, source, rendered, screens);
        } else if (option == "--nearest") {
            for (const pc::RgbImage& picture : source)
                rendered.push_back(NearestColours(picture));
        } else if (option == "--source") {
            rendered = source;
        } else {
            Fail("unknown option " + option);
        }
        if (look) {
            // The PNG pair and its figures, for a check by other tools.
            const size_t middle = source.size() / 2;
            WritePngOrFail(*look / (video + "-" + label + ".png"), rendered[middle]);
            const convert::PictureScores s =
                convert::ScorePicture(source[middle], rendered[middle]);
            std::fprintf(stderr, "%s %s middle frame: ssim_view %.6f ssim_rgb %.6f psnr %.6f\n",
                         video.c_str(), label.c_str(), s.ssim_view, s.ssim_rgb, s.psnr);
        }
        rows.push_back(Score(video, label, source, rendered));
        std::fprintf(stderr, "%s\n", quality::FormatRow(rows.back()).c_str());
    }
    std::ofstream out(rows_path, std::ios::app);
    for (const quality::ScoreRow& row : rows)
        out << quality::FormatRow(row) << '\n';
    out.flush();
    if (!out)
        Fail("cannot write " + rows_path);
    return 0;
}

int CommandTable(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--out") == 0))
        Fail("usage: picture_quality table ROWS [--out FILE]");
    std::vector<quality::ScoreRow> rows;
    std::istringstream lines(ReadWholeFile(argv[2]));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        std::optional<quality::ScoreRow> row = quality::ParseRow(line);
        if (!row)
            Fail("not a row of figures: " + line);
        rows.push_back(*row);
    }
    const std::string table = quality::MarkdownTable(rows);
    std::fputs(table.c_str(), stdout);
    if (argc == 5) {
        std::ofstream out(argv[4], std::ios::trunc);
        out << table;
        out.flush();
        if (!out)
            Fail(std::string("cannot write ") + argv[4]);
    }
    return 0;
}

// Every character code page 437 draws, as "0xA..0xB" runs of code points joined by '+'.
int CommandCp437Symbols() {
    std::set<char32_t> code_points;
    for (int code = 0; code < 256; ++code)
        code_points.insert(pc::Cp437ToUnicode(static_cast<uint8_t>(code)));
    std::string selector;
    for (auto it = code_points.begin(); it != code_points.end();) {
        const char32_t first = *it;
        char32_t last = first;
        for (++it; it != code_points.end() && *it == last + 1; ++it)
            last = *it;
        char run[40];
        std::snprintf(run, sizeof run, "%s0x%X..0x%X", selector.empty() ? "" : "+",
                      static_cast<unsigned>(first), static_cast<unsigned>(last));
        selector += run;
    }
    std::printf("%s\n", selector.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "frames")
        return CommandFrames(argc, argv);
    if (command == "score")
        return CommandScore(argc, argv);
    if (command == "table")
        return CommandTable(argc, argv);
    if (command == "cp437-symbols")
        return CommandCp437Symbols();
    std::fprintf(stderr, "usage: picture_quality frames|score|table|cp437-symbols ...\n");
    return 2;
}
