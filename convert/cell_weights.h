// Every weight and count the picture engine chooses cells by, in one place, so a harness can
// sweep them. The defaults are the measured ones (docs/decisions.md, "The picture engine").
#pragma once

namespace convert {

// How colours between the palette's are drawn.
enum class Dither {
    None,    // each cell its nearest colours: sharp, no mixing patterns
    Pattern, // each cell as it looks after the eye's blur: mixing glyphs for in-between colours
};

struct CellWeights {
    // The first stage: this many shapes of least squared error are weighed further, each in the
    // two colours nearest the means of its lit and of its unlit pixels.
    int candidates = 8;
    // The sharp score: the cell's structural similarity (summed over R, G, B, at most 3) less
    // this times its mean squared error over 255^2.
    float plain_weight = 50;
    // The seen score (Dither::Pattern): seen_similarity times the cell's structural similarity
    // as seen (blurred in linear light, compared in sRGB; summed over R, G, B), less view_weight
    // times its squared error as seen over 255^2, plus sharp_share times the sharp score.
    float seen_similarity = 1;
    float view_weight = 50;
    float sharp_share = 0.15f;
    // And tone_weight times the OKLab distance of the drawing's mean colour from the cell's (both
    // in linear light): hue and tone as the blur keeps them.
    float tone_weight = 3;
    // Mixing patterns whose mixed colour is nearest the cell's mean in OKLab weighed as well.
    int mixes = 12;
    // Every candidate is scored first on every other pixel across and down; this many of the
    // best are then scored on all the pixels.
    int refine = 8;
    // Stillness: a cell is weighed again once its source has changed by still_change (mean
    // absolute change of R, G and B, 0-255) since it was last weighed; a new choice then
    // replaces the kept one only if it scores keep_margin better.
    float still_change = 2.0f;
    float keep_margin = 0.2f;
    // A cell whose source drifts by less than still_change a picture is drawn anew only where
    // its drawing changes no more than the source has: each level of luma change beyond
    // drift_allowance times the source's change since the cell last changed costs drift_weight.
    float drift_weight = 0.05f;
    float drift_allowance = 3.0f;
    // With Dither::Pattern a drifting cell's drawing changes its tone by no more than
    // seen_drift_allowance times the source's change in luma before it costs: a mixing drawing
    // has steps of a quarter of a colour's tone, and a wider allowance let a slowly panning
    // field take every step it passed.
    float seen_drift_allowance = 1.0f;
    // With Dither::Pattern a cell whose own pixels' luma changed by less than still_change, and
    // by at least own_tone_share of their R, G and B's change, which is less than
    // own_colour_drift times still_change, drifts too: a slow pan across a soft field moves its
    // colour a little more than its tone. A cell whose colour moves further, or at nearly the
    // same tone, follows it (hue_drift_* below).
    float own_colour_drift = 2.0f;
    float own_tone_share = 0.5f;
    // With Dither::Pattern the allowance covers only the change of the cell's mean luma; each
    // level of the rest of the per-pixel change (pixels that change at the same tone, as when a
    // pattern gives way to one that does not nest in it) costs reshuffle_weight times
    // drift_weight.
    float reshuffle_weight = 1.0f;
    // A cell whose colour moves (R, G and B by still_change or more a picture) while its luma
    // drifts (each pixel's luma by less than still_change) follows its source's tone freely and
    // is not held, but each level of per-pixel change at the same tone beyond hue_drift_allowance
    // times the source's own per-pixel luma change since the cell last changed costs
    // hue_drift_moved times drift_weight: of near-equal drawings the one that moves fewer
    // pixels about wins.
    float hue_drift_moved = 0.2f;
    float hue_drift_allowance = 2.0f;
    // A cell drawn in a mixing drawing (or flat) whose source drifts keeps it while the source's
    // mean colour stays within tone_hold (OKLab distance) of the colour the drawing mixes to, so
    // a slowly drifting field changes pattern only when its tone has moved past the margin.
    float tone_hold = 0.06f;
    // With Dither::Pattern, each cell weighed anew in a picture may be chosen again beside its
    // neighbours as drawn (convert/cell_refinement.h; kesconvert --refine), in refine_passes
    // passes (0, the default: none; it costs three to four times the rest of the engine), among
    // the drawing it showed before, its first choice, the sharp choice, the flat colour nearest
    // its tone and the refine_mixes mixing drawings nearest it; by the figures' windows'
    // similarity less refine_error times the squared error as seen. The drawing shown before
    // is replaced only by one that scores refine_margin higher, refine_drift_margin when the
    // cell's source drifts (changed by less than still_change since the picture before).
    int refine_passes = 0;
    int refine_mixes = 8;
    float refine_error = 20;
    float refine_margin = 0.2f;
    float refine_drift_margin = 1.0f;
};

} // namespace convert
