// The records of a golden run's outputs, so that a run that differs from its baseline can name
// the first record that differs and show it: a line of the console text or the trace, a screen
// of the screen recording (its number and machine time), a block of a sound recording (its
// sample offset).
//
// A baseline keeps, under each output's size and hash, one two-digit digest a record; the run's
// own outputs are at hand when it fails, so the record shown is the run's.
#pragma once

#include <string>
#include <vector>

namespace golden {

struct Record {
    std::string name;  // "line 12", "screen 3 at 0.100000 s", "samples from 512 (0.046440 s)"
    std::string shown; // the record as a reader can see it
    std::string bytes; // what its digest is taken of
};

// The records of the output file `label` (trace.txt, rec/screen.bin, rec/audio-2.wav, ...).
std::vector<Record> Records(const std::string& label, const std::string& bytes);

// The digest lines a baseline keeps under an output: "  records N", then the records' two-digit
// digests, 64 a line.
std::string DigestLines(const std::vector<Record>& records);

// Reads DigestLines back; empty when `lines` holds none.
std::vector<std::string> ReadDigests(const std::string& lines);

// Where `records` first differs from the baseline's `digests`, as a paragraph naming the record
// and showing it; empty when they agree.
std::string FirstDifference(const std::string& label, const std::vector<Record>& records,
                            const std::vector<std::string>& digests);

} // namespace golden
