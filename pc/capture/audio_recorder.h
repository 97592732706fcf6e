// Writes DIR/audio-N.wav: every sample the card put out during its Nth transfer, at the rate the
// card really played, as a WAV file of the transfer's format.
//
// After the data chunk the file carries one more chunk, "mtim": the machine time in nanoseconds
// (8 bytes, little-endian) at which the transfer's first sample was put out, so a recording's
// sound can be laid against its screens. Readers that do not know the chunk skip it.
#pragma once

#include "pc/board/recorders.h"
#include "pc/capture/host_output_file.h"
#include "pc/chips/card_dsp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class AudioRecorder final : public AudioRecordingSink {
  public:
    // `on_failure` hears of the first write that fails, with the variable's name and the reason.
    AudioRecorder(std::string directory, HostOutputFile::FailureHandler on_failure);
    ~AudioRecorder() override { Close(); }

    void TransferStarted(MachineTime when, const AudioFormat& format) override;
    void SamplesPlayed(MachineTime when, std::span<const uint8_t> bytes) override;
    void TransferEnded(MachineTime when) override;
    // Finishes the file of a transfer that is still running. False when some of any recording
    // did not reach its file.
    bool Close() override;

  private:
    enum class HeaderPlacement { Append, AtStart };
    void WriteHeader(HeaderPlacement placement);

    std::string directory_;
    HostOutputFile::FailureHandler on_failure_;
    HostOutputFile file_;
    bool failed_ = false;
    int transfers_ = 0;
    AudioFormat format_;
    uint32_t data_bytes_ = 0;
    MachineTime started_;
};

} // namespace pc
