// An ALSA device that only one program may open at a time, as a raw sound card is: a
// second open while it is open fails with EBUSY. What is played goes to the sound server
// the configuration names (argument `server`), so a test can hear it. Built as an ALSA
// external plugin and named as ALSA's default device by the sound-card tests.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <pulse/simple.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool g_open = false;  // one open at a time, across the process

struct BusyPcm {
  snd_pcm_ioplug_t io{};
  std::string server;
  pa_simple* sink = nullptr;
  snd_pcm_uframes_t position = 0;  // frames handed on, within the buffer
};

BusyPcm* self(snd_pcm_ioplug_t* io) { return static_cast<BusyPcm*>(io->private_data); }

int prepare(snd_pcm_ioplug_t* io) {
  BusyPcm* pcm = self(io);
  pcm->position = 0;
  if (pcm->sink != nullptr) return 0;
  pa_sample_spec sample_format{};
  sample_format.format = io->format == SND_PCM_FORMAT_FLOAT_LE ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  sample_format.rate = io->rate;
  sample_format.channels = static_cast<std::uint8_t>(io->channels);
  // A short server buffer: a blocking write paces the device like a sound card's clock.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40'000, &sample_format));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pcm->sink = pa_simple_new(pcm->server.c_str(), "busy-device", PA_STREAM_PLAYBACK, nullptr, "playback", &sample_format,
                            nullptr, &attr, &error);
  return pcm->sink != nullptr ? 0 : -EIO;
}

int start(snd_pcm_ioplug_t*) { return 0; }
int stop(snd_pcm_ioplug_t*) { return 0; }

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
  return static_cast<snd_pcm_sframes_t>(self(io)->position % io->buffer_size);
}

// Everything written is handed on at once (the write blocks while the server is full),
// so the whole buffer is always free again.
snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  BusyPcm* pcm = self(io);
  if (pcm->sink == nullptr) return -EIO;
  const auto frame_bytes = static_cast<std::size_t>(snd_pcm_format_physical_width(io->format) / 8) * io->channels;
  const char* data = static_cast<const char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
  int error = 0;
  if (pa_simple_write(pcm->sink, data, size * frame_bytes, &error) < 0) return -EIO;
  pcm->position += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int close_pcm(snd_pcm_ioplug_t* io) {
  BusyPcm* pcm = self(io);
  if (pcm->sink != nullptr) pa_simple_free(pcm->sink);
  if (io->poll_fd >= 0) close(io->poll_fd);
  delete pcm;
  g_open = false;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = start;
  c.stop = stop;
  c.pointer = pointer;
  c.transfer = transfer;
  c.close = close_pcm;
  c.prepare = prepare;
  return c;
}();

int constrain(snd_pcm_ioplug_t* io) {
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE};
  int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024);
  if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  return err;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(busy) {
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -ENOENT;
  if (g_open) return -EBUSY;
  std::string server;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const std::string key = id;
    if (key == "comment" || key == "type" || key == "hint") continue;
    const char* value = nullptr;
    if (key == "server" && snd_config_get_string(n, &value) >= 0) {
      server = value;
      continue;
    }
    return -EINVAL;
  }
  auto* pcm = new BusyPcm;
  pcm->server = server;
  pcm->io.version = SND_PCM_IOPLUG_VERSION;
  pcm->io.name = "a device only one program may open";
  pcm->io.callback = &kCallbacks;
  pcm->io.private_data = pcm;
  // Always writable: the blocking write itself does the waiting.
  pcm->io.poll_fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
  pcm->io.poll_events = POLLOUT;
  int err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
  if (err < 0) {
    if (pcm->io.poll_fd >= 0) close(pcm->io.poll_fd);
    delete pcm;
    return err;
  }
  if ((err = constrain(&pcm->io)) < 0) {
    snd_pcm_ioplug_delete(&pcm->io);  // closes it, which frees pcm
    return err;
  }
  g_open = true;
  *pcmp = pcm->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(busy)

}  // extern "C"
