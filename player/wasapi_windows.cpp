// The system's audio endpoints through the Windows multimedia device API and WASAPI: the
// default render endpoint, and a shared-mode client in the endpoint's mix format that
// signals an event each period.
#include "player/wasapi_windows.h"

#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/base/system_windows.h"

namespace varnalo::player::wasapi {

namespace {

// Holds one reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      // Taking the pointer out of the source moves the reference without AddRef. The self-check
      // above matters, as reset() would otherwise release the very object being moved.
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  void reset() {
    // p_ is already null when Release runs, so a second reset, such as the destructor's, finds
    // nothing to release.
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For the calls that hand out a new reference.
  void** out() {
    // Gives up the reference held so far, since the callee overwrites the pointer without
    // releasing it. After a failed call the holder is normally empty.
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** out_typed() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A block the system allocated with CoTaskMemAlloc.
template <class T>
struct TaskMem {
  T* p = nullptr;
  // CoTaskMemFree accepts null, so a block that was never filled in needs no check.
  ~TaskMem() { CoTaskMemFree(p); }
};

// 100-nanosecond units, as WASAPI counts time.
constexpr REFERENCE_TIME kUnitsPerMs = 10'000;

std::expected<MixFormat, HRESULT> mix_format(IAudioClient& client) {
  TaskMem<WAVEFORMATEX> format;
  const HRESULT hr = client.GetMixFormat(&format.p);
  // The returned MixFormat holds its own values, so the system's block can be freed on every way
  // out of here.
  if (FAILED(hr)) return std::unexpected(hr);
  return mix_format_of(*format.p);
}

class ComRenderClient final : public RenderClient {
 public:
  ComRenderClient(ComRef<IAudioClient> client, ComRef<IAudioRenderClient> render, MixFormat format,
                  std::uint32_t frames)
      : client_(std::move(client)), render_(std::move(render)), format_(std::move(format)), frames_(frames) {}

  const MixFormat& format() const override { return format_; }
  std::uint32_t buffer_frames() const override { return frames_; }
  HRESULT padding(std::uint32_t& frames) override {
    UINT32 n = 0;
    // n starts at zero, so `frames` has a defined value even when the call fails; the HRESULT
    // tells the two apart.
    const HRESULT hr = client_->GetCurrentPadding(&n);
    frames = n;
    return hr;
  }
  HRESULT get_buffer(std::uint32_t frames, BYTE*& data) override { return render_->GetBuffer(frames, &data); }
  // Ends the write begun by get_buffer. The flags are 0, so the device plays what was written
  // there instead of treating it as silence.
  HRESULT release_buffer(std::uint32_t frames) override { return render_->ReleaseBuffer(frames, 0); }
  HRESULT start() override { return client_->Start(); }
  HRESULT stop() override { return client_->Stop(); }
  HRESULT reset() override { return client_->Reset(); }

 private:
  // Members are destroyed in reverse order, so the render service is released before the client it
  // came from.
  ComRef<IAudioClient> client_;
  ComRef<IAudioRenderClient> render_;
  MixFormat format_;
  std::uint32_t frames_;
};

class SystemEndpoints final : public Endpoints {
 public:
  std::expected<std::optional<Endpoint>, HRESULT> default_render() override {
    if (const HRESULT hr = ensure_enumerator(); FAILED(hr)) return std::unexpected(hr);
    ComRef<IMMDevice> device;
    // The device the user picked for music and films.
    HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eRender, eMultimedia, device.out_typed());
    // No output device is an ordinary answer and not a failure, so it becomes an empty optional
    // inside a successful result.
    if (hr == E_NOTFOUND) return std::nullopt;
    if (FAILED(hr)) return std::unexpected(hr);
    TaskMem<WCHAR> id;
    if (hr = device->GetId(&id.p); FAILED(hr)) return std::unexpected(hr);
    // This client is only asked for its mix format and is released on return. It is never
    // initialised, so no stream is opened here.
    ComRef<IAudioClient> client;
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out());
    if (FAILED(hr)) return std::unexpected(hr);
    auto mix = mix_format(*client.get());
    if (!mix) return std::unexpected(mix.error());
    return Endpoint{core::utf8_text(id.p), std::move(*mix)};
  }

  std::expected<std::unique_ptr<RenderClient>, HRESULT> open(const std::string& id,
                                                             std::chrono::milliseconds buffer,
                                                             HANDLE ready) override {
    if (const HRESULT hr = ensure_enumerator(); FAILED(hr)) return std::unexpected(hr);
    ComRef<IMMDevice> device;
    HRESULT hr = enumerator_->GetDevice(core::wide_text(id).c_str(), device.out_typed());
    // An id the system no longer knows gets the same code as a device lost during playback, so the
    // caller has one case to handle for an endpoint that is gone.
    if (hr == E_NOTFOUND) return std::unexpected(AUDCLNT_E_DEVICE_INVALIDATED);
    if (FAILED(hr)) return std::unexpected(hr);
    ComRef<IAudioClient> client;
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.out());
    if (FAILED(hr)) return std::unexpected(hr);
    // The block has to outlive Initialize, which reads it, and is read again at the end to
    // describe the format. The stream and the reported MixFormat therefore come from the same
    // data.
    TaskMem<WAVEFORMATEX> format;
    if (hr = client->GetMixFormat(&format.p); FAILED(hr)) return std::unexpected(hr);
    // Shared mode in the engine's own format: nothing of ours is converted by the system.
    // The stream's volume and mute are not remembered for the next run.
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                            AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                            buffer.count() * kUnitsPerMs, 0, format.p, nullptr);
    // The requested length was converted to WASAPI units: 100 ms gives 100 * 10,000 = 1,000,000.
    if (FAILED(hr)) return std::unexpected(hr);
    // An event-driven stream needs its handle before Start, so it is set here, before the caller
    // gets the client. The handle stays the caller's to close.
    if (hr = client->SetEventHandle(ready); FAILED(hr)) return std::unexpected(hr);
    UINT32 frames = 0;
    // The system may allocate more than was asked for, so the real size in frames is read back and
    // given to the render client.
    if (hr = client->GetBufferSize(&frames); FAILED(hr)) return std::unexpected(hr);
    ComRef<IAudioRenderClient> render;
    hr = client->GetService(__uuidof(IAudioRenderClient), render.out());
    if (FAILED(hr)) return std::unexpected(hr);
    MixFormat mix = mix_format_of(*format.p);
    return std::make_unique<ComRenderClient>(std::move(client), std::move(render), std::move(mix), frames);
  }

 private:
  // Created on first use and kept, so COM is first needed on the thread that makes the calls and
  // not where the object is built. A failed attempt leaves the reference empty, and the next call
  // tries again.
  HRESULT ensure_enumerator() {
    if (enumerator_) return S_OK;
    return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                            enumerator_.out());
  }

  ComRef<IMMDeviceEnumerator> enumerator_;
};

// The sub-formats of WAVEFORMATEXTENSIBLE that stand for an old format tag: the tag, then
// the same eleven bytes.
constexpr GUID kSubFormatBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

}  // namespace

// Reduces a format block to a rate, a channel count and, where the player can write it, a sample
// type. The description is filled in even when the type stays empty, so the caller can name the
// format it had to refuse.
MixFormat mix_format_of(const WAVEFORMATEX& format) {
  MixFormat mix;
  mix.rate = format.nSamplesPerSec;
  mix.channels = format.nChannels;
  const unsigned bits = format.wBitsPerSample;
  unsigned tag = format.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    tag = 0;
    // The sub-format is read only if the block says it carries the whole extension: 40 - 18 = 22
    // bytes beyond the plain header. Otherwise the tag stays 0, for unknown.
    if (format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
      GUID sub{};
      std::memcpy(&sub, &reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat, sizeof sub);
      GUID base = kSubFormatBase;
      // With the first field copied over, the comparison tests only the fixed rest of the GUID. A
      // sub-format with Data1 = 3 and the common tail yields tag 3, IEEE float; one with another
      // tail stays unknown.
      base.Data1 = sub.Data1;
      if (std::memcmp(&sub, &base, sizeof sub) == 0 && sub.Data1 <= 0xffff) tag = sub.Data1;
    }
  }
  // Samples must fill whole bytes with no padding between them. Stereo 24-bit passes with a block
  // of 2 * 3 = 6 bytes; the same samples in 8-byte blocks fail and get no type.
  const bool whole_frames = bits % 8 == 0 && format.nBlockAlign == format.nChannels * (bits / 8);
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    mix.description = fmt::format("{}-bit float", bits);
    if (bits == 32 && whole_frames) mix.type = SampleType::Float32;
  } else if (tag == WAVE_FORMAT_PCM) {
    mix.description = fmt::format("{}-bit integer", bits);
    if (whole_frames) {
      if (bits == 16) mix.type = SampleType::Int16;
      if (bits == 24) mix.type = SampleType::Int24;
      if (bits == 32) mix.type = SampleType::Int32;
    }
  } else {
    // The width of 6 counts the 0x prefix, so tag 0x55 reads as "format 0x0055".
    mix.description = tag == 0 ? std::string("an unknown format") : fmt::format("format {:#06x}", tag);
  }
  // A block with zero channels and zero block size passes the whole-frame test, since 0 == 0 * n,
  // so the type is withdrawn here.
  if (mix.channels == 0 || mix.rate == 0) mix.type.reset();
  return mix;
}

// S_FALSE, for a thread that had already joined, counts as success and also needs its own
// CoUninitialize. A thread already in another kind of apartment gets a failure code and must not
// be uninitialised by this object.
ComApartment::ComApartment() { joined_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }

ComApartment::~ComApartment() {
  if (joined_) CoUninitialize();
}

std::unique_ptr<Endpoints> make_system_endpoints() { return std::make_unique<SystemEndpoints>(); }

}  // namespace varnalo::player::wasapi
