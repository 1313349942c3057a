// The player's playback session: one stream at a time, run-on into the next recording.
#include "core/PlaySession.h"

#include "core/Locations.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace mirel::player {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The player's format number of a file by its extension: ogg 1, mp2 3, mp3 4,
// wma 5, wav 6, flac 8, aac 9, m4a 10 (the recorder's AAC-in-MP4 files); else 0.
int FormatFromExtension(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = file.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a'); // ASCII only: locale-free
    static const struct {
        const char* ext;
        int format;
    } formats[] = {{"ogg", 1}, {"mp2", 3},  {"mp3", 4}, {"wma", 5},
                   {"wav", 6}, {"flac", 8}, {"aac", 9}, {"m4a", 10}};
    for (const auto& f : formats)
        if (ext == f.ext) return f.format;
    return 0;
}

} // namespace

PlaySession::PlaySession(PlaySessionView& view, Post post) : view_(view), post_(std::move(post)) {
    for (int n = 1; n <= 12; ++n)
        decoderPresent_[static_cast<size_t>(n)] = audio::DecoderPresentFor(n);
}

PlaySession::~PlaySession() {
    CloseStream();
}

void PlaySession::SetOutputDevices(std::vector<audio::OutputDevice> devices, int chosen) {
    devices_ = std::move(devices);
    outputSoundCard_ = ClampOutputDevice(chosen, static_cast<int>(devices_.size()));
}

int64_t PlaySession::Ms(int64_t bytes) const {
    return std::llround(hs_->BytesToSeconds(bytes) * 1000.0);
}

std::unique_ptr<audio::PlaybackStream> PlaySession::OpenAudioStream(const std::string& file, int* error) {
    const int n = FormatFromExtension(file);
    if (!(n == 6 || (n >= 1 && decoderPresent_[static_cast<size_t>(n)]))) {
        *error = audio::StreamErrFormat;
        return nullptr;
    }
    auto s = std::make_unique<audio::PlaybackStream>();
    const int dev = outputSoundCard_;
    const audio::OutputDevice device = dev >= 0 && dev < static_cast<int>(devices_.size())
                                           ? devices_[static_cast<size_t>(dev)]
                                           : audio::OutputDevice{"No sound", "", "none"};
    if (!s->Open(file, device)) {
        *error = s->LastError();
        return nullptr;
    }
    return s;
}

void PlaySession::CloseStream() {
    endSerial_ = 0; // a notification still on its way is stale now
    if (hs_) {
        hs_->Stop();
        hs_.reset();
    }
}

void PlaySession::ArmEndSync() {
    if (!hs_) return;
    endSerial_ = ++serial_;
    const uint64_t s = serial_;
    // Called on the playback thread; the session outlives the stream (the
    // stream's thread is joined before the session goes).
    hs_->SetEndSync([this, s] { post_([this, s] { EndOfStream(s); }); });
    hs_->SetDeviceLost([this, s] { post_([this, s] { LostDevice(s); }); });
}

bool PlaySession::Open(const std::string& file, std::optional<int64_t> startUnixMs) {
    requested_ = file;
    CloseStream();
    int error = 0;
    hs_ = OpenAudioStream(file, &error);
    if (!hs_) {
        file_.clear();
        current_.reset();
        view_.OpenFailed(file, error);
        return false;
    }
    ArmEndSync();
    lengthBytes_ = hs_->LengthBytes();
    lengthMs_ = Ms(lengthBytes_);
    fileBytes_ = FileSize(file);
    file_ = file;
    const audio::StreamInfo info = hs_->Info();
    channels_ = info.channels;
    sampleRate_ = info.freq;
    current_ = RecordingFromPath(file);
    if (startUnixMs)
        startUnixMs_ = *startUnixMs;
    else if (current_)
        startUnixMs_ = static_cast<int64_t>(current_->Start.Early) * 1000;
    else
        startUnixMs_ = static_cast<int64_t>(ToUnixTime(Now())) * 1000; // no start in the name: now
    view_.Opened();
    return true;
}

void PlaySession::Reopen() {
    if (!requested_.empty()) Open(requested_, startUnixMs_);
}

bool PlaySession::Play() {
    if (!hs_) return false;
    hs_->Update(500);
    ArmEndSync(); // a stream played again after its end is noticed again
    hs_->SetVolume(volume_);
    hs_->SetBalance(balance_);
    if (!hs_->Play(false)) {
        view_.PlayFailed(hs_->LastError());
        return false;
    }
    ++playsStarted_;
    view_.Started();
    return true;
}

void PlaySession::TogglePause() {
    if (!hs_) return;
    if (hs_->IsActive() == audio::PlaybackStream::Paused)
        hs_->Play(false);
    else
        hs_->Pause();
}

void PlaySession::Stop() {
    CloseStream();
    view_.Stopped();
    Reopen(); // stop means back to the start, ready to play
}

int PlaySession::PlayState() const {
    if (!hs_) return 0;
    return hs_->IsActive() == audio::PlaybackStream::Paused ? 2 : 1;
}

std::optional<int64_t> PlaySession::SeekRelative(int64_t ms) {
    if (!hs_) return std::nullopt;
    const int64_t p = Ms(hs_->Position()) + ms;
    const int64_t len = Ms(hs_->LengthBytes());
    if (p < 0 || p > len) return std::nullopt; // outside the stream: the position stays
    if (!hs_->SetPosition(hs_->SecondsToBytes(p / 1000.0))) return std::nullopt;
    return p;
}

void PlaySession::SeekTo(int64_t ms) {
    if (hs_) hs_->SetPosition(hs_->SecondsToBytes(ms / 1000.0));
}

int64_t PlaySession::PositionMs() const {
    return hs_ ? Ms(hs_->Position()) : 0;
}

std::optional<int64_t> PlaySession::PollPosition() {
    if (!hs_) return std::nullopt;
    const auto a = hs_->IsActive();
    if (a != audio::PlaybackStream::Playing && a != audio::PlaybackStream::Stalled) return std::nullopt;
    const int64_t p = Ms(hs_->Position());
    // A recording still being written grows while it plays: so does its length.
    const int64_t len = Ms(hs_->LengthBytes());
    lengthMs_ = std::max({lengthMs_, len, p});
    return p;
}

void PlaySession::SetVolume(float v) {
    volume_ = v;
    if (hs_) hs_->SetVolume(v);
}

void PlaySession::SetBalance(float b) {
    balance_ = b;
    if (hs_) hs_->SetBalance(b);
}

uint32_t PlaySession::Level() const {
    return hs_ ? hs_->Level() : 0xFFFFFFFFu;
}

bool PlaySession::Fft(float* out256) const {
    return hs_ && hs_->Fft(out256);
}

void PlaySession::EndOfStream(uint64_t serial) {
    if (serial == 0 || serial != endSerial_) return; // stale or repeated: dropped
    endSerial_ = 0;
    view_.Ended();
    if (!hs_ || !current_) return;
    // The length as it is now: the file may have grown since it was opened.
    const int64_t length = Ms(hs_->LengthBytes());
    // The recorder may have opened the next file just now: the view lists the
    // day again before the next one is looked for.
    view_.LookingForNext();
    const auto next = NextRecording(FolderOf(file_), *current_, startUnixMs_, length);
    if (!next) return;
    view_.RunningOnInto(*next);
    if (Open(next->Next.Path, next->StartUnixMs)) Play();
}

void PlaySession::LostDevice(uint64_t serial) {
    if (serial != serial_ || !hs_) return;
    view_.DeviceLost();
}

} // namespace mirel::player
