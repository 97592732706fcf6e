// The harness's figures: one row a (video, method), kept as tab-separated text between runs,
// and the markdown table of them all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quality {

// A frame that matches exactly has an infinite PSNR; the mean over frames counts it as this.
inline constexpr double kPsnrCeiling = 99.0;

struct ScoreRow {
    std::string video;
    std::string method;
    int frames = 0;
    double ssim_view = 0; // means over the frames
    double ssim_rgb = 0;
    double psnr = 0;
    double psnr_view = 0;
    double cell_de = 0;
    double flicker = 0;     // mean rendered luma change in still cells
    double still_share = 0; // the share of (cell, frame pair) samples that were still
};

std::string FormatRow(const ScoreRow& row);
std::optional<ScoreRow> ParseRow(const std::string& line);

// A table of every row by video, then each method's mean over the videos it was run on, in the
// order the rows came.
std::string MarkdownTable(const std::vector<ScoreRow>& rows);

} // namespace quality
