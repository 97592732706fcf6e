/*
 * Turns benchmark scores into text and back. FormatRow and ParseRow are a pair that must agree on
 * field order, so a row stored as one tab-separated line can be read again, rounded to the printed
 * decimals. MarkdownTable prints each row while adding it to its method's running sum, then prints
 * the means from those sums.
 */
#include "bench/picture_quality/score_table.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace quality {
namespace {

struct Sum {
    // SumOf fills these by position, so a reordering here must be matched there.
    double ssim_view = 0, psnr_view = 0, cell_de = 0, flicker = 0, ssim_rgb = 0, psnr = 0;
    int videos = 0;
};

// Divides by the video count, which must be at least 1. The cell order must match the headings in
// MarkdownTable.
std::string Figures(const Sum& s) {
    const double n = s.videos;
    char text[128];
    std::snprintf(text, sizeof text, "| %.3f | %.2f | %.2f | %.3f | %.3f | %.2f |", s.ssim_view / n,
                  s.psnr_view / n, s.cell_de / n, s.flicker / n, s.ssim_rgb / n, s.psnr / n);
    return text;
}

// A row becomes a sum over one video, so Figures prints it undivided.
Sum SumOf(const ScoreRow& row) {
    return {row.ssim_view, row.psnr_view, row.cell_de, row.flicker, row.ssim_rgb, row.psnr, 1};
}

} // namespace

std::string FormatRow(const ScoreRow& row) {
    char figures[200];
    std::snprintf(figures, sizeof figures, "\t%d\t%.6f\t%.6f\t%.4f\t%.4f\t%.4f\t%.6f\t%.4f",
                  row.frames, row.ssim_view, row.ssim_rgb, row.psnr, row.psnr_view, row.cell_de,
                  row.flicker, row.still_share);
    return row.video + "\t" + row.method + figures;
}

std::optional<ScoreRow> ParseRow(const std::string& line) {
    std::istringstream fields(line);
    ScoreRow row;
    // Names end at a tab, so they may hold spaces but not tabs.
    if (!std::getline(fields, row.video, '\t') || !std::getline(fields, row.method, '\t'))
        return std::nullopt;
    if (!(fields >> row.frames >> row.ssim_view >> row.ssim_rgb >> row.psnr >> row.psnr_view >>
          row.cell_de >> row.flicker >> row.still_share))
        return std::nullopt;
    return row;
}

std::string MarkdownTable(const std::vector<ScoreRow>& rows) {
    const std::string columns = " | ssim_view | psnr_view (dB) | cell_de | flicker | ssim_rgb | "
                                "PSNR (dB) |";
    std::string out = "| video | method" + columns +
                      " frames | still cells |\n|---|---|---|---|---|---|---|---|---|---|\n";
    // Keeps first-seen order, which the map would lose by sorting on name.
    std::vector<std::string> methods;
    std::map<std::string, Sum> sums;
    for (const ScoreRow& row : rows) {
        char counts[64];
        // A share of 0.256 prints as 26%.
        std::snprintf(counts, sizeof counts, " %d | %.0f%% |\n", row.frames, 100 * row.still_share);
        out += "| " + row.video + " | " + row.method + " " + Figures(SumOf(row)) + counts;
        // Must come before sums[row.method], which inserts the key.
        if (!sums.count(row.method))
            methods.push_back(row.method);
        Sum& sum = sums[row.method];
        const Sum one = SumOf(row);
        sum.ssim_view += one.ssim_view;
        sum.psnr_view += one.psnr_view;
        sum.cell_de += one.cell_de;
        sum.flicker += one.flicker;
        sum.ssim_rgb += one.ssim_rgb;
        sum.psnr += one.psnr;
        ++sum.videos;
    }
    out += "\n| mean over videos | method" + columns + "\n|---|---|---|---|---|---|---|---|\n";
    for (const std::string& method : methods) {
        const Sum& s = sums[method];
        out += "| " + std::to_string(s.videos) + " | " + method + " " + Figures(s) + "\n";
    }
    return out;
}

} // namespace quality
