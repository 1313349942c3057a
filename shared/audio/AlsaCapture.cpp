// Capture straight from ALSA, for machines without a sound server: the
// cards' capture devices (through the "plughw" converter), the mixer's
// capture controls as input lines (several may be on) and their volume.
// MIREL_ALSA_DEVICES (comma-separated PCM names) adds devices of the
// configuration's own.
#include "audio/AudioInput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace mirel::audio {

namespace {

// pcm is what snd_pcm_open gets and what SelectDevice matches against CaptureDevice::id; name is
// the displayed text.
struct AlsaDevice {
    std::string pcm, name, card; // card: "hw:N" for the mixer, empty when none
};

// Walks every card, asks each PCM device whether subdevice 0 has a capture stream, and lists only
// those. Then it appends the environment's names, which get an empty card and so no mixer lines.
std::vector<AlsaDevice> FindDevices() {
    std::vector<AlsaDevice> out;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        const std::string hw = "hw:" + std::to_string(card);
        snd_ctl_t* ctl = nullptr;
        // A card whose control interface cannot be opened is skipped with all its devices.
        if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
        char* cardName = nullptr;
        // cardName may stay null; the "hw:N" name is shown in its place.
        snd_card_get_name(card, &cardName);
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            snd_pcm_info_t* info;
            snd_pcm_info_alloca(&info);
            snd_pcm_info_set_device(info, static_cast<unsigned>(dev));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
            if (snd_ctl_pcm_info(ctl, info) < 0) continue; // no capture here
            // For example, card 1 device 0 gives pcm "plughw:1,0", name "<card name>: <PCM name>"
            // and mixer card "hw:1".
            out.push_back({"plughw:" + std::to_string(card) + "," + std::to_string(dev),
                           std::string(cardName ? cardName : hw) + ": " + snd_pcm_info_get_name(info), hw});
        }
        free(cardName);
        snd_ctl_close(ctl);
    }
    if (const char* extra = std::getenv("MIREL_ALSA_DEVICES")) {
        std::stringstream ss(extra);
        std::string name;
        // Empty items, as from ",," or a trailing comma, are skipped; "dsnoop,mic" adds "ALSA
        // dsnoop" and "ALSA mic".
        while (std::getline(ss, name, ','))
            if (!name.empty()) out.push_back({name, "ALSA " + name, ""});
    }
    return out;
}

// The capture controls of a card's mixer.
class Mixer {
public:
    // Any failure leaves m_ null, so Controls() is empty. An empty card gives no mixer at all.
    explicit Mixer(const std::string& card) {
        if (card.empty() || snd_mixer_open(&m_, 0) < 0) return;
        if (snd_mixer_attach(m_, card.c_str()) < 0 || snd_mixer_selem_register(m_, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_) < 0) {
            snd_mixer_close(m_);
            m_ = nullptr;
        }
    }
    ~Mixer() {
        if (m_) snd_mixer_close(m_);
    }
    std::vector<snd_mixer_elem_t*> Controls() const {
        std::vector<snd_mixer_elem_t*> out;
        if (!m_) return out;
        // Lines and SetLine each build a fresh Mixer and index these controls by their order here,
        // so both depend on the same order.
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_); e; e = snd_mixer_elem_next(e))
            if (snd_mixer_selem_is_active(e) && (snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e)))
                out.push_back(e);
        return out;
    }

private:
    snd_mixer_t* m_ = nullptr;
};

class AlsaCapture : public CaptureBackend {
public:
    // Scanned at construction so that MakeAlsaCapture can tell whether any device exists.
    AlsaCapture() : devices_(FindDevices()) {}
    ~AlsaCapture() override { Stop(); }
    bool Empty() const { return devices_.empty(); }
    std::string Name() const override { return "ALSA"; }

    std::vector<CaptureDevice> Devices() override {
        // Each call rescans; current_ keeps its own copy, so a selected device stays selected even
        // if it is gone from the new list.
        devices_ = FindDevices();
        std::vector<CaptureDevice> out;
        for (const AlsaDevice& d : devices_) out.push_back({d.name, false, d.pcm});
        return out;
    }

    bool SelectDevice(const CaptureDevice& d, std::string* error) override {
        for (const AlsaDevice& a : devices_)
            if (a.pcm == d.id) {
                current_ = a;
                return true;
            }
        if (error) *error = "no such ALSA device: " + d.id;
        return false;
    }

    std::vector<InputLine> Lines() override {
        std::vector<InputLine> out;
        Mixer mixer(current_.card);
        for (snd_mixer_elem_t* e : mixer.Controls()) {
            InputLine l;
            l.name = snd_mixer_selem_get_name(e);
            l.lineIn = l.name.find("Line") != std::string::npos;
            // A control with a capture volume but no switch counts as on. Only the front-left
            // channel is read.
            int sw = 1;
            if (snd_mixer_selem_has_capture_switch(e)) snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &sw);
            l.on = sw != 0;
            if (snd_mixer_selem_has_capture_volume(e)) {
                long mn = 0, mx = 0, v = 0;
                snd_mixer_selem_get_capture_volume_range(e, &mn, &mx);
                snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
                // Example: range 0..31 and value 23 give about 0.74. An empty range gives 1.
                l.volume = mx > mn ? static_cast<float>(v - mn) / static_cast<float>(mx - mn) : 1.0f;
            }
            out.push_back(l);
        }
        if (out.empty()) out.push_back({"Capture", false, true, 1.0f}); // no mixer: one line
        return out;
    }

    bool SetLine(int index, bool on, float volume, int* errorCode) override {
        if (errorCode) *errorCode = 0;
        Mixer mixer(current_.card);
        const auto controls = mixer.Controls();
        // With no controls, only index 0 succeeds, and nothing is changed.
        if (controls.empty()) return index == 0; // the one line is always on
        if (index < 0 || index >= static_cast<int>(controls.size())) {
            if (errorCode) *errorCode = 37;
            return false;
        }
        snd_mixer_elem_t* e = controls[static_cast<size_t>(index)];
        int r = 0;
        if (snd_mixer_selem_has_capture_switch(e)) r = snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0);
        // A negative volume leaves the volume as it is, and a failed switch skips the volume.
        // Example: range 0..31 and volume 0.5 give 0 + lround(15.5) = 16.
        if (r >= 0 && volume >= 0 && snd_mixer_selem_has_capture_volume(e)) {
            long mn = 0, mx = 0;
            snd_mixer_selem_get_capture_volume_range(e, &mn, &mx);
            r = snd_mixer_selem_set_capture_volume_all(e, mn + static_cast<long>(std::lround(std::clamp(volume, 0.0f, 1.0f) * float(mx - mn))));
        }
        // The code reported is ALSA's negative error.
        if (r < 0 && errorCode) *errorCode = r;
        return r >= 0;
    }

    bool Start(Sink* sink, std::string* error) override {
        Stop();
        // With nothing selected, the first scanned device is used.
        if (current_.pcm.empty() && !devices_.empty()) current_ = devices_[0];
        // Non-blocking, so Run waits through snd_pcm_wait with a timeout and a read with nothing
        // ready returns -EAGAIN.
        int r = snd_pcm_open(&pcm_, current_.pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (r >= 0)
            r = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, RecChannels, RecRate, 1,
                                   1500000); // 1500 ms buffer
        if (r < 0) {
            if (error) *error = "cannot record from " + current_.pcm + ": " + snd_strerror(r);
            if (pcm_) snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return false;
        }
        snd_pcm_start(pcm_);
        stop_ = false;
        // stop_ must be cleared before the thread starts, or a Stop() left over from before would
        // end Run at once.
        thread_ = std::thread([this, sink] { Run(sink); });
        return true;
    }

    // Run sees stop_ within one 100 ms wait. The join comes before the close, so the thread never
    // reads from a closed handle.
    void Stop() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (pcm_) {
            snd_pcm_drop(pcm_);
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
    }

private:
    // The capture thread: waits at most 100 ms at a time so a stop is seen.
    void Run(Sink* sink) {
        // 882 frames, 20 ms at 44100 Hz, read into a stack buffer of 1764 samples.
        constexpr int Frames = RecRate / 50;
        int16_t buf[Frames * RecChannels];
        while (!stop_.load()) {
            // Zero is a timeout. A negative result falls through to the read, which reports it.
            const int w = snd_pcm_wait(pcm_, 100);
            if (w == 0) continue;
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf, Frames);
            if (n > 0) {
                sink->Put(buf, static_cast<int>(n));
            } else if (n == -EAGAIN) {
                continue;
            } else if (n == -EPIPE || n == -ESTRPIPE) {
                // overrun or suspend: start again; the gap is the device's
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || snd_pcm_start(pcm_) < 0) {
                    // After Fail the thread returns and puts nothing more, as the Sink requires.
                    sink->Fail("the ALSA device cannot recover");
                    return;
                }
            } else if (n < 0) {
                sink->Fail(n == -ENODEV ? "the ALSA device was removed" : "the ALSA device failed");
                return;
            }
        }
    }

    std::vector<AlsaDevice> devices_;
    AlsaDevice current_;
    snd_pcm_t* pcm_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace

std::unique_ptr<CaptureBackend> MakeAlsaCapture() {
    auto a = std::make_unique<AlsaCapture>();
    // Null when neither the cards nor the environment gave a device, so Auto in AudioInput::Open
    // goes on to the virtual input alone.
    if (a->Empty()) return nullptr;
    return a;
}

} // namespace mirel::audio
