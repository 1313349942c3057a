// PlaySession: what the player is playing, without a window. Opens a
// recording on the chosen output device (when its format can be decoded),
// plays, pauses, stops (back to the start, ready to play), seeks, follows a
// recording that grows while it plays and, when one ends, runs on into the
// recording that continues it. The window is a view over it; tests drive it
// on their own.
//
// Threads: every method is for the owner's (main) thread, except Level() and
// Fft(), which any thread may call. The stream's end and device-lost
// notifications arrive on its playback thread and are handed to the owner's
// Post function, which must run them later on the owner's thread.
#pragma once

#include "audio/Playback.h"
#include "core/DayList.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirel::player {

// How the session tells its owner what happened (owner's thread, in order).
class PlaySessionView {
public:
    virtual ~PlaySessionView() = default;
    // A recording opened: file, length, rates and start time are current.
    virtual void Opened() {}
    // A recording could not be opened (error: the audio layer's code); no stream now.
    virtual void OpenFailed(const std::string& /*file*/, int /*error*/) {}
    // Play started, or could not start (error: the stream's code).
    virtual void Started() {}
    virtual void PlayFailed(int /*error*/) {}
    // Stop: the stream is closed; the recording opens again next.
    virtual void Stopped() {}
    // The stream reached its end (once per end).
    virtual void Ended() {}
    // After an end, before the next recording is looked for (a day list may be read again).
    virtual void LookingForNext() {}
    // The recording that continues the one that ended; it opens and plays next.
    virtual void RunningOnInto(const Continuation& /*next*/) {}
    // The output device stopped taking samples while playing.
    virtual void DeviceLost() {}
};

class PlaySession {
public:
    // Runs fn later on the owner's thread (called on the playback thread).
    using Post = std::function<void(std::function<void()> fn)>;

    PlaySession(PlaySessionView& view, Post post);
    ~PlaySession(); // closes the stream (joins its playback thread)
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // Output devices (index = device number) and the chosen one, clamped at
    // start (ClampOutputDevice). Without devices the stream plays to "No sound".
    void SetOutputDevices(std::vector<audio::OutputDevice> devices, int chosen);
    const std::vector<audio::OutputDevice>& OutputDevices() const { return devices_; }
    int OutputSoundCard() const { return outputSoundCard_; }
    void SetOutputSoundCard(int device) { outputSoundCard_ = device; }
    // Which formats (1..12, the catalogue's numbers) this build decodes.
    const std::array<bool, 13>& DecoderPresent() const { return decoderPresent_; }

    // Opens file (closing the stream before). startUnixMs: the absolute start;
    // without it the start in the name, else now. Tells the view Opened or OpenFailed.
    bool Open(const std::string& file, std::optional<int64_t> startUnixMs = std::nullopt);
    // Opens the file asked for last once more (at its start time), if any.
    void Reopen();
    bool Play();        // from the position (from the start after an end)
    void TogglePause(); // paused: plays on; else pauses
    void Stop();        // closes the stream, tells Stopped, then Reopen()
    void CloseStream(); // a notification still on its way is dropped

    // 0 no stream, 2 paused, 1 otherwise.
    int PlayState() const;
    // Moves by ms; the new position, or nullopt (no stream, outside it, refused).
    std::optional<int64_t> SeekRelative(int64_t ms);
    void SeekTo(int64_t ms);
    // While playing or waiting at the live edge: the position in ms; the
    // length follows a file that grows. nullopt otherwise.
    std::optional<int64_t> PollPosition();
    int64_t PositionMs() const;

    void SetVolume(float v);  // 0..1, kept for the streams to come
    void SetBalance(float b); // -1..1

    // Meters (any thread while the stream lives).
    uint32_t Level() const;        // see PlaybackStream::Level
    bool Fft(float* out256) const; // false without a stream

    bool HasStream() const { return hs_ != nullptr; }
    audio::PlaybackStream* Stream() const { return hs_.get(); }
    const std::string& CurrentFile() const { return file_; }        // empty when none is open
    const std::string& RequestedFile() const { return requested_; } // the file asked for last
    int64_t LengthMs() const { return lengthMs_; }
    int64_t LengthBytes() const { return lengthBytes_; }
    int64_t FileBytes() const { return fileBytes_; } // size on disk when opened
    int64_t StartUnixMs() const { return startUnixMs_; }
    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    int PlaysStarted() const { return playsStarted_; } // files whose play was started (run-on counting)

private:
    std::unique_ptr<audio::PlaybackStream> OpenAudioStream(const std::string& file, int* error);
    void ArmEndSync();
    void EndOfStream(uint64_t serial);
    void LostDevice(uint64_t serial);
    int64_t Ms(int64_t bytes) const;

    PlaySessionView& view_;
    Post post_;
    std::vector<audio::OutputDevice> devices_;
    int outputSoundCard_ = 0;
    std::array<bool, 13> decoderPresent_{};
    std::unique_ptr<audio::PlaybackStream> hs_;
    uint64_t serial_ = 0;    // of the armed end notification
    uint64_t endSerial_ = 0; // the one that may still arrive (0: none)
    std::string file_, requested_;
    std::optional<Recording> current_;
    int64_t startUnixMs_ = 0;
    int64_t lengthBytes_ = 0, lengthMs_ = 0, fileBytes_ = 0;
    int sampleRate_ = 0, channels_ = 0;
    float volume_ = 1.0f, balance_ = 0.0f;
    int playsStarted_ = 0;
};

} // namespace mirel::player
