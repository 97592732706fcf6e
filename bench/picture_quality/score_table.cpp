#include "bench/picture_quality/score_table.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace quality {
namespace {

std::string Figures(double ssim_view, double ssim_rgb, double psnr, double flicker) {
    char text[96];
    std::snprintf(text, sizeof text, "| %.3f | %.3f | %.2f | %.3f |", ssim_view, ssim_rgb, psnr,
                  flicker);
    return text;
}

} // namespace

std::string FormatRow(const ScoreRow& row) {
    char figures[160];
    std::snprintf(figures, sizeof figures, "\t%d\t%.6f\t%.6f\t%.4f\t%.6f\t%.4f", row.frames,
                  row.ssim_view, row.ssim_rgb, row.psnr, row.flicker, row.still_share);
    return row.video + "\t" + row.method + figures;
}

std::optional<ScoreRow> ParseRow(const std::string& line) {
    std::istringstream fields(line);
    ScoreRow row;
    if (!std::getline(fields, row.video, '\t') || !std::getline(fields, row.method, '\t'))
        return std::nullopt;
    if (!(fields >> row.frames >> row.ssim_view >> row.ssim_rgb >> row.psnr >> row.flicker >>
          row.still_share))
        return std::nullopt;
    return row;
}

std::string MarkdownTable(const std::vector<ScoreRow>& rows) {
    std::string out = "| video | method | ssim_view | ssim_rgb | PSNR (dB) | flicker | frames | "
                      "still cells |\n|---|---|---|---|---|---|---|---|\n";
    struct Sum {
        double ssim_view = 0, ssim_rgb = 0, psnr = 0, flicker = 0;
        int videos = 0;
    };
    std::vector<std::string> methods;
    std::map<std::string, Sum> sums;
    for (const ScoreRow& row : rows) {
        char counts[64];
        std::snprintf(counts, sizeof counts, " %d | %.0f%% |\n", row.frames, 100 * row.still_share);
        out += "| " + row.video + " | " + row.method + " " +
               Figures(row.ssim_view, row.ssim_rgb, row.psnr, row.flicker) + counts;
        if (!sums.count(row.method))
            methods.push_back(row.method);
        Sum& sum = sums[row.method];
        sum.ssim_view += row.ssim_view;
        sum.ssim_rgb += row.ssim_rgb;
        sum.psnr += row.psnr;
        sum.flicker += row.flicker;
        ++sum.videos;
    }
    out += "\n| mean over videos | method | ssim_view | ssim_rgb | PSNR (dB) | flicker |\n"
           "|---|---|---|---|---|---|\n";
    for (const std::string& method : methods) {
        const Sum& s = sums[method];
        const double n = s.videos;
        out += "| " + std::to_string(s.videos) + " | " + method + " " +
               Figures(s.ssim_view / n, s.ssim_rgb / n, s.psnr / n, s.flicker / n) + "\n";
    }
    return out;
}

} // namespace quality
