/*
 * Asks the questions and settles the answers in the shared Encoder record, which muxing then works
 * from. Every answer is read through NextByte, which keeps line-end and end-of-input state in
 * Input, so one question's reading affects where the next begins. RunDialogue gathers the raw
 * answers, then ReconcileChunkSize turns sample rate and frame rate into final values.
 * RefuseUnusableSelections must come after it, because it judges the wide results stored there.
 */
#include "encoder/dialogue.h"

#include "encoder/encoder_state.h"
#include "movie/chunk_size.h"
#include "support/console.h"
#include "support/number_text.h"
#include "support/runtime_error.h"
#include "support/text_io.h"

namespace encoder {

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
// Characters past these limits are still read but dropped, so the number parsers see only the
// first 32 or 64 of a token.
constexpr size_t kWordTokenLength = 32;
constexpr size_t kRealTokenLength = 64;

struct DialogueInput {
    // The last line ended at a CR; a LF that comes right after it still belongs to that line end.
    // It is skipped when the next byte is read, so a typed Enter never waits for more input.
    bool SkipLineFeed = false;
    // Once the input has ended (or a Ctrl-Z came) it stays ended.
    bool Ended = false;
};

DialogueInput Input;

// Gives the next byte that callers should see; false once the input has ended, without reading
// again.
bool NextByte(uint8_t& byte) {
    while (!Input.Ended) {
        if (!support::ReadInputByte(byte)) {
            Input.Ended = true;
            break;
        }
        // The flag is cleared by whatever byte comes next, so it covers one LF at most: after CR
        // LF LF the caller still gets the second LF.
        const bool skip = Input.SkipLineFeed && byte == kLineFeed;
        Input.SkipLineFeed = false;
        if (!skip) {
            return true;
        }
    }
    return false;
}

// Only a CR ends the line here; a lone LF is passed over like any other byte.
void DiscardLine() {
    uint8_t byte = 0;
    while (NextByte(byte)) {
        if (byte == kCarriageReturn) {
            Input.SkipLineFeed = true;
            return;
        }
    }
}

void Prompt(std::string_view prompt) {
    std::string text(prompt);
    text += ' ';
    support::WriteText(text);
}

// Passes over blanks, control characters and line ends, takes the run of characters above the
// space (keeping at most `limit`) and discards the rest of its line. False at the end of input.
bool ReadToken(size_t limit, std::string& token) {
    uint8_t byte = 0;
    // A CR counts as a blank here, so empty lines are skipped until a token starts. The loop
    // leaves the token's first character in `byte`, which is why the loop below stores before it
    // reads.
    do {
        if (!NextByte(byte)) {
            return false;
        }
    } while (byte <= ' ');
    token.clear();
    for (;;) {
        if (token.size() < limit) {
            token.push_back(static_cast<char>(byte));
        }
        // Input that ends directly after a token still delivers it; false is kept for finding no
        // token at all.
        if (!NextByte(byte)) {
            return true;
        }
        if (byte <= ' ') {
            break;
        }
    }
    // When the CR itself ended the token, the line is already used up, and DiscardLine would
    // swallow the answer to the next question.
    if (byte == kCarriageReturn) {
        Input.SkipLineFeed = true;
    } else {
        DiscardLine();
    }
    return true;
}

} // namespace

void ResetDialogueInput() {
    Input = DialogueInput{};
}

std::string AskString(std::string_view prompt) {
    Prompt(prompt);
    std::string text;
    uint8_t byte = 0;
    // Reads on to the CR even when the text is full, so the surplus of a long line does not become
    // the next answer. Input that ends without a CR gives what was gathered so far.
    while (NextByte(byte)) {
        if (byte == kCarriageReturn) {
            Input.SkipLineFeed = true;
            break;
        }
        if (text.size() < kTextLength) {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

uint16_t AskWord(std::string_view prompt) {
    Prompt(prompt);
    std::string token;
    if (!ReadToken(kWordTokenLength, token)) {
        return 0;
    }
    int32_t value = 0;
    if (!support::ParseIntegerText(token, value)) {
        support::RunError(support::kInvalidNumericFormat);
    }
    // Larger values wrap instead of failing: 65537 becomes 1.
    return static_cast<uint16_t>(value);
}

double AskReal(std::string_view prompt) {
    Prompt(prompt);
    std::string token;
    if (!ReadToken(kRealTokenLength, token)) {
        return 0.0;
    }
    double value = 0.0;
    if (!support::ParseRealText(token, value)) {
        support::RunError(support::kInvalidNumericFormat);
    }
    return value;
}

// At 22050 Hz, 15 frames per second divide evenly into chunks of 1470 bytes and the rate stays;
// 23.976 gives about 919.67, so the rate has to move.
void ReconcileChunkSize() {
    movie::MovieHeader& header = Encoder.Header;
    const double frame_rate = Encoder.SourceFrameRate;
    const movie::ChunkSizeResult result = movie::ReconcileChunkSize(header.SampleRate, frame_rate);
    if (result.fault == movie::ChunkSizeFault::ZeroFrameRate) {
        support::RunError(support::kDivisionByZero);
    }
    if (result.fault == movie::ChunkSizeFault::QuotientOverflow) {
        support::RunError(support::kFloatingPointOverflow);
    }
    // This has to be printed before header.SampleRate is overwritten, because the sentence quotes
    // the rate that was typed. Its last line stays open until the new rate is known.
    if (result.adjusted) {
        support::WriteLine("A samplerate of " + support::IntToText(header.SampleRate) +
                           " divided by a framerate of " + support::FixedTwoDecimals(frame_rate));
        support::WriteLine("would result in an audio chunk size of " +
                           support::FixedTwoDecimals(result.quotient));
        support::WriteText("so the samplerate needs to be adjusted.  Adjusting to ");
    }
    // These faults are raised only after the explanation, unlike the two above, which stop before
    // the quotient is printed.
    if (result.fault == movie::ChunkSizeFault::ProductOverflow) {
        support::RunError(support::kFloatingPointOverflow);
    }
    if (result.fault != movie::ChunkSizeFault::None) {
        support::RunError(support::kInvalidFloatingPointOperation);
    }
    // The wide values are stored beside the narrowed ones because a chunk size of 65537 would look
    // like a valid 1 in the header.
    Encoder.WideChunkSize = result.wide_chunk_size;
    Encoder.WideSampleRate = result.wide_sample_rate;
    header.ChunkSize = result.chunk_size;
    header.SampleRate = result.sample_rate;
    if (result.adjusted) {
        support::WriteLine(support::IntToText(header.SampleRate) + ".");
    }
    support::WriteLine("This gives us a chunk size of " + support::IntToText(header.ChunkSize) +
                       ".");
}

// Shows the values after reconciling, so the sample rate may differ from the one typed.
void PrintSelections() {
    support::WriteLine("Current selections: ");
    support::WriteLine("samplerate: " + support::IntToText(Encoder.Header.SampleRate));
    support::WriteLine("chunk size: " + support::IntToText(Encoder.Header.ChunkSize));
    support::WriteLine(" framerate: " + support::FixedTwoDecimals(Encoder.SourceFrameRate));
    support::WriteLine("  basename: " + Encoder.BaseName);
    support::WriteLine("startframe: " + support::IntToText(Encoder.StartFrame));
    support::WriteLine("  endframe: " + support::IntToText(Encoder.EndFrame));
    support::WriteLine("audiofname: " + Encoder.AudioFileName);
}

// The chunk limit is 0xFFF0, or 65520, so 65521 is refused although it would fit the 16-bit field.
void RefuseUnusableSelections() {
    // The work buffer holds at most kMuxBufferSize audio bytes, and a chunk without audio gives
    // the player no frame rate. The 32-bit values show what wrapped into the 16-bit fields.
    if (Encoder.WideChunkSize < 1 || Encoder.WideChunkSize > kMuxBufferSize) {
        support::FatalError(kUnusableSelectionsCode, "chunk size " +
                                                         support::IntToText(Encoder.WideChunkSize) +
                                                         " is unusable: it must be 1 to " +
                                                         support::IntToText(kMuxBufferSize));
    }
    if (Encoder.WideSampleRate < 1 || Encoder.WideSampleRate > 0xFFFF) {
        support::FatalError(kUnusableSelectionsCode,
                            "sample rate " + support::IntToText(Encoder.WideSampleRate) +
                                " is unusable: it must be 1 to 65535");
    }
}

void RunDialogue() {
    Encoder.BaseName = AskString("Base filename of frames?");
    // The cut applies to the name with its extension: a base name of 253 characters keeps only
    // ".k" of it.
    Encoder.OutputFileName = (Encoder.BaseName + ".ksq").substr(0, kTextLength);
    Encoder.AudioFileName = AskString("8-bit PCM audio filename?");
    Encoder.StartFrame = AskWord("Staring frame number?");
    Encoder.EndFrame = AskWord("Ending frame number?");
    Encoder.Header.SampleRate = AskWord("Audio playback sample rate?");
    Encoder.SourceFrameRate =
        AskReal("Framerate of the source movie? (fractions like 23.976 are ok)");
    ReconcileChunkSize();
    PrintSelections();
    RefuseUnusableSelections();
    // This only warns; the movie can still be made.
    if (movie::ChunkTooShortForSound(Encoder.Header.ChunkSize, Encoder.Header.SampleRate)) {
        support::WriteLine("Warning: a chunk of " + support::IntToText(Encoder.Header.ChunkSize) +
                           " bytes at " + support::IntToText(Encoder.Header.SampleRate) +
                           " Hz is under 2 ms of sound; kesplay plays this movie only in quiet "
                           "mode (/q).");
    }
    // Any non-empty line aborts, not just the word quit. The end of input reads as an empty line
    // and therefore counts as the go-ahead.
    if (!AskString("Hit enter to begin, or type quit to abort").empty()) {
        support::FatalError(1, "user abort");
    }
}

} // namespace encoder
