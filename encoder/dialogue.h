// The kesmux dialogue: questions on standard output, answers line by line from standard input,
// then the chunk size that makes every frame own a whole number of samples.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace encoder {

// Each writes the prompt and one space, then reads its answer from the next input line.
// The whole line, at most 255 characters; empty at the end of input.
std::string AskString(std::string_view prompt);
// The first token (blank lines are passed over) as a 32-bit integer, low 16 bits kept; 0 at the
// end of input; runtime error 106 for a token that is not an integer.
uint16_t AskWord(std::string_view prompt);
// The first token as a decimal real; 0 at the end of input; runtime error 106 when invalid.
double AskReal(std::string_view prompt);

// Sets ChunkSize from SampleRate / SourceFrameRate, adjusting SampleRate when the quotient is not
// whole, and says what it did.
void ReconcileChunkSize();
void PrintSelections();
// Ends the program before any file is touched when the settled values cannot make a movie.
void RefuseUnusableSelections();
// The whole dialogue, up to and including the go-ahead.
void RunDialogue();

// The exit code of RefuseUnusableSelections.
inline constexpr uint8_t kUnusableSelectionsCode = 4;

void ResetDialogueInput();

} // namespace encoder
