// Capture from a PulseAudio server (or PipeWire's pulse server): sources are
// the devices, monitor sources the loopback devices, a source's ports its
// input lines, the source volume the line volume.
#include "audio/AudioInput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <map>

namespace mirel::audio {

namespace {

// Snapshot of one source as OnSource reports it; volume is the channel average relative to
// PA_VOLUME_NORM, capped at 1, and channels is kept so SetLine can build a volume with the same
// channel count.
struct SourceInfo {
    std::string name, description;
    bool monitor = false;
    std::vector<std::pair<std::string, std::string>> ports; // name, description
    std::string activePort;
    float volume = 1.0f;
    uint8_t channels = 2;
};

// Case-insensitive match on name and description joined by a space, so a port named
// "analog-input-linein" or one described "Line In" both count as line inputs.
bool IsLineIn(const std::string& name, const std::string& description) {
    std::string n = name + " " + description;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return n.find("linein") != std::string::npos || n.find("line-in") != std::string::npos ||
           n.find("line in") != std::string::npos;
}

// Every call into PulseAudio is made with the threaded main loop locked; the static callbacks run
// on the loop's own thread with that lock held and wake the waiting caller through
// pa_threaded_mainloop_signal.
class PulseCapture : public CaptureBackend {
public:
    ~PulseCapture() override {
        Stop();
        Disconnect();
    }

    // Replaces any earlier loop and context, then waits under the lock until the context is READY
    // or reaches a bad state; OnContextState signals on each change so the wait loop re-checks. On
    // failure everything is torn down again, leaving ml_ and ctx_ null.
    bool Connect(std::string* error) {
        Disconnect();
        ml_ = pa_threaded_mainloop_new();
        if (!ml_ || pa_threaded_mainloop_start(ml_) < 0) {
            if (error) *error = "cannot start the PulseAudio main loop";
            return false;
        }
        pa_threaded_mainloop_lock(ml_);
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Mirel");
        pa_context_set_state_callback(ctx_, &PulseCapture::OnContextState, this);
        // NOAUTOSPAWN: only a running server is used; a failing connect call skips the wait loop
        // entirely.
        bool ok = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        while (ok) {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            if (s == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(s)) ok = false;
            else pa_threaded_mainloop_wait(ml_);
        }
        // The error text is read here, while ctx_ still exists; Disconnect below frees it.
        if (!ok && error) *error = std::string("no PulseAudio server: ") + pa_strerror(pa_context_errno(ctx_));
        pa_threaded_mainloop_unlock(ml_);
        if (!ok) Disconnect();
        return ok;
    }

    std::string Name() const override { return "PulseAudio"; }

    // Re-lists sources on every call. Equal display names get a running count: two sources both
    // described "Built-in Audio" become "Built-in Audio" and "Built-in Audio (2)". The id stays
    // the server's source name.
    std::vector<CaptureDevice> Devices() override {
        std::vector<CaptureDevice> out;
        if (!EnsureConnected()) return out;
        sources_ = ListSources();
        std::map<std::string, int> seen;
        for (const SourceInfo& s : sources_) {
            std::string name = s.description.empty() ? s.name : s.description;
            if (++seen[name] > 1) name += " (" + std::to_string(seen[name]) + ")";
            out.push_back({name, s.monitor, s.name});
        }
        return out;
    }

    // Only stores the id; whether it names a live source is checked later through Find.
    bool SelectDevice(const CaptureDevice& d, std::string* error) override {
        if (!EnsureConnected()) {
            if (error) *error = "the PulseAudio server does not answer";
            return false;
        }
        source_ = d.id;
        return true;
    }

    // A source without ports yields one line, itself, shown as active; otherwise one line per
    // port, active when it is the source's active port. Every line reports the same source volume.
    std::vector<InputLine> Lines() override {
        std::vector<InputLine> out;
        if (!EnsureConnected()) return out;
        sources_ = ListSources();
        const SourceInfo* s = Find(source_);
        if (!s) return out;
        if (s->ports.empty()) {
            out.push_back({s->description.empty() ? s->name : s->description, false, true, s->volume});
            return out;
        }
        for (const auto& [name, desc] : s->ports)
            out.push_back({desc.empty() ? name : desc, IsLineIn(name, desc), name == s->activePort, s->volume});
        return out;
    }

    bool SetLine(int index, bool on, float volume, int* errorCode) override {
        if (errorCode) *errorCode = 0;
        if (!EnsureConnected()) {
            if (errorCode) *errorCode = -1;
            return false;
        }
        sources_ = ListSources();
        const SourceInfo* s = Find(source_);
        // At least one line, so a portless source still accepts index 0, which then only sets the
        // volume.
        const int lines = s ? std::max<int>(1, static_cast<int>(s->ports.size())) : 0;
        if (!s || index < 0 || index >= lines) {
            if (errorCode) *errorCode = 37; // not available
            return false;
        }
        bool ok = true;
        pa_threaded_mainloop_lock(ml_);
        // Ports are exclusive: switching one on switches the others off; "off" alone does nothing.
        if (on && !s->ports.empty() && s->ports[static_cast<size_t>(index)].first != s->activePort)
            ok = Wait(pa_context_set_source_port_by_name(ctx_, s->name.c_str(), s->ports[static_cast<size_t>(index)].first.c_str(),
                                                         &PulseCapture::OnSuccess, this));
        // A negative volume leaves the volume as it is.
        if (ok && volume >= 0) {
            pa_cvolume cv;
            // All channels get the same value: 0.5 becomes half of PA_VOLUME_NORM on each channel.
            pa_cvolume_set(&cv, s->channels, static_cast<pa_volume_t>(std::clamp(volume, 0.0f, 1.0f) * PA_VOLUME_NORM));
            ok = Wait(pa_context_set_source_volume_by_name(ctx_, s->name.c_str(), &cv, &PulseCapture::OnSuccess, this));
        }
        pa_threaded_mainloop_unlock(ml_);
        if (!ok && errorCode) *errorCode = -1;
        return ok;
    }

    // Opens an S16LE record stream at RecRate and RecChannels and waits under the lock until it is
    // READY. recording_ is set only then, so failure callbacks during setup never reach the sink;
    // a failed start is cleaned up by Stop.
    bool Start(Sink* sink, std::string* error) override {
        Stop();
        if (!EnsureConnected()) {
            if (error) *error = "the PulseAudio server does not answer";
            return false;
        }
        sink_ = sink;
        pa_threaded_mainloop_lock(ml_);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, RecRate, RecChannels};
        stream_ = pa_stream_new(ctx_, "Mirel recording", &spec, nullptr);
        bool ok = stream_ != nullptr;
        if (ok) {
            pa_stream_set_state_callback(stream_, &PulseCapture::OnStreamState, this);
            pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
            pa_buffer_attr attr{};
            // At 48000 Hz with 4-byte frames this is 288000 bytes of buffer and 3840-byte
            // fragments.
            attr.maxlength = static_cast<uint32_t>(RecRate * RecFrameBytes * 3 / 2); // 1500 ms
            attr.fragsize = static_cast<uint32_t>(RecRate * RecFrameBytes / 50);    // 20 ms
            // -1 leaves these playback-side fields to the server.
            attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
            // An empty source_ passes null, which records from the server's default source.
            ok = pa_stream_connect_record(stream_, source_.empty() ? nullptr : source_.c_str(), &attr,
                                          PA_STREAM_ADJUST_LATENCY) >= 0;
        }
        while (ok) {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) ok = false;
            else pa_threaded_mainloop_wait(ml_);
        }
        if (!ok && error) *error = std::string("cannot record from ") + source_ + ": " + pa_strerror(pa_context_errno(ctx_));
        if (ok) recording_ = true;
        pa_threaded_mainloop_unlock(ml_);
        if (!ok) Stop();
        return ok;
    }

    // Clears the stream's callbacks before disconnecting so no Put or Fail arrives for a stream
    // being torn down; does nothing when no loop exists.
    void Stop() override {
        if (!ml_) return;
        pa_threaded_mainloop_lock(ml_);
        recording_ = false;
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(ml_);
        sink_ = nullptr;
    }

private:
    // A context that is no longer READY makes this rebuild the loop and context through Connect.
    bool EnsureConnected() {
        if (ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY) return true;
        return Connect(nullptr); // the server may have restarted
    }

    // The loop is stopped and freed only after unlocking, since pa_threaded_mainloop_stop must not
    // be called with the lock held.
    void Disconnect() {
        if (!ml_) return;
        pa_threaded_mainloop_lock(ml_);
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        pa_threaded_mainloop_unlock(ml_);
        pa_threaded_mainloop_stop(ml_);
        pa_threaded_mainloop_free(ml_);
        ml_ = nullptr;
    }

    // With the loop locked: wait for an operation; true when it succeeded.
    bool Wait(pa_operation* op) {
        if (!op) return false;
        // Reset first so an operation that ends without OnSuccess reports failure.
        success_ = false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
        pa_operation_unref(op);
        return success_;
    }

    // Points listing_ at a local vector while the query runs; OnSource appends to it and signals
    // at the end of the list. Needs a connected ctx_ and ml_, which callers ensure with
    // EnsureConnected.
    std::vector<SourceInfo> ListSources() {
        std::vector<SourceInfo> list;
        pa_threaded_mainloop_lock(ml_);
        listing_ = &list;
        pa_operation* op = pa_context_get_source_info_list(ctx_, &PulseCapture::OnSource, this);
        if (op) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
            pa_operation_unref(op);
        }
        listing_ = nullptr;
        pa_threaded_mainloop_unlock(ml_);
        return list;
    }

    // Exact name match; an empty name, meaning nothing selected, falls back to the first listed
    // source, while an unknown non-empty name gives null. The pointer lasts until sources_ is next
    // replaced.
    const SourceInfo* Find(const std::string& name) const {
        for (const SourceInfo& s : sources_)
            if (s.name == name) return &s;
        return sources_.empty() || !name.empty() ? nullptr : &sources_[0];
    }

    // Reports a lost server to the sink once: clearing recording_ keeps the stream callback from
    // reporting it again. The signal always follows so Connect's wait loop wakes.
    static void OnContextState(pa_context* c, void* self) {
        auto* p = static_cast<PulseCapture*>(self);
        const pa_context_state_t s = pa_context_get_state(c);
        if ((s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) && p->recording_ && p->sink_) {
            p->recording_ = false;
            p->sink_->Fail("the sound server went away");
        }
        pa_threaded_mainloop_signal(p->ml_, 0);
    }

    // Same rule for the stream: one Fail per recording, and a signal so Start's wait loop
    // re-checks the state.
    static void OnStreamState(pa_stream* st, void* self) {
        auto* p = static_cast<PulseCapture*>(self);
        const pa_stream_state_t s = pa_stream_get_state(st);
        if ((s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) && p->recording_ && p->sink_) {
            p->recording_ = false;
            p->sink_->Fail("the recording device went away");
        }
        pa_threaded_mainloop_signal(p->ml_, 0);
    }

    static void OnSuccess(pa_context*, int success, void* self) {
        auto* p = static_cast<PulseCapture*>(self);
        p->success_ = success != 0;
        pa_threaded_mainloop_signal(p->ml_, 0);
    }

    // Called once per source and then once more with eol set, which ends the wait in ListSources;
    // null strings become empty.
    static void OnSource(pa_context*, const pa_source_info* i, int eol, void* self) {
        auto* p = static_cast<PulseCapture*>(self);
        if (eol || !i) {
            pa_threaded_mainloop_signal(p->ml_, 0);
            return;
        }
        SourceInfo s;
        s.name = i->name ? i->name : "";
        s.description = i->description ? i->description : "";
        // A source that monitors a sink is a loopback device.
        s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        for (uint32_t k = 0; k < i->n_ports; ++k)
            s.ports.emplace_back(i->ports[k]->name ? i->ports[k]->name : "",
                                 i->ports[k]->description ? i->ports[k]->description : "");
        if (i->active_port && i->active_port->name) s.activePort = i->active_port->name;
        // A boosted source above PA_VOLUME_NORM still reports 1.
        s.volume = std::min(1.0f, static_cast<float>(pa_cvolume_avg(&i->volume)) / PA_VOLUME_NORM);
        s.channels = i->volume.channels;
        if (p->listing_) p->listing_->push_back(std::move(s));
    }

    // The main loop's thread: the audio. No allocation, no lock of ours.
    static void OnRead(pa_stream* st, size_t, void* self) {
        auto* p = static_cast<PulseCapture*>(self);
        const void* data;
        size_t bytes;
        // Drains every readable fragment in one callback; each successful peek of data or a hole
        // is followed by a drop, while zero bytes means nothing was peeked.
        while (pa_stream_readable_size(st) > 0) {
            if (pa_stream_peek(st, &data, &bytes) < 0 || bytes == 0) return;
            if (p->sink_ && p->recording_) {
                const int frames = static_cast<int>(bytes / RecFrameBytes);
                if (data) {
                    p->sink_->Put(static_cast<const int16_t*>(data), frames);
                } else { // a hole: silence
                    // 2048 zero samples cover 1024 frames of two channels, so a hole goes out in
                    // pieces of at most 1024 frames: 2500 frames go as 1024, 1024 and 452.
                    static const int16_t zeros[2048] = {};
                    for (int left = frames; left > 0; left -= 1024) p->sink_->Put(zeros, std::min(left, 1024));
                }
            }
            // Dropped even when not recording, so the server's buffer keeps draining.
            pa_stream_drop(st);
        }
    }

    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Empty until a device is selected.
    std::string source_;
    std::vector<SourceInfo> sources_;
    // Target of OnSource only while ListSources runs.
    std::vector<SourceInfo>* listing_ = nullptr;
    Sink* sink_ = nullptr;
    // True from READY until Stop or the first failure; gates Put in OnRead and Fail in the state
    // callbacks.
    bool recording_ = false;
    bool success_ = false;
};

} // namespace

// Null, with *error set, when no PulseAudio server can be reached.
std::unique_ptr<CaptureBackend> MakePulseCapture(std::string* error) {
    auto p = std::make_unique<PulseCapture>();
    if (!p->Connect(error)) return nullptr;
    return p;
}

} // namespace mirel::audio
